#pragma once
// One plate template as the plate renderer holds it: the reading of the template file plus the
// drawing parameters that the zone factories set.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace qoks::render {

// Colours are four doubles: blue, green, red, and a fourth value that is not used.
using Colour = cv::Scalar;

struct PlateTemplate {
  std::string name;
  std::string alphabet;
  std::string zone;  // the zone key the template stood under ("ru" becomes "rus")
  int lines = 0;
  std::string structure;                 // "struct", whole
  std::string mandatory;                 // "mandatory", whole
  std::string order;                     // "order": the reading order; no drawer reads it
  std::vector<std::string> lineStructs;  // "struct" cut into lines
  std::vector<std::string> lineHeights;  // "height" cut at the same places
  std::vector<float> heightFactors;
  float block2Size = 0.0f;
  float line2BlockSize = 0.0f;
  Colour backgroundColor{0, 0, 0, 0};
  Colour regionBackgroundColor{0, 0, 0, 0};
  Colour borderColor{0, 0, 0, 0};
  Colour symbolColor{0, 0, 0, 0};
  Colour zoneColor{0, 0, 0, 0};
  float aspectRatio = 0.0f;
  float zoneSize = 0.0f;
  std::string fontFace;
  bool zoneOnTop = false;
  bool line1AlignTop = false;
};

// Resets every field to its initial state.
void initPlateTemplate(PlateTemplate& t);
// Copies every field of `from` into `to` (a self-copy leaves it unchanged).
void copyPlateTemplate(PlateTemplate& to, const PlateTemplate& from);
// Releases the texts and lists of `t`.
void destroyPlateTemplate(PlateTemplate& t);

}  // namespace qoks::render
