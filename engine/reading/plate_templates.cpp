/*
 * Turns the plate template JSON into a PlateTemplates set whose templates are already cut into
 * lines, counted and checked. Both builders fill featureTable, then go through readDocument to
 * parseTemplates, which takes alphabets, features, templates and trees in that order and calls
 * readTemplate for each template. The helpers report a bad value by throwing, and parseTemplates
 * turns that into one log line and emptied lists. loadFailed is set before a document is read and
 * cleared only after a complete reading, so early returns need no handling of their own.
 */
#include "engine/reading/plate_templates.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "common/plate_template_lines.h"
#include "engine/reading/alphabet.h"
#include "engine/reading/data_config.h"
#include "engine/tracker/json_values.h"
#include "engine/tracker/logger.h"

namespace zorvik {

namespace {

using json = nlohmann::json;

// A document the reader refuses although the JSON library accepted every value.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A two-line template without a line break in its "struct".
class MissingLineBreak : public std::runtime_error {
 public:
  // parseTemplates catches this type apart from the other errors and logs a fixed message, so the
  // text given here does not reach the log.
  MissingLineBreak() : std::runtime_error("t.lines") {}
};

std::vector<std::string> stringList(const json& value) {
  return value.get<std::vector<std::string>>();
}

// A range loop over a JSON number runs once and over an object visits its values, so without the
// array check "heights": 1.0 would pass as a one-entry list.
std::vector<float> floatList(const json& value) {
  if (!value.is_array()) {
    throw json::type_error::create(
        302, "type must be array, but is " + std::string(value.type_name()), &value);
  }
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(jsonToFloat(item));
  return out;
}

// An absent key and an empty string look the same to the caller; a key holding null or a number
// throws a type error.
std::string optionalString(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string{} : it->get<std::string>();
}

bool isSymbolPosition(char c) { return c == 'A' || c == '0'; }

// Reading places of the 'A'/'0' positions: those marked '0' keep their printed order (0, 1, ...);
// the others follow them, each at U + (its order character - '1').
std::vector<int32_t> orderRanksOf(const std::string& structText, const std::string& order) {
  // Needs `order` to be at least as long as `structText`; readTemplate checks that first. For
  // "A000AA" with "100000" five positions are marked '0', so the first gets 5 + 0 = 5 and the rest
  // get 0 to 4. Equal order characters share a rank: "000011" ends in 4, 4. Markers and '1'
  // positions get no entry.
  std::vector<int32_t> ranks;
  int32_t unordered = 0;
  for (std::size_t i = 0; i < structText.size(); ++i) {
    if (isSymbolPosition(structText[i]) && order[i] == '0') ++unordered;
  }
  int32_t next = 0;
  for (std::size_t i = 0; i < structText.size(); ++i) {
    if (!isSymbolPosition(structText[i])) continue;
    ranks.push_back(order[i] == '0' ? next++ : unordered + (order[i] - '1'));
  }
  return ranks;
}

PlateTemplateRule readTemplate(const json& item, const std::vector<std::string>& alphabets) {
  PlateTemplateRule rule;
  rule.name = item.at("name").get<std::string>();
  rule.alphabet = item.at("alphabet").get<std::string>();
  // There is no break on a match: the last alphabet of that name wins, and -1 survives when none
  // matches.
  for (std::size_t i = 0; i < alphabets.size(); ++i) {
    if (alphabets[i] == rule.alphabet) rule.alphabetIndex = static_cast<int32_t>(i);
  }
  if (rule.alphabetIndex < 0) {
    throw TemplateError("template " + rule.name + " names the unknown alphabet " + rule.alphabet);
  }
  rule.lines = jsonToInt32(item.at("lines"));
  // Must stay ahead of the loop below, which stores several strings per line.
  if (rule.lines > qoks::kMaxTemplateLines) {
    throw TemplateError("template " + rule.name + " names more lines than a plate can have");
  }
  rule.struct_ = item.at("struct").get<std::string>();
  const std::string alignment = item.at("alignment").get<std::string>();
  const std::string mandatory = item.at("mandatory").get<std::string>();
  const std::string height = item.at("height").get<std::string>();
  const std::string order = optionalString(item, "order");
  const std::string widthsize = optionalString(item, "widthsize");

  // Every per-position text needs a character for each position of "struct".
  const std::pair<const char*, const std::string*> perPosition[] = {{"alignment", &alignment},
                                                                    {"mandatory", &mandatory},
                                                                    {"height", &height},
                                                                    {"order", &order},
                                                                    {"widthsize", &widthsize}};
  // Longer texts pass, as the cuts below drop their surplus. A shorter one would make order[i]
  // read past its end, or make substr throw or give a short piece.
  for (const auto& [key, text] : perPosition) {
    bool optional = std::string_view(key) == "order" || std::string_view(key) == "widthsize";
    if (optional && text->empty()) continue;
    if (text->size() < rule.struct_.size()) {
      throw TemplateError("template " + rule.name + ": \"" + key + "\" is shorter than \"struct\"");
    }
  }

  const auto breakAt = rule.struct_.find('*');
  for (int32_t line = 0; line < rule.lines; ++line) {
    std::size_t start = 0;
    std::size_t length = rule.struct_.size();
    if (rule.lines >= 2) {
      if (breakAt == std::string::npos) throw MissingLineBreak();
      if (line == 0) {
        length = breakAt;
      } else {
        start = breakAt + 1;
        length = rule.struct_.size() - start;
      }
    }
    // The same start and length cut every text, so one index means the same position in all pieces
    // of a line.
    const std::string piece = rule.struct_.substr(start, length);
    rule.lineStructs.push_back(piece);
    rule.lineAlignments.push_back(alignment.substr(start, length));
    rule.lineMandatory.push_back(mandatory.substr(start, length));
    rule.lineHeights.push_back(height.substr(start, length));
    if (!widthsize.empty()) rule.lineWidthSizes.push_back(widthsize.substr(start, length));
    rule.lineSymbolCounts.push_back(
        static_cast<int32_t>(std::count_if(piece.begin(), piece.end(), isSymbolPosition)));
    rule.lineOptionalCounts.push_back(
        static_cast<int32_t>(std::count(piece.begin(), piece.end(), '1')));
  }

  if (!order.empty()) rule.orderRanks = orderRanksOf(rule.struct_, order);

  if (!widthsize.empty()) rule.widthsizes = floatList(item.at("widthsizes"));
  rule.heights = floatList(item.at("heights"));
  // max_element on an empty list returns its end, which must not be dereferenced.
  if (rule.heights.empty()) throw TemplateError("template " + rule.name + " has no \"heights\"");
  rule.maxHeight = *std::max_element(rule.heights.begin(), rule.heights.end());
  rule.Block2Size = jsonToFloat(item.at("Block2Size"));
  rule.type_left_sign = jsonToInt32(item.at("type_left_sign"));
  rule.prob = jsonToFloat(item.at("prob"));
  return rule;
}

}  // namespace

std::string decodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // i is below the size here, so the subtraction cannot wrap. "AB&04" has 5 - 2 - 1 = 2
    // characters left and ends as "AB".
    if (text.size() - i - 1 < 4) break;
    char placeholder = placeholderFromCodePoint(text.substr(i + 1, 4));
    if (placeholder != '\0') out += placeholder;
    i += 5;
  }
  return out;
}

