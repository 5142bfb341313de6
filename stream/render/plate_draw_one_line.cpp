/*
 * Draws single-line plates. Each drawPlate sizes a blank plate from the line height and the
 * template, checks the text, divides the width into blocks, puts the symbols into them and ends
 * with the outline. A text that fails the check returns the blank plate, without even a border.
 * Blocks are copied in with their own background, so a later one covers what lies under it, and
 * the order of the drawing calls matters. The drawers only read their template, and the work in
 * progress lives in a local OneLineFrame.
 */
#include "stream/render/plate_draw_one_line.h"

#include <regex>
#include <stdexcept>

#include "stream/render/draw_helpers.h"

namespace qoks::render {

using namespace detail;

namespace {

// The frame every one-line layout starts from.
struct OneLineFrame {
  int h = 0;   // line height H
  int s = 0;   // symbol height S
  int w0 = 0;  // plate width before the margin
  int w = 0;   // plate width
  cv::Mat plate;
};

// Sets up the sizes and the blank plate together, so that the layouts take their measures from one
// place. At height 80 and aspect ratio 0.21, w0 is 380 and w is 384.
OneLineFrame oneLineFrame(const PlateTemplate& t, int height) {
  OneLineFrame f;
  f.h = height;
  f.s = symbolHeight(height);
  f.w0 = plateWidth0(height, t.aspectRatio);
  // These 4 pixels are the margin that most layouts subtract again when they work out the width of
  // their main block.
  f.w = f.w0 + 4;
  f.plate = blankPlate(height, f.w, t.backgroundColor);
  return f;
}

// Called after the last block, since a block copied in later would paint its background over the
// border.
void outline(OneLineFrame& f, const PlateTemplate& t) {
  drawFrame(f.plate, 0, 0, f.w, f.h, t.borderColor);
}

// Splits the symbols of a text into its first and second part. `factorOf(part)` gives the factor
// index of a part, and a part whose factor entry is missing drops its symbols (uncounted).
struct Parts {
  std::vector<PlateSymbol> first;
  std::vector<PlateSymbol> second;
};

// Walks the text once and sends the first firstCount symbols to `first` and the others to
// `second`. Each needed count must be greater than the factor index it guards, because the factor
// is read by plain indexing.
Parts splitParts(const std::string& text, const PlateTemplate& t, int s, std::size_t firstFactor,
                 std::size_t secondFactor, std::size_t neededFirst, std::size_t neededSecond) {
  Parts parts;
  // The split follows the markup of the text itself, not the template's structure: "A123BC[77]"
  // has 6 symbols in its first part.
  const int firstCount = analyseStruct(text).firstCount;
  int taken = 0;
  for (unsigned char c : text) {
    if (isMarkup(c)) continue;
    const bool first = taken < firstCount;
    const std::size_t needed = first ? neededFirst : neededSecond;
    // With two factors and a needed second count of 3, the first part is kept and the second stays
    // empty. With fewer than needed for the first part, `taken` stays at 0 and both parts end up
    // empty.
    if (t.heightFactors.size() < needed) continue;
    const std::size_t k = first ? firstFactor : secondFactor;
    appendSymbol(first ? parts.first : parts.second, mulF(s, t.heightFactors[k]), c);
    ++taken;
  }
  return parts;
}

// Shared by the layouts that read fixed positions of the text. They check the count test first, so
// a text failing that gives a blank plate instead of this exception.
void throwTooShort() { throw std::out_of_range("plate text position past the end"); }

// The left block of the region layouts: region text above the zone text, and its frame.
void drawRegionAndZoneLeft(const PlateDraw& d, OneLineFrame& f, int lw, const std::string& region) {
  const PlateTemplate& t = d.plateTemplate();
  // Region digits use factor 1 and the zone text factor 0, both scaled from the symbol height and
  // not from the line height.
  const int hRegion = mulF(f.s, factorAt(t.heightFactors, 1));
  const int hZone = mulF(f.s, factorAt(t.heightFactors, 0));
  // Aligned to the top edge: the block is 4 rows lower than the text height, so what does not fit
  // is lost at the bottom of the cell.
  putBlock(d, f.plate, 2, 4, lw - 4, hRegion - 4, makeSymbols(region, hRegion), t.backgroundColor,
           t.zoneColor, 1);
  // Starting at 8 with width lw - 4, this block ends at lw + 4, beyond the left block itself.
  putBlock(d, f.plate, 8, f.s - hZone, lw - 4, hZone - 2, makeSymbols(upperCased(t.zone), hZone),
           t.backgroundColor, t.zoneColor, 0, BlockRole::Zone);
  // Must follow the zone block, which would otherwise cover the right side of this frame.
  drawFrame(f.plate, 0, 0, lw, f.h, t.borderColor);
}

// The zone text block at the left of a plate: upper-cased, at factor 0, on the symbol baseline.
void drawLeftZone(const PlateDraw& d, OneLineFrame& f, int z0, const Colour& colour) {
  const PlateTemplate& t = d.plateTemplate();
  // The zone height is also the block height, and it sets the top edge below, so the block ends at
  // row s - 2 whatever the factor.
  const int zh = mulF(f.s, factorAt(t.heightFactors, 0));
  putBlock(d, f.plate, 2, f.s - zh - 2, z0 - 4, zh, makeSymbols(upperCased(t.zone), zh),
           t.backgroundColor, colour, 0, BlockRole::Zone);
}

}  // namespace

// Main block at the left, and an optional region block with the zone text under it at the right.
// Unlike the other layouts here, it takes the height of each symbol from the digit string in
// lineHeights.
cv::Mat PlateDrawOneLine::drawPlate(int height, const std::string& text, const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  int m = f.w0;
  // block2Size only switches the region on; its width is fixed. For w0 380 and w 384 the main
  // block gets 380 - 96 = 284 pixels and the region the remaining 100.
  if (static_cast<double>(t.block2Size) > 0.01) m = f.w0 - mulF(f.w, 0.25f);
  m = down4(m);

  const int firstCount = analyseStruct(text).firstCount;
  const std::string heights = t.lineHeights.empty() ? std::string() : t.lineHeights[0];
  std::vector<PlateSymbol> mainSymbols, regionSymbols;
  // Position in the height string. It counts markup bytes as well, because the height string has
  // one character for each byte of the structure.
  std::size_t p = 0;
  int taken = 0;
  for (unsigned char c : text) {
    if (isMarkup(c)) {
      ++p;
      continue;
    }
    // Symbols beyond the end of the height string are dropped, and a template without lineHeights
    // draws none of the text symbols.
    if (p >= heights.size()) continue;
    // Digits '1' to '9' select factors 0 to 8. With heights "2111222222" the 'A' of "A123BC[77]"
    // gets factor 1 and the '1' after it factor 0.
    const int digit = static_cast<unsigned char>(heights[p]) - '1';
    // A symbol without a usable factor advances neither p nor taken, so the next symbol meets the
    // same digit until a markup byte moves p on.
    if (digit < 0 || digit > 8 || static_cast<std::size_t>(digit) >= t.heightFactors.size())
      continue;
    appendSymbol(taken < firstCount ? mainSymbols : regionSymbols,
                 mulF(f.s, t.heightFactors[digit]), c);
    ++taken;
    ++p;
  }

  putBlock(*this, f.plate, 0, 2, m, f.h - 4, std::move(mainSymbols), t.backgroundColor,
           t.borderColor, 0);
  // Without a region block the symbols gathered in regionSymbols are left undrawn.
  if (static_cast<double>(t.block2Size) > 0.01) {
    const int z = zoneHeight(f.h);
    putBlock(*this, f.plate, m, 2, f.w - m, f.h - 4, std::move(regionSymbols),
             t.regionBackgroundColor, t.borderColor, 1);
    // Comes after the region block, which spans the full height, and replaces its lowest strip. At
    // height 80 the strip is 24 high and starts at row 54.
    putBlock(*this, f.plate, m, f.h - z - 2, f.w - m, z, makeSymbols(t.zone, z),
             t.regionBackgroundColor, t.borderColor, 0, BlockRole::Zone);
    drawFrame(f.plate, m, 0, f.w - m, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

// Three blocks side by side: the first symbol alone, the rest of the first part, then the region.
// Factors 0, 1 and 2 belong to them in that order.
cv::Mat PlateDrawTransit::drawPlate(int height, const std::string& text, const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  // At width 384 the lead block is 57 cut to 56, the main block 384 - 96 - 56 - 4 = 228, and 100
  // pixels remain for the region.
  const int l = down4(mulF(f.w, 0.15f));
  const int m = down4(f.w - mulF(f.w, 0.25f) - l - 4);
  std::vector<PlateSymbol> lead;
  if (!text.empty())
    appendSymbol(lead, mulF(f.s, factorAt(t.heightFactors, 0)),
                 static_cast<unsigned char>(text[0]));
  Parts parts = splitParts(text, t, f.s, 1, 2, 2, 3);
  // The part is empty when the template has fewer than two factors or the text has no first part,
  // and erasing from an empty vector is undefined.
  if (!parts.first.empty()) parts.first.erase(parts.first.begin());  // that one is the lead symbol

  putBlock(*this, f.plate, 0, 2, l, f.h - 4, std::move(lead), t.backgroundColor, t.borderColor, 0);
  drawFrame(f.plate, 0, 0, l, f.h, t.borderColor);
  putBlock(*this, f.plate, l, 2, m, f.h - 4, std::move(parts.first), t.backgroundColor,
           t.borderColor, 0);
  if (static_cast<double>(t.block2Size) > 0.01) {
    const int z = zoneHeight(f.h);
    // The region takes whatever the other two blocks leave, so rounding never opens a gap at the
    // right edge.
    const int rw = f.w - l - m;
    putBlock(*this, f.plate, l + m, 2, rw, f.h - 4, std::move(parts.second), t.backgroundColor,
             t.borderColor, 1);
    putBlock(*this, f.plate, l + m, f.h - z - 2, rw, z, makeSymbols(t.zone, z), t.backgroundColor,
             t.borderColor, 0, BlockRole::Zone);
    drawFrame(f.plate, l + m, 0, rw, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

// Zone text at the left, the first part in the middle and an optional region at the right, whose
// symbols stand on the bottom edge here.
cv::Mat PlateDrawOneLineLeftZone::drawPlate(int height, const std::string& text,
                                            const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const int z0 = down4(mulF(f.w, t.zoneSize));
  const bool region = static_cast<double>(t.block2Size) > 0.1;
  const int r = region ? truncF(t.block2Size * static_cast<float>(f.w)) : 0;
  // With w 404, z0 40 and r 80 this gives 280. The region block then starts at 320 and is 84 wide,
  // since it also receives the margin and any rounding rest.
  const int m = down4(f.w - r - z0 - 4);

  drawLeftZone(*this, f, z0, t.borderColor);
  Parts parts = splitParts(text, t, f.s, 1, 2, 2, 3);
  putBlock(*this, f.plate, z0, 2, m, f.h - 4, std::move(parts.first), t.backgroundColor,
           t.borderColor, 0);
  if (region) {
    putBlock(*this, f.plate, z0 + m, 2, f.w - z0 - m, f.h - 4, std::move(parts.second),
             t.backgroundColor, t.borderColor, 0);
    drawFrame(f.plate, z0 + m, 0, f.w - z0 - m, f.h, t.borderColor);
  }
  outline(f, t);
  return f.plate;
}

// Mirror of the left-zone layout: the region comes first in the text and stands at the left, and
// the zone text closes the plate at the right.
cv::Mat PlateDrawOneLineRightZone::drawPlate(int height, const std::string& text,
                                             const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const bool left = static_cast<double>(t.block2Size) > 0.1;
  const int lw = left ? down4(mulF(f.w, t.block2Size)) : 0;
  const int z0 = down4(mulF(f.w, t.zoneSize));
  // With w 404, z0 40 and lw 80 the main block is 280 wide and covers 82 to 362, just short of the
  // zone block at 366.
  const int m = down4(f.w - z0 - lw - 4);
  const int zh = mulF(f.s, factorAt(t.heightFactors, 2));

  // First part (region code) at f1 into the left block, second part at f0 into the main block.
  Parts parts = splitParts(text, t, f.s, 1, 0, 2, 3);
  // When there is no left block, the first part of the text is not drawn.
  if (left) {
    putBlock(*this, f.plate, 2, 2, lw - 4, f.h - 4, std::move(parts.first), t.backgroundColor,
             t.borderColor, 0);
    drawFrame(f.plate, 0, 0, lw, f.h, t.borderColor);
  }
  putBlock(*this, f.plate, lw + 2, 2, m, f.h - 4, std::move(parts.second), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, f.w - z0 + 2, f.s - zh - 2, z0 - 4, zh,
           makeSymbols(upperCased(t.zone), zh), t.backgroundColor, t.zoneColor, 0, BlockRole::Zone);
  outline(f, t);
  return f.plate;
}

// Zone text at the left, then the whole text as one block, regrouped with dashes after its second
// and fourth byte.
cv::Mat PlateDrawOneLineWithDash::drawPlate(int height, const std::string& text,
                                            const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int r =
      static_cast<double>(t.block2Size) > 0.1 ? truncF(t.block2Size * static_cast<float>(f.w)) : 0;
  // The r pixels kept for a region stay plain background in this layout.
  const int m = down4(f.w - r - z0 - 4);
  drawLeftZone(*this, f, z0, t.borderColor);
  const std::size_t n = text.size();
  // Both fixed groups need their bytes. Exactly four are enough and leave the last group empty, so
  // the display text then ends in a dash.
  if (n < 4) throwTooShort();
  // "10AB123" becomes "10-AB-123". Bytes after the seventh are left out.
  const std::string display = text.substr(0, 2) + "-" + text.substr(2, 2) + "-" +
                              text.substr(4, std::min<std::size_t>(3, n - 4));
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  putBlock(*this, f.plate, z0, 2, m, f.h - 4, makeSymbols(display, h1), t.backgroundColor,
           t.borderColor, 0);
  outline(f, t);
  return f.plate;
}

// Sets a dash before the last byte: "1234AB7" is shown as "1234AB-7". The zone text appears only
// when the template gives it some width.
cv::Mat PlateDrawOneLineWithDashLastSym::drawPlate(int height, const std::string& text,
                                                   const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const int z0 = down4(mulF(f.w, t.zoneSize));
  const int r =
      static_cast<double>(t.block2Size) > 0.1 ? truncF(t.block2Size * static_cast<float>(f.w)) : 0;
  const int m = down4(f.w - r - z0 - 4);
  if (t.zoneSize > 0.01f) drawLeftZone(*this, f, z0, t.zoneColor);
  // size() - 1 would wrap around for an empty text, and back() has no byte to return.
  if (text.empty()) throwTooShort();
  const std::string display = text.substr(0, text.size() - 1) + "-" + text.back();
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  putBlock(*this, f.plate, z0, 2, m, f.h - 4, makeSymbols(display, h1), t.backgroundColor,
           t.symbolColor, 0);
  outline(f, t);
  return f.plate;
}

// Splits the text by fixed byte positions: 0 to 2 at the left, 3 alone on red in the middle, 4 to
// 7 at the right. The middle block is drawn last, so it is also the last text recorded in a
// PlateLayout.
cv::Mat PlateDrawOneLineTransitBy::drawPlate(int height, const std::string& text,
                                             const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const int l = down4(mulF(f.w, 0.18f));
  // Dividing by 8 before multiplying by 4 keeps the halves equal and a multiple of 4: (404 - 72) /
  // 8 * 4 = 164, which leaves 4 pixels at the right.
  const int half = (f.w - l) / 8 * 4;
  const int h0 = mulF(f.s, factorAt(t.heightFactors, 0));
  // Bytes by position; a short text fills the blocks it reaches.
  auto bytes = [&](std::size_t from, std::size_t count) {
    // substr throws when its start lies beyond the end, so a short text gets an empty block here
    // instead.
    return from < text.size() ? text.substr(from, count) : std::string();
  };
  putBlock(*this, f.plate, 2, 2, half - 4, f.h - 4, makeSymbols(bytes(0, 3), h0), t.backgroundColor,
           t.borderColor, 0);
  putBlock(*this, f.plate, l + half + 2, 2, half - 4, f.h - 4, makeSymbols(bytes(4, 4), h0),
           t.backgroundColor, t.borderColor, 0);
  putBlock(*this, f.plate, half + 2, 2, l - 4, f.h - 4, makeSymbols(bytes(3, 1), h0),
           Colour(0, 0, 255, 0), t.borderColor, 0);
  outline(f, t);
  return f.plate;
}

// Inserts one blank after the byte at spacePosition and draws the result as a single block over
// the width w0.
cv::Mat PlateDrawOneLineWithSpace::drawPlate(int height, const std::string& text,
                                             const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const long long n = static_cast<long long>(text.size());
  const long long p = spacePosition;
  // Position -1 puts the blank in front, and n equal to p + 1 puts it at the end. The 64-bit types
  // keep p + 1 from overflowing and the comparison signed.
  if (p < -1 || n < p + 1) throwTooShort();
  const std::string display = text.substr(0, static_cast<std::size_t>(std::min(n, p + 1))) + " " +
                              text.substr(static_cast<std::size_t>(p + 1));
  const int h0 = mulF(f.s, factorAt(t.heightFactors, 0));
  putBlock(*this, f.plate, 0, 2, f.w0, f.h - 4, makeSymbols(display, h0), t.backgroundColor,
           t.symbolColor, 0);
  outline(f, t);
  return f.plate;
}

// Copies the text byte by byte and adds a blank after each listed index, with an optional zone
// text at the left.
cv::Mat PlateDrawOneLineWithIndexesSpaces::drawPlate(int height, const std::string& text,
                                                     const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure)) return f.plate;

  const bool zone = t.zoneSize > 0.01f;
  const int z0 = zone ? down4(mulF(f.w, t.zoneSize)) : 0;
  const int m = down4(f.w - z0 - 4);
  std::string display;
  std::size_t next = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    display.push_back(text[j]);
    // Only the next pending index is compared, so the list has to be strictly ascending: in {3, 2}
    // the 2 is never met and blocks all that follow. Indexes 2 and 3 turn "ABCDEF" into "ABC D
    // EF".
    if (next < spaceIndexes.size() && static_cast<long long>(j) == spaceIndexes[next]) {
      display.push_back(' ');
      ++next;
    }
  }
  const int h1 = mulF(f.s, factorAt(t.heightFactors, 1));
  putBlock(*this, f.plate, z0 + 2, 2, m - 4, f.h - 4, makeSymbols(display, h1), t.backgroundColor,
           t.symbolColor, 0);
  if (zone) drawLeftZone(*this, f, z0, t.zoneColor);
  outline(f, t);
  return f.plate;
}

namespace {

// The region text between the first '[' and the first ']', and the text after that ']'; false
// when the text lacks either bracket.
bool splitRegion(const std::string& text, std::string& region, std::string& rest) {
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']');
  // Both outputs keep their old content in this case.
  if (open == std::string::npos || close == std::string::npos) return false;
  // If the ']' stands before the '[', the region is empty and the rest still begins right after
  // the ']'.
  region = close > open ? text.substr(open + 1, close - open - 1) : std::string();
  rest = text.substr(close + 1);
  return true;
}

}  // namespace

// The bracketed region shares the left block with the zone text, and all that follows the bracket
// fills the main block at factor 2. Fewer than three factors or a missing bracket gives a blank
// plate.
cv::Mat PlateDrawOneLineRegionAndZoneLeftTogeter::drawPlate(int height, const std::string& text,
                                                            const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure) || t.heightFactors.size() < 3)
    return f.plate;

  const bool left = t.block2Size > 0.01f;
  const int lw = left ? down4(mulF(f.w, t.block2Size)) : 0;
  const int m = down4(f.w - lw - 4);
  std::string region, mainText;
  if (!splitRegion(text, region, mainText)) return f.plate;
  const int h2 = mulF(f.s, t.heightFactors[2]);
  putBlock(*this, f.plate, lw + 2, 2, m - 4, f.h - 4, makeSymbols(mainText, h2), t.backgroundColor,
           t.symbolColor, 0);
  // Comes after the main block because the zone text reaches to lw + 4, over that block's first
  // two columns.
  if (left) drawRegionAndZoneLeft(*this, f, lw, region);
  outline(f, t);
  return f.plate;
}

// Digits and letters get separate blocks with heights of their own. The regular expression
// replaces the count test, so the text must match it as a whole.
cv::Mat PlateDrawOneLineRegionAndZoneLeftTogeterDiffHeighths::drawPlate(int height,
                                                                        const std::string& text,
                                                                        const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty()) return f.plate;
  // "[01]123abc" yields "01", "123" and "abc", while "[01]123AB" is refused for its missing third
  // letter.
  const std::regex pattern("\\[(\\d{2})\\](\\d{3})([A-Za-z]{3})$", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(text, match, pattern) || t.heightFactors.size() < 3) return f.plate;

