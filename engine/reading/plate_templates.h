#pragma once
// The plate templates document: per country zone, the layouts a number plate may have and the
// templates to try for one-line and two-line plates.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/tracker/logger.h"

namespace zorvik {

// The templates of one zone to try: index 0 for plates read as one line ("lines1"), index 1 for
// two lines ("lines2"); `base` for normal colouring, `inverted` for light symbols on a dark plate.
struct ZoneTree {
  std::vector<std::string> base[2];
  std::vector<std::string> inverted[2];
};

// One template. Per-position texts are cut into one piece per line; a piece of "struct" holds
// 'A' letter, '0' digit, '1' optional digit, and the markers '|' and ']'.
struct PlateTemplateRule {
  std::string name;
  std::string alphabet;
  int32_t alphabetIndex =
      -1;  // position of `alphabet` in PlateTemplates::alphabets (the last equal)
  int32_t lines = 0;
  std::string struct_;  // the whole "struct" text
  std::vector<std::string> lineStructs;
  std::vector<std::string> lineAlignments;
  std::vector<std::string> lineMandatory;
  std::vector<std::string> lineHeights;
  std::vector<float> heights;
  std::vector<std::string> lineWidthSizes;  // empty when "widthsize" is empty
  std::vector<float> widthsizes;            // empty when "widthsize" is empty
  std::vector<int32_t> orderRanks;  // reading place of each 'A'/'0' position; empty = printed order
  float maxHeight = 0.0f;
  float Block2Size = 0.0f;
  int32_t type_left_sign = 0;
  float prob = 0.0f;
  std::vector<int32_t> lineSymbolCounts;    // per line: the 'A' and '0' positions
  std::vector<int32_t> lineOptionalCounts;  // per line: the '1' positions
};

// The in-memory template set, built once and only read afterwards.
class PlateTemplates {
 public:
  // An empty set that matches nothing and reports no failed load.
  PlateTemplates() = default;

  // Builds the set from the file at `path` (code page 1251). An empty path gives an empty set that
  // reports a failed load, without a message.
  // Failures are written to `logger`.
  static PlateTemplates fromFile(const std::string& path, Logger& logger = stderrLogger());
  // Builds the set from the document text. An empty text gives an empty set that matches
  // nothing and reports no failed load; a broken text leaves an empty set that reports one.
  static PlateTemplates fromText(const std::string& text, Logger& logger = stderrLogger());

  // Fills `featureTable` with the fixed feature names and their symbol-detector classes.
  void initFeatures();
  // Fills the set from a parsed document. On any failure the message is written, every list is
  // emptied and false is returned; `loadFailed` is cleared only by a complete reading.
  bool parseTemplates(const nlohmann::json& document, Logger& logger = stderrLogger());

  int32_t usefeatures = 0;
  std::vector<std::string> zones;
  std::vector<std::string> alphabets;
  std::vector<std::string> alphabetsinfo;  // decoded alphabet texts, parallel to `alphabets`
  std::vector<bool> alphabetHasO;          // parallel to `alphabetsinfo`
  std::vector<std::vector<PlateTemplateRule>> zoneTemplates;  // parallel to `zones`
  std::vector<ZoneTree> zoneTrees;                            // parallel to `zones`
  bool loadFailed = false;
  // Where the lines of those who read the set go (a country it has no zone for): the sink it was
  // read with, the engine's once an engine holds it. Must outlive the set.
  Logger* logger = &stderrLogger();
  std::vector<std::pair<std::string, int32_t>> featureTable;
  std::vector<std::vector<int32_t>> zoneFeatures;  // positions in `featureTable`, per zone

 private:
  void clearContent();
};

// Decodes an alphabet text: "&0411" gives 'a', "&0413" gives 'b', an ampersand followed by four
// other characters gives nothing, and an ampersand followed by fewer than four characters ends
// the text.
std::string decodeEntities(std::string_view text);

}  // namespace zorvik
