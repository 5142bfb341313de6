#include "tools/render_plate/typical_text.h"

#include <vector>

#include "stream/render/plate_draw_one_line.h"
#include "stream/render/plate_draw_two_line.h"

namespace qoks::tools {
namespace {

constexpr const char* kLetters = "ABEKMHOPCTYX";
constexpr const char* kDigits = "1234567890";

enum class Markup { Brackets, LinesOnly, None, Positions };

Markup markupOf(const render::PlateDraw& d) {
  using namespace render;
  if (dynamic_cast<const PlateDrawOneLineWithDash*>(&d) || dynamic_cast<const PlateDrawOneLineWithDashLastSym*>(&d) ||
      dynamic_cast<const PlateDrawOneLineTransitBy*>(&d) || dynamic_cast<const PlateDrawOneLineWithSpace*>(&d) ||
      dynamic_cast<const PlateDrawOneLineWithIndexesSpaces*>(&d) ||
      dynamic_cast<const PlateDrawTwoLineWithDashLastSymZoneLine2*>(&d) ||
      dynamic_cast<const PlateDrawTwoLineZoneLeft*>(&d)) {
    return Markup::None;
  }
  if (dynamic_cast<const PlateDrawTwoLineWithDashLastSymZoneLine1*>(&d) ||
      dynamic_cast<const PlateDrawTwoLineZoneLeftWinthSpace1*>(&d) ||
      dynamic_cast<const PlateDrawTwoLineZoneLeftWinthAllSpaces*>(&d) ||
      dynamic_cast<const PlateDrawTwoLineShiftPoitionLine2*>(&d)) {
    return Markup::LinesOnly;
  }
  if (dynamic_cast<const PlateDrawTwoLineBlocksSym*>(&d)) return Markup::Positions;
  return Markup::Brackets;
}

}  // namespace

std::string typicalPlateText(const render::PlateDraw& drawer, unsigned seed) {
  const render::PlateTemplate& t = drawer.plateTemplate();
  const Markup markup = markupOf(drawer);
  std::vector<std::string> lines = t.lineStructs;
  if (lines.empty()) lines.push_back(t.structure);
  unsigned letter = seed, digit = seed;
  std::string text;
  for (std::size_t li = 0; li < lines.size() && li < 2; ++li) {
    const std::string& line = lines[li];
    if (li > 0 && markup != Markup::None) text += '*';
    // A ']' closes a block begun at the start of its line; a '|' opens the line's last block.
    const bool brackets = markup == Markup::Brackets;
    const bool closesBlock = line.find(']') != std::string::npos;
    if (brackets && closesBlock) text += '[';
    bool openRegion = false;
    for (char c : line) {
      if (c == 'A') {
        text += kLetters[letter++ % 12];
      } else if (c == '0' || c == '1') {
        text += kDigits[digit++ % 10];
      } else if (c == ']' || c == '|') {
        if (markup == Markup::Positions) {
          text += c;
        } else if (brackets && c == ']') {
          text += ']';
        } else if (brackets && !closesBlock) {
          text += '[';
          openRegion = true;
        }
      } else if (c != '*') {
        text += c;  // a fixed symbol of the layout
      }
    }
    if (openRegion) text += ']';
  }
  return text;
}

}  // namespace qoks::tools
