/*
 * Draws two-line number plates as images, one layout per class, from a template and a marked-up
 * text. Each drawPlate builds a blank plate with twoLineFrame and hands it back as it is when the
 * frame is not usable. It then splits the text by symbol counts, at the first '*' or with a
 * regular expression, places the parts with putBlock and closes with outline. Symbol heights are s
 * times a template height factor, and the meaning of a factor's index differs between layouts. The
 * third argument of drawPlate is ignored throughout.
 */
#include "stream/render/plate_draw_two_line.h"

#include <array>
#include <functional>
#include <regex>
#include <stdexcept>

#include "stream/render/draw_helpers.h"

namespace qoks::render {

using namespace detail;

namespace {

// The frame every two-line layout starts from: the plate is two lines high.
struct TwoLineFrame {
  int h = 0;   // line height H
  int s = 0;   // symbol height S of one line
  int w0 = 0;  // plate width before the margin
  int w = 0;   // plate width
  cv::Mat plate;
  bool usable = false;  // false: the blank plate is the result
};

TwoLineFrame twoLineFrame(const PlateTemplate& t, int height, float aspectRatio) {
  TwoLineFrame f;
  f.h = height;
  f.s = symbolHeight(height);
  f.w0 = plateWidth0(2 * height, aspectRatio);
  // The 4 extra pixels are the side margin: with w0 = 200 the plate is 204 wide, and a block at x
  // = 2 with width w0 ends at 202.
  f.w = f.w0 + 4;
  f.plate = blankPlate(2 * height, f.w, t.backgroundColor);
  // Layouts read lineStructs[0] and [1] without a check of their own and rely on this one. It also
  // holds for layouts that split at '*' or by pattern: with fewer than two line structs they
  // return the blank plate too.
  f.usable = !f.plate.empty() && t.lineStructs.size() >= 2;
  return f;
}

// Has to come after the blocks, because some of them start at x = 0 or reach the right edge and
// share pixels with the border.
void outline(TwoLineFrame& f, const PlateTemplate& t) {
  drawFrame(f.plate, 0, 0, f.w, 2 * f.h, t.borderColor);
}

// Callers count on this not returning: the code after the call takes the last character of a
// string or cuts it at a position that must exist.
void throwTooShort() { throw std::out_of_range("plate text position past the end"); }

// The symbol walk of the state layouts: state 0 first line main part, 1 first line second part,
// 2 second line first part, 3 second line second part.
struct Walk {
  std::array<std::vector<PlateSymbol>, 4> states;
  int regionLine = 0;  // line of the last '[' (the first line when there is none)
};

Walk walkStates(const std::string& text, const StructCounts& l1, const StructCounts& l2,
                const std::function<bool(int)>& splitAt, const std::function<int(int)>& heightOf,
                bool bracketMarksLine) {
  Walk walk;
  int state = 0;
  int i = 0;
  for (unsigned char c : text) {
    if (isMarkup(c)) {
      if (bracketMarksLine && c == '[') walk.regionLine = state < 2 ? 0 : 1;
      continue;
    }
    appendSymbol(walk.states[state], heightOf(state), c);
    ++i;
    // State 3 has no upper count: symbols past l2.count still land here.
    if (state == 3) continue;
    if (state < 2) {
      // i is at least 1 here, so a firstCount of 0 never matches and the whole line stays in state
      // 0. When firstCount equals count, state 1 is set and at once replaced by 2, without
      // receiving a symbol.
      if (i == l1.firstCount) state = 1;
      if (i != l1.count) continue;
      state = 2;
      i = 0;
    }
    if (splitAt(i)) state = 3;
    if (i == l2.count) break;
  }
  return walk;
}

// The text cut at its first '*'; false when it has none.
bool cutLines(const std::string& text, std::string& first, std::string& second) {
  const std::size_t star = text.find('*');
  if (star == std::string::npos) return false;
  first = text.substr(0, star);
  second = text.substr(star + 1);
  return true;
}

}  // namespace

// Puts the first part of each line at the left and one region block, with the zone text, at the
// right. The line of the last '[' decides which second part fills that block; the second part of
// the other line is not drawn.
cv::Mat PlateDrawTwoLine::drawPlate(int height, const std::string& text, const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const StructCounts l1 = analyseStruct(t.lineStructs[0]);
  const StructCounts l2 = analyseStruct(t.lineStructs[1]);
  const int cut = mulF(f.w, t.block2Size);
  // A line gives up room at the right only if it has a second part. Otherwise it takes the full
  // w0, and k below is w - w0 = 4 for that line.
  const int m1 = l1.count - l1.firstCount >= 1 ? down4(f.w0 - cut) : f.w0;
  const int m2 = l2.count - l2.firstCount >= 1 ? down4(f.w0 - cut) : f.w0;

  Walk walk = walkStates(
      text, l1, l2, [&](int i) { return i == l2.firstCount; },
      [&](int state) {
        return mulF(f.s, factorAt(t.heightFactors, static_cast<std::size_t>(state)));
      },
      true);

  putBlock(*this, f.plate, 0, 2, m1, f.h - 4, std::move(walk.states[0]), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, 0, f.h + 2, m2, f.h - 4, std::move(walk.states[2]), t.backgroundColor,
           t.borderColor, 0);
  if (static_cast<double>(t.block2Size) > 0.01) {
    const int z = zoneHeight(f.h);
    int k = 0, y = 0, zoneTop = 0;
    std::vector<PlateSymbol>* symbols = nullptr;
    if (walk.regionLine == 1) {
      k = f.w - m2;
      y = f.h + 2;
      symbols = &walk.states[3];
      zoneTop = t.zoneOnTop ? f.h : 2 * f.h - z;
    } else {
      k = f.w - m1;
      y = 2;
      symbols = &walk.states[1];
      zoneTop = t.zoneOnTop ? 0 : f.h - z;
    }
    // The last number aligns the symbols in their block, 0 to the bottom and 1 to the top, so the
    // region symbols always keep to the end away from the zone strip.
    putBlock(*this, f.plate, f.w - k, y, k, f.h - 4, std::move(*symbols), t.backgroundColor,
             t.borderColor, t.zoneOnTop ? 0 : 1);
    // The strip overlaps the region block just placed, so it has to be drawn second to stay on
    // top.
    putBlock(*this, f.plate, f.w - k, zoneTop, k, z, makeSymbols(t.zone, z), t.backgroundColor,
             t.borderColor, 0, BlockRole::Zone);
    // y carries the 2 pixel inset of the symbols; y - 2 brings the frame back to the top of its
    // line.
    drawFrame(f.plate, f.w - k, y - 2, k, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineLeftZoneAndRegion::drawPlate(int height, const std::string& text,
                                                     const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const StructCounts l1 = analyseStruct(t.lineStructs[0]);
  const StructCounts l2 = analyseStruct(t.lineStructs[1]);
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int m1 = l1.count - l1.firstCount < 1 ? down4(f.w - z0 - 4)
                                              : down4(f.w - z0 - mulF(f.w, t.block2Size) - 4);
  const int p2 = down4(mulF(f.w, t.line2BlockSize));
  const int zh = mulF(f.s, factorAt(t.heightFactors, 0));

  putBlock(*this, f.plate, 2, f.s - zh - 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
           t.backgroundColor, t.borderColor, 0, BlockRole::Zone);
  const int split = l2.count - l2.firstCount;
  Walk walk = walkStates(
      text, l1, l2, [&](int i) { return l2.count != l2.firstCount && i == split; },
      [&](int state) {
        // Factor 0 belongs to the zone, so states 0 to 3 use factors 1 to 4. The block height h
        // below takes factor 3 and must stay in step with state 2.
        return mulF(f.s, factorAt(t.heightFactors, static_cast<std::size_t>(state + 1)));
      },
      false);

  putBlock(*this, f.plate, z0, 2, m1, f.h - 4, std::move(walk.states[0]), t.backgroundColor,
           t.borderColor, t.line1AlignTop ? 1 : 0);
  const int h = mulF(f.s, factorAt(t.heightFactors, 3));
  putBlock(*this, f.plate, p2, 2 * f.h - h - 2, f.w - p2, h, std::move(walk.states[2]),
           t.backgroundColor, t.borderColor, 0);
  if (l2.count - l2.firstCount > 0) {
    putBlock(*this, f.plate, 0, f.h + 2, p2, f.h - 4, std::move(walk.states[3]), t.backgroundColor,
             t.borderColor, 0);
    drawFrame(f.plate, 0, f.h, p2, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineZoneRegionTogether::drawPlate(int height, const std::string& text,
                                                      const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const StructCounts l1 = analyseStruct(t.lineStructs[0]);
  const StructCounts l2 = analyseStruct(t.lineStructs[1]);
  const int r2 = down4(mulF(f.w, t.line2BlockSize));
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int d = f.w0 - z0 - r2;
  const int zh = mulF(f.s, factorAt(t.heightFactors, 4));
  const int split = l2.count - l2.firstCount;
  Walk walk = walkStates(
      text, l1, l2, [&](int i) { return l2.count != l2.firstCount && i == split; },
      [&](int state) {
        return mulF(f.s, factorAt(t.heightFactors, static_cast<std::size_t>(state)));
      },
      false);

  putBlock(*this, f.plate, 2, 2, f.w0, f.h - 4, std::move(walk.states[0]), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, 2, f.h + 2, d, f.h - 4, std::move(walk.states[2]), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, d + 2, f.h + 2, r2 - 4, mulF(f.s, factorAt(t.heightFactors, 3)),
           std::move(walk.states[3]), t.backgroundColor, t.borderColor, 0);
  putBlock(*this, f.plate, r2 + d + 2, 2 * f.h - zh - 2, z0 - 4, zh,
           makeSymbols(upperCased(t.zone), zh), t.backgroundColor, t.zoneColor, 0, BlockRole::Zone);
  drawFrame(f.plate, d, f.h, f.w - d, f.h, t.borderColor);
  outline(f, t);
  return f.plate;
}

// Keeps a column of width z0 at the left for the zone text and sets both lines to the right of it,
// starting at the same x.
cv::Mat PlateDrawTwoLineZoneLeft::drawPlate(int height, const std::string& text,
                                            const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const StructCounts l1 = analyseStruct(t.lineStructs[0]);
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int b = f.w - z0 - 4;
  const int zh = mulF(f.s, factorAt(t.heightFactors, 0));
  putBlock(*this, f.plate, 2, f.s + 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
           t.backgroundColor, t.borderColor, 1, BlockRole::Zone);

  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 2));
  std::vector<PlateSymbol> line1, line2;
  int i = 0;
  for (unsigned char c : text) {
    if (isMarkup(c)) continue;
    if (i < l1.count) {
      appendSymbol(line1, h1, c);
    } else {
      appendSymbol(line2, h2, c);
    }
    ++i;
  }
  putBlock(*this, f.plate, z0, 2, b, f.h - 4, std::move(line1), t.backgroundColor, t.borderColor,
           0);
  // The block is exactly h2 high, and subtracting h2 + 2 from the plate height keeps its lower
  // edge 2 pixels above the bottom.
  putBlock(*this, f.plate, z0, 2 * f.h - h2 - 2, b, h2, std::move(line2), t.backgroundColor,
           t.borderColor, 0);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineWithDashLastSymZoneLine2::drawPlate(int height, const std::string& text,
                                                            const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const StructCounts l1 = analyseStruct(t.lineStructs[0]);
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int m2 = down4(f.w0 - z0);
  // Must come before the next line, where size() - 1 would wrap round and back() is undefined for
  // an empty string.
  if (text.empty()) throwTooShort();
  // The dash goes before the last character of the raw text, markup included: "AB12*34C" becomes
  // "AB12*34-C".
  const std::string display = text.substr(0, text.size() - 1) + "-" + text.back();

  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 2));
  std::vector<PlateSymbol> line1, line2;
  int i = 0;
  for (unsigned char c : display) {
    // The list leaves '-' out, so the inserted dash is kept as a symbol. It is counted in i like
    // the others.
    if (c == '*' || c == '[' || c == ']' || c == '|') continue;
    if (i < l1.count) {
      appendSymbol(line1, h1, c);
    } else {
      appendSymbol(line2, h2, c);
    }
    ++i;
  }
  if (t.zoneSize > 0.0f) {
    const int zh = mulF(f.s, factorAt(t.heightFactors, 0));
    putBlock(*this, f.plate, 2, 2 * f.h - zh - 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
             t.backgroundColor, t.zoneColor, 1, BlockRole::Zone);
  }
  putBlock(*this, f.plate, 2, 2, f.w0 - 4, f.h - 4, std::move(line1), t.backgroundColor,
           t.symbolColor, 0);
  putBlock(*this, f.plate, z0, 2 * f.h - h2 - 2, m2, h2, std::move(line2), t.backgroundColor,
           t.symbolColor, 0);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineWithDashLastSymZoneLine1::drawPlate(int height, const std::string& text,
                                                            const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int b = down4(f.w - z0 - 4);
  std::string first, second;
  if (!cutLines(text, first, second)) return f.plate;
  if (first.empty()) throwTooShort();
  first = first.substr(0, first.size() - 1) + "-" + first.back();

  const int zh = mulF(f.s, factorAt(t.heightFactors, 0));
  putBlock(*this, f.plate, 2, f.h - zh - 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
           t.backgroundColor, t.zoneColor, 1, BlockRole::Zone);
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 2));
  putBlock(*this, f.plate, z0 + 2, f.h - h1 - 2, b - 4, h1, makeSymbols(first, h1),
           t.backgroundColor, t.symbolColor, 0);
  putBlock(*this, f.plate, z0 + 2, 2 * f.h - h2 - 2, b, h2, makeSymbols(second, h2),
           t.backgroundColor, t.symbolColor, 0);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineZoneLeftWinthSpace1::drawPlate(int height, const std::string& text,
                                                       const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  // A text without '*' gives the blank plate: nothing, not even the zone text, is drawn before it
  // is cut.
  std::string first, second;
  if (!cutLines(text, first, second)) return f.plate;
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int b = down4(f.w - z0 - 4);
  const int zh = mulF(f.s, factorAt(t.heightFactors, 0));
  putBlock(*this, f.plate, 2, f.s + 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
           t.backgroundColor, t.borderColor, 1, BlockRole::Zone);
  // Signed on purpose of the comparison below: spacePosition may be -1, which an unsigned type
  // would turn into a huge value.
  const long long k = static_cast<long long>(first.size());
  const long long p = spacePosition;
  // Valid positions run from -1 to k - 1. The space follows the character at index p: "AB123" with
  // p = 1 becomes "AB 123", p = -1 puts it in front and p = 4 at the end.
  if (p < -1 || k < p + 1) throwTooShort();
  first = first.substr(0, static_cast<std::size_t>(std::min(k, p + 1))) + " " +
          first.substr(static_cast<std::size_t>(p + 1));

  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 2));
  putBlock(*this, f.plate, z0, 2, b, f.h - 4, makeSymbols(first, h1), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, z0, 2 * f.h - h2 - 2, b, h2, makeSymbols(second, h2), t.backgroundColor,
           t.borderColor, 0);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineZoneLeftWinthAllSpaces::drawPlate(int height, const std::string& text,
                                                          const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  std::string first, second;
  if (!cutLines(text, first, second)) return f.plate;
  // Puts a space between neighbours only, so n characters become 2n - 1: "AB12" gives "A B 1 2".
  // An empty line stays empty, as i > 0 never holds.
  auto spaced = [](const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.push_back(line[i]);
    }
    return out;
  };
  // No zone text is drawn in this layout, so factors 0 and 1 go straight to the two lines.
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 0));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 1));
  putBlock(*this, f.plate, 2, 2, f.w0 - 4, h1, makeSymbols(spaced(first), h1), t.backgroundColor,
           t.borderColor, 1);
  putBlock(*this, f.plate, 2, 2 * f.h - h2 - 2, f.w0, h2, makeSymbols(spaced(second), h2),
           t.backgroundColor, t.borderColor, 0);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineShiftPoitionLine2::drawPlate(int height, const std::string& text,
                                                     const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  std::string first, second;
  if (!cutLines(text, first, second)) return f.plate;
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 0));
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int v = down4(mulF(f.w, line2Width));
  putBlock(*this, f.plate, 2, 2, f.w0 - 4, h1, makeSymbols(first, h1), t.backgroundColor,
           t.borderColor, 1);
  // With w = 204 and v = 100 the block starts at 106 and is 96 wide, so it ends at 202, 2 pixels
  // before the edge.
  putBlock(*this, f.plate, f.w - v + 2, 2 * f.h - h2 - 2, v - 4, h2, makeSymbols(second, h2),
           t.backgroundColor, t.borderColor, 1);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineZone2Region1LeftTogeter::drawPlate(int height, const std::string& text,
                                                           const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, t.aspectRatio);
  if (!f.usable) return f.plate;
  // Built on each call because the lengths come from digitCount and letterCount. With 4 and 2,
  // "[77]1234*AB" fits and gives "77", "1234" and "AB"; the whole text must match, or the blank
  // plate is returned.
  const std::regex pattern("^\\[(\\d{2})\\](\\d{" + std::to_string(digitCount) + "})\\*([A-Za-z]{" +
                               std::to_string(letterCount) + "})$",
                           std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return f.plate;

  const int lw = down4(mulF(f.w, t.block2Size));
  const int r1 = down4(f.w - lw - 4);
  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int r2 = down4(f.w - z0 - 4);
  const float f0 = factorAt(t.heightFactors, 0);
  const int h0 = mulF(f.s, f0);
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  const int hz = mulF(f.s, factorAt(t.heightFactors, 2));
  const int h3 = mulF(f.s, factorAt(t.heightFactors, 3));
  // Uses the same f0 as h0, so block and font shrink together: with s = 50 and f0 = 0.5 the block
  // is 20 high for a font of 25.
  const int cutHeight = truncF(static_cast<float>(f.s) * f0 * 0.8f);

  // The region digits stand on the bottom edge of a block lower than their font: their tops are
  // cut.
  putBlock(*this, f.plate, 2, f.s - h0 - 2, lw - 4, cutHeight, makeSymbols(match[1].str(), h0),
           t.backgroundColor, t.borderColor, 0);
  putBlock(*this, f.plate, lw, 2, r1, f.h - 4, makeSymbols(match[2].str(), h1), t.backgroundColor,
           t.borderColor, t.line1AlignTop ? 1 : 0);
  putBlock(*this, f.plate, 2, 2 * f.h - hz - 2, z0 - 4, hz, makeSymbols(upperCased(t.zone), hz),
           t.backgroundColor, t.borderColor, 0, BlockRole::Zone);
  putBlock(*this, f.plate, z0, 2 * f.h - h3 - 2, r2, h3, makeSymbols(match[3].str(), h3),
           t.backgroundColor, t.borderColor, 1);
  // The two frames are separate, as the zone column below (z0) and the region column above (lw)
  // can differ in width.
  drawFrame(f.plate, 0, f.h, z0, f.h, t.borderColor);
  drawFrame(f.plate, 0, 0, lw, f.h, t.borderColor);
  outline(f, t);
  return f.plate;
}