// zoneFeatures stores positions in this list, so the order of the entries matters. The table must
// be filled before parseTemplates runs; otherwise every feature name counts as unknown.
void PlateTemplates::initFeatures() {
  featureTable = {{"feat_ru", 5},  {"feat_am", 2},  {"feat_ams", 6}, {"feat_az", 7},
                  {"feat_by", 8},  {"feat_kg", 11}, {"feat_kz", 10}, {"feat_tj", 12},
                  {"feat_uz", 13}, {"feat_blue", 9}};
}

// featureTable, logger and loadFailed stay as they are, so a refused set can still say that its
// load failed.
void PlateTemplates::clearContent() {
  usefeatures = 0;
  zones.clear();
  alphabets.clear();
  alphabetsinfo.clear();
  alphabetHasO.clear();
  zoneTemplates.clear();
  zoneTrees.clear();
  zoneFeatures.clear();
}

// Expects a set with empty lists: zones and alphabets are replaced, but the other lists are
// appended to. `label` names the step for the error line; feature errors appear under
// "alphabetsinfo", the last label set before them.
bool PlateTemplates::parseTemplates(const json& document, Logger& logger) {
  std::string label = "zones";
  try {
    if (jsonToInt32(document.at("versiontemplates")) != 4) {
      logLine(logger, "[ZORVIK] Wrong version templates in JSON ");
      clearContent();
      return false;
    }
    usefeatures = jsonToInt32(document.at("usefeatures"));
    zones = stringList(document.at("zones"));
    label = "alphabets";
    alphabets = stringList(document.at("alphabets"));
    label = "alphabetsinfo";
    const json& info = document.at("alphabetsinfo");
    for (const auto& name : alphabets)
      alphabetsinfo.push_back(decodeEntities(info.at(name).get<std::string>()));
    for (const auto& text : alphabetsinfo)
      alphabetHasO.push_back(text.find('O') != std::string::npos);

    const auto features = document.find("zonesfeatures");
    // find on a value that is no object returns end, so without this check a list or a number
    // would pass as "no features".
    if (features != document.end() && !features->is_object()) {
      throw json::type_error::create(
          302, "type must be object, but is " + std::string(features->type_name()), &*features);
    }
    for (const auto& zone : zones) {
      std::vector<int32_t> list;
      if (features != document.end()) {
        if (auto member = features->find(zone); member != features->end()) {
          for (const auto& name : stringList(*member)) {
            auto entry = std::find_if(featureTable.begin(), featureTable.end(),
                                      [&](const auto& feature) { return feature.first == name; });
            if (entry != featureTable.end())
              list.push_back(static_cast<int32_t>(entry - featureTable.begin()));
          }
        }
      }
      // Pushed even when empty, to keep the index equal to the zone's.
      zoneFeatures.push_back(std::move(list));
    }

    for (const auto& zone : zones) {
      label = zone;
      std::vector<PlateTemplateRule> rules;
      // A zone may lack its template array, but its tree below is required.
      if (auto member = document.find(zone); member != document.end()) {
        if (!member->is_array()) {
          throw json::type_error::create(
              302, "type must be array, but is " + std::string(member->type_name()), &*member);
        }
        for (const auto& item : *member) rules.push_back(readTemplate(item, alphabets));
      }
      zoneTemplates.push_back(std::move(rules));
    }

    for (const auto& zone : zones) {
      label = zone + "tree";
      const json& tree = document.at(label);
      ZoneTree zoneTree;
      const json& base = tree.at("base");
      zoneTree.base[0] = stringList(base.at("lines1"));
      zoneTree.base[1] = stringList(base.at("lines2"));
      const json& inverted = tree.at("inverted");
      zoneTree.inverted[0] = stringList(inverted.at("lines1"));
      zoneTree.inverted[1] = stringList(inverted.at("lines2"));
      zoneTrees.push_back(std::move(zoneTree));
    }
  } catch (const MissingLineBreak&) {
    // This handler has to precede the std::exception one, which would otherwise take the same
    // error through its base class.
    logLine(logger, "[ZORVIK] PlateTemplates up level parser error in t.lines ");
    clearContent();
    return false;
  } catch (const std::exception& e) {
    logLine(logger, "[ZORVIK] PlateTemplates up level parser error in step ", label, " :",
            e.what());
    clearContent();
    return false;
  }
  loadFailed = false;
  return true;
}

