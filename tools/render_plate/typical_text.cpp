#include "tools/render_plate/typical_text.h"

#include <algorithm>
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
  if (dynamic_cast<const PlateDrawOneLineWithDash*>(&d) ||
      dynamic_cast<const PlateDrawOneLineWithDashLastSym*>(&d) ||
      dynamic_cast<const PlateDrawOneLineTransitBy*>(&d) ||
      dynamic_cast<const PlateDrawOneLineWithSpace*>(&d) ||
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

// The text as the engine reads a plate of a template with a reading order ("order"): the
// symbols rearranged by rank (positions ranked '0' first in printed order, then the others by
// their digit), a '*' after the first line's symbols and, with brackets, '[' and ']' around the
// marked block (the symbols before a ']' in its line, or those after a '|').
std::string readingOrderText(const render::PlateTemplate& t, Markup markup, unsigned seed) {
  std::string printed, orderChars;
  std::vector<bool> inBlock;
  std::size_t firstLine = 0, lineStart = 0;
  bool secondLine = false, blockFound = false, afterBar = false;
  unsigned letter = seed, digit = seed;
  for (std::size_t p = 0; p < t.structure.size(); ++p) {
    const char c = t.structure[p];
    if (c == '*') {
      secondLine = true;
      afterBar = false;
      lineStart = printed.size();
    } else if (c == ']' && !blockFound) {
      blockFound = true;
      for (std::size_t i = lineStart; i < printed.size(); ++i) inBlock[i] = true;
    } else if (c == '|' && !blockFound) {
      blockFound = afterBar = true;
    } else if (c == 'A' || c == '0') {
      printed += c == 'A' ? kLetters[letter++ % 12] : kDigits[digit++ % 10];
      orderChars += p < t.order.size() ? t.order[p] : '0';
      inBlock.push_back(afterBar);
      if (!secondLine) ++firstLine;
    }
  }
  const auto unranked = static_cast<int>(std::count(orderChars.begin(), orderChars.end(), '0'));
  std::string reading(printed.size(), '\0');
  int first = -1, last = -1;
  for (int i = 0, next = 0; i < static_cast<int>(printed.size()); ++i) {
    const char o = orderChars[static_cast<std::size_t>(i)];
    const int r = o == '0' ? next++ : unranked + (o - '1');
    if (r < 0 || r >= static_cast<int>(printed.size()) ||
        reading[static_cast<std::size_t>(r)] != '\0') {
      return printed;  // the order is not a rearrangement
    }
    reading[static_cast<std::size_t>(r)] = printed[static_cast<std::size_t>(i)];
    if (inBlock[static_cast<std::size_t>(i)]) {
      first = first < 0 ? r : std::min(first, r);
      last = std::max(last, r);
    }
  }
  std::string text;
  for (int j = 0; j < static_cast<int>(reading.size()); ++j) {
    if (secondLine && j == static_cast<int>(firstLine) && markup != Markup::None) text += '*';
    if (markup == Markup::Brackets && j == first) text += '[';
    text += reading[static_cast<std::size_t>(j)];
    if (markup == Markup::Brackets && j == last) text += ']';
  }
  return text;
}

}  // namespace

std::string typicalPlateText(const render::PlateDraw& drawer, unsigned seed) {
  const render::PlateTemplate& t = drawer.plateTemplate();
  const Markup markup = markupOf(drawer);
  // Layouts with a reading order hold only letter and digit positions and markers.
  if (!t.order.empty() && markup != Markup::Positions &&
      t.structure.find_first_not_of("A0*|]") == std::string::npos) {
    return readingOrderText(t, markup, seed);
  }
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