cv::Mat PlateDrawTwoLineBlocksSym::drawPlate(int height, const std::string& text,
                                             const std::string&) const {
  const PlateTemplate& t = template_;
  TwoLineFrame f = twoLineFrame(t, height, 0.75f);
  if (!f.usable) return f.plate;
  int state = -1;
  // Holds iterators into text, so text must stay alive and unchanged until the last group is read.
  std::smatch match;
  const std::regex pattern(buildBlocksText(state, t.mandatory), std::regex::ECMAScript);
  if (!std::regex_match(text, match, pattern)) return f.plate;
  // Group 0 is the whole match, so blocks count from 1 and group g takes height factor g - 1. A
  // group that the pattern lacks or that took no part in the match gives an empty string.
  auto group = [&](std::size_t g) { return g < match.size() ? match[g].str() : std::string(); };

  const int a = down4(mulF(f.w, 0.3f));
  const int bw = down4(f.w - a - 4);
  const double l2 = static_cast<double>(t.line2BlockSize);
  const int m3 =
      l2 > 0.02 ? down4(f.w0 - truncF(t.line2BlockSize * static_cast<float>(f.w))) : f.w0;
  auto h = [&](std::size_t k) { return mulF(f.s, factorAt(t.heightFactors, k)); };

  putBlock(*this, f.plate, 0, 2, a, f.h - 4, makeSymbols(group(1), h(0)), t.backgroundColor,
           t.borderColor, 0);
  drawFrame(f.plate, 0, 0, a, f.h, t.borderColor);
  putBlock(*this, f.plate, a, 2, bw, f.h - 4, makeSymbols(group(2), h(1)), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, 0, f.h + 2, m3, f.h - 4, makeSymbols(group(3), h(2)), t.backgroundColor,
           t.borderColor, 0);
  if (l2 > 0.01) {
    const int k = f.w - m3;
    const int z = zoneHeight(f.h);
    const int zoneTop = t.zoneOnTop ? f.h : 2 * f.h - z;
    putBlock(*this, f.plate, f.w - k, f.h + 2, k, f.h - 4, makeSymbols(group(4), h(3)),
             t.backgroundColor, t.borderColor, t.zoneOnTop ? 0 : 1);
    putBlock(*this, f.plate, f.w - k, zoneTop, k, z, makeSymbols(t.zone, z), t.backgroundColor,
             t.borderColor, 0, BlockRole::Zone);
    drawFrame(f.plate, f.w - k, f.h, k, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

}  // namespace qoks::render