namespace {

// Parses the document from a stream or a text and fills the set from it.
template <typename Source>
void readDocument(PlateTemplates& set, Source& source, Logger& logger) {
  json document;
  try {
    // Parse failures return with the set untouched, so the loadFailed set by the caller stays
    // true.
    document = json::parse(source);
  } catch (const json::parse_error& e) {
    logLine(logger, "[ZORVIK] PlateTemplates JSON parse error at byte ", e.byte);
    return;
  } catch (const json::exception& e) {  // a number too large for any type the parser has
    logLine(logger, "[ZORVIK] PlateTemplates JSON parse error ", e.what());
    return;
  }
  set.parseTemplates(document, logger);
}

}  // namespace

PlateTemplates PlateTemplates::fromFile(const std::string& path, Logger& logger) {
  PlateTemplates set;
  set.logger = &logger;
  set.loadFailed = true;
  if (path.empty()) return set;
  set.initFeatures();
  std::ifstream file;
  openRegularFile(path, file);
  if (!file.is_open()) {
    logLine(logger, "[ZORVIK] PlateTemplates jsonFilePath false ");
    return set;
  }
  readDocument(set, file, logger);
  return set;
}

PlateTemplates PlateTemplates::fromText(const std::string& text, Logger& logger) {
  PlateTemplates set;
  set.logger = &logger;
  if (text.empty()) return set;
  set.initFeatures();
  // A broken text is a failed load, as a broken file is; only an empty text means "none".
  set.loadFailed = true;
  readDocument(set, text, logger);
  return set;
}

}  // namespace zorvik
