#pragma once
// Layout arithmetic and block helpers shared by the plate drawers (not a public interface).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stream/render/plate_draw.h"

namespace qoks::render::detail {

// A multiple of 4, toward zero.
inline int down4(int x) { return x / 4 * 4; }

// Integer part of a float, 0 for values that are not finite or do not fit a pixel count.
inline int truncF(float v) {
  if (!std::isfinite(v) || std::fabs(v) > 1.0e6f) return 0;
  return static_cast<int>(v);
}

// Symbol height of one line: trunc(0.97 H) - 2, formed in single precision.
inline int symbolHeight(int h) {
  return static_cast<int>(-2.0f - std::trunc(static_cast<float>(h) * -0.97f));
}

// Plate width before the 4-pixel margin: down4(trunc(lineSpan / aspectRatio)) in single precision.
inline int plateWidth0(int lineSpan, float aspectRatio) {
  if (!(aspectRatio > 0.0f)) return 0;
  return down4(truncF(static_cast<float>(lineSpan) / aspectRatio));
}

// trunc(n x f) in single precision.
inline int mulF(int n, float f) { return truncF(static_cast<float>(n) * f); }

// The zone heights trunc(H x 0.3), in double precision.
inline int zoneHeight(int h) { return static_cast<int>(h * 0.3); }

// Entry k of the height factors; a list shorter than that gives its last entry (0 when empty).
inline float factorAt(const std::vector<float>& f, std::size_t k) {
  if (f.empty()) return 0.0f;
  return k < f.size() ? f[k] : f.back();
}

inline bool isMarkup(unsigned char c) {
  return c == '*' || c == '-' || c == '[' || c == ']' || c == '|';
}

inline std::string upperCased(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// A plate of `rows` x `cols` filled with `bg` (an empty image for sizes that make none).
inline cv::Mat blankPlate(int rows, int cols, const Colour& bg) {
  if (rows <= 0 || cols <= 0) return cv::Mat();
  return cv::Mat(rows, cols, CV_8UC3, bg);
}

// Draws a block of symbols and places it into the plate at (x, y).
inline void putBlock(const PlateDraw& d, cv::Mat& plate, int x, int y, int w, int h,
                     std::vector<PlateSymbol> symbols, const Colour& bg, const Colour& fg,
                     int alignTop, BlockRole role = BlockRole::Text) {
  placeBlock(plate, drawSymbolBlock(d, w, h, std::move(symbols), bg, fg, alignTop), x, y, role);
}

inline void appendSymbol(std::vector<PlateSymbol>& list, int fontHeight, unsigned char c) {
  list.push_back(PlateSymbol{fontHeight, 0, 0, c});
}

// The count test of the one-line layouts: the text has as many symbols as the structure, or as
// many as the structure without its optional symbol.
inline bool countTestPasses(const std::string& text, const std::string& structure) {
  const StructCounts t = analyseStruct(text);
  const StructCounts s = analyseStruct(structure);
  return t.count == s.count || t.count == s.countShort;
}

}  // namespace qoks::render::detail