  const bool left = t.block2Size > 0.01f;
  const int lw = left ? down4(mulF(f.w, t.block2Size)) : 0;
  const int half = (f.w - lw) / 8 * 4;
  const int h2 = mulF(f.s, factorAt(t.heightFactors, 2));
  // Three factors are enough to get here; factorAt then falls back on the last one for this fourth
  // index.
  const int h3 = mulF(f.s, factorAt(t.heightFactors, 3));
  putBlock(*this, f.plate, lw + 2, 2, half - 4, f.h - 4, makeSymbols(match[2].str(), h2),
           t.backgroundColor, t.symbolColor, 0);
  putBlock(*this, f.plate, half + lw + 2, 2, half - 4, f.h - 4, makeSymbols(match[3].str(), h3),
           t.backgroundColor, t.symbolColor, 0);
  if (left) drawRegionAndZoneLeft(*this, f, lw, match[1].str());
  outline(f, t);
  return f.plate;
}

// Like the shared left block layout, but the last byte of the text gets a framed block at the
// right, in the zone colour and aligned to the top.
cv::Mat PlateDrawOneLineRegionAndZoneLeftTogeterRightLastSym::drawPlate(int height,
                                                                        const std::string& text,
                                                                        const std::string&) const {
  const PlateTemplate& t = template_;
  OneLineFrame f = oneLineFrame(t, height);
  if (f.plate.empty() || !countTestPasses(text, t.structure) || t.heightFactors.size() < 3)
    return f.plate;

  const bool left = t.block2Size > 0.01f;
  const int lw = left ? down4(mulF(f.w, t.block2Size)) : 0;
  const int rw = down4(mulF(f.w, t.zoneSize));
  // With w 424, rw 76 and lw 84 the main block is 260 wide, so the last block starts at 344.
  const int m = down4(f.w - rw - lw - 4);
  std::string region, after;
  if (!splitRegion(text, region, after)) return f.plate;
  // A text such as "[01]" has nothing after its region, and size() - 1 below would wrap around.
  // One byte is enough and leaves the main block empty.
  if (after.empty()) throwTooShort();
  const int h2 = mulF(f.s, t.heightFactors[2]);
  const int h3 = mulF(f.s, factorAt(t.heightFactors, 3));
  putBlock(*this, f.plate, lw + 2, 2, m - 4, f.h - 4,
           makeSymbols(after.substr(0, after.size() - 1), h2), t.backgroundColor, t.symbolColor, 0);
  if (left) drawRegionAndZoneLeft(*this, f, lw, region);
  putBlock(*this, f.plate, m + lw, 4, rw - 4, h3 - 4,
           makeSymbols(after.substr(after.size() - 1), h3), t.backgroundColor, t.zoneColor, 1);
  // This frame runs to the plate edge, wider than the block inside it: 80 pixels against 72 in the
  // example above.
  drawFrame(f.plate, m + lw, 0, f.w - m - lw, f.h, t.borderColor);
  outline(f, t);
  return f.plate;
}

}  // namespace qoks::render
