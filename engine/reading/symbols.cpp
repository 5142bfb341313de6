/*
 * Finds the symbols on plate images and scores them in two stages. Detection centres each plate on
 * a square canvas, runs the model on it or on the band of rows around the plate, and turns the
 * boxes back into plate pixels, clipped, sorted and grouped into at most two lines. Classification
 * cuts a small grey canvas for each symbol, reads unsure ones again slightly shifted, and weights
 * the best score by the detection score. Canvases, refs and scores are matched by position alone,
 * so the sets must keep their order and symbols between these steps. A failed detection step sets
 * a status that stops further model runs.
 */
#include "engine/reading/symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace zorvik {

namespace {

constexpr int32_t kMinBoxSide = 5;
constexpr int32_t kCanvasSize = 28;
// The symbol fills 22 of the canvas's 28 rows starting at row 3, which leaves three black rows
// above and three below.
constexpr int32_t kSymbolHeight = 22;
constexpr int32_t kSymbolTop = 3;
// The order matters: scoreSymbol uses the index of the best score as a position here, so index 3
// reads as '1' and index 20 as 'I'.
constexpr char kAlphabet[] = "0ab123456789ABCDEFGHIJKLMNPQRSTUVWXYZ";

// Moves a mark or block box from canvas to plate pixels and clips it; false when too small.
template <typename Box>
bool shiftBox(Box& b, int32_t offset, int32_t plateWidth, int32_t plateHeight) {
  b.y -= offset;
  // Clipping on the left or top takes the lost part off the size: x = -3 with width 10 becomes x =
  // 0 with width 7. A box wholly outside ends with a size of zero or less and fails the final
  // check.
  if (b.x < 0) {
    b.width += b.x;
    b.x = 0;
  }
  if (b.y < 0) {
    b.height += b.y;
    b.y = 0;
  }
  if (b.x + b.width > plateWidth) b.width = plateWidth - b.x;
  if (b.y + b.height > plateHeight) b.height = plateHeight - b.y;
  return b.height >= kMinBoxSide && b.width >= kMinBoxSide;
}

template <typename Box>
void shiftBoxes(std::vector<Box>& boxes, int32_t offset, const cv::Mat& grey) {
  std::vector<Box> kept;
  for (Box b : boxes)
    if (shiftBox(b, offset, grey.cols, grey.rows)) kept.push_back(b);
  boxes = std::move(kept);
}

// A positive result is the shared width in pixels; a negative one is the gap between the boxes.
int32_t overlapX(const SymbolBox& u, const SymbolBox& v) {
  return std::min(u.right, v.right) - std::max(u.x, v.x);
}

// Mean grey level of a box, clipped to the image; false when nothing of it is inside.
bool regionMean(const cv::Mat& grey, cv::Rect box, double& mean) {
  box &= cv::Rect(0, 0, grey.cols, grey.rows);
  if (box.width <= 0 || box.height <= 0) return false;
  mean = cv::mean(grey(box))[0];
  return true;
}

}  // namespace

// Centres the plate vertically and reports in `offset` the canvas row of its top edge. With S =
// 100, a plate of 40 rows gets offset 30, while one of 120 rows gets -10 and only its rows 10 to
// 109 are copied. Subtracting the offset from a canvas row gives the plate row.
cv::Mat letterboxPlate(const cv::Mat& plate, int32_t S, int32_t& offset) {
  cv::Mat canvas(S, S, CV_8UC3, cv::Scalar(0, 0, 0));
  offset = (S - plate.rows) / 2;
  // With one row too many, -1 / 2 truncates to 0. Setting -1 sends the plate through the second
  // branch, which drops its first row instead of its last.
  if (offset == 0 && plate.rows == S + 1) offset = -1;
  // The plate is as wide as the canvas; what would reach past the canvas is left out.
  if (offset >= 0) {
    const cv::Rect src(0, 0, std::min(plate.cols, S), std::min(plate.rows, S - offset));
    if (src.width > 0 && src.height > 0)
      plate(src).copyTo(canvas(cv::Rect(0, offset, src.width, src.height)));
  } else {
    const cv::Rect src = cv::Rect(0, -offset, S, S) & cv::Rect(0, 0, plate.cols, plate.rows);
    if (src.width > 0 && src.height > 0)
      plate(src).copyTo(canvas(cv::Rect(0, 0, src.width, src.height)));
  }
  return canvas;
}

CanvasBand symbolBand(int32_t offset, int32_t plateRows, int32_t S, bool freeHeight,
                      int32_t margin) {
  // The whole canvas is used when the model's height is fixed or when S is no multiple of the
  // stride, since the rounded band could not then be sure to end on a multiple.
  if (!freeHeight || S % kCoarsestStride != 0) return {0, S};
  const int32_t first = std::max(offset - margin, 0);
  const int32_t last = std::min(offset + plateRows + margin, S);
  if (last <= first) return {0, S};
  // The band is rounded outwards so that it still covers the plate and its margin. If the stride
  // were 32, rows 130 to 190 would become 128 to 192, a band of 64 rows.
  const int32_t top = first / kCoarsestStride * kCoarsestStride;
  const int32_t bottom =
      std::min((last + kCoarsestStride - 1) / kCoarsestStride * kCoarsestStride, S);
  return {top, bottom - top};
}

SymbolDetections splitSymbolDetections(const std::vector<PlateDetection>& detections) {
  SymbolDetections out;
  for (const PlateDetection& d : detections) {
    // The class id indexes the remap table on the next line, so ids outside 0 to 13 must be
    // dropped first.
    if (d.classid < 0 || d.classid >= 14) continue;
    const int32_t cls = kSymbolClassRemap[d.classid];
    if (cls == 1) {
      if (static_cast<double>(d.score) > 0.1)
        out.lineBoxes.push_back({d.x, d.y, d.width, d.height, d.score});
    } else if (cls == 0 || cls == 3) {
      SymbolBox s;
      s.x = d.x;
      s.y = d.y;
      s.width = d.width;
      s.height = d.height;
      s.right = d.x + d.width;
      s.bottom = d.y + d.height;
      // The aspect comes from the box as detected. Later clipping changes width and height but not
      // this value, so the canvas width and the check in scoreSymbol go by the unclipped shape.
      s.aspect = static_cast<float>(d.width) / static_cast<float>(d.height);
      s.score = d.score;
      s.flagged = cls == 3 ? 1 : 0;
      out.symbols.push_back(s);
    } else if ((cls == 4 && d.score > 0.5f) || (cls != 4 && d.score > 0.75f)) {
      out.marks.push_back({cls, d.x, d.y, d.width, d.height, d.score, cls != 4});
    }
  }
  return out;
}

// Gives each symbol the key of its text line and returns the number of lines. The symbols must
// come in sorted by x, because lastCentre stands for the left neighbour only in that order.
int32_t groupSymbolLines(std::vector<SymbolBox>& symbols) {
  struct Line {
    int32_t centre;
    int32_t minX;
    int32_t maxX;
    int32_t lastCentre;  // centre of the line's latest (rightmost so far) symbol
  };
  std::vector<Line> lines;
  std::vector<std::size_t> lineOf(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    SymbolBox& s = symbols[i];
    const int32_t c = (s.y + s.bottom) / 2;
    // The nearest line whose reference centre lies within 0.8 of the symbol's height; -1 if none.
    auto nearest = [&](int32_t Line::*reference) {
      int line = -1;
      double best = 1000.0;
      for (std::size_t j = 0; j < lines.size(); ++j) {
        const double dist = std::abs(static_cast<double>(c) - lines[j].*reference);
        // The reach depends on the height of the symbol being placed: at height 20 it is 16
        // pixels, so a centre 15 away joins the line and one 17 away does not.
        if (dist < 0.8 * s.height && dist < best) {
          best = dist;
          line = static_cast<int>(j);
        }
      }
      return line;
    };
    int found = nearest(&Line::centre);
    // A tilted line drifts away from its first symbol's centre; its latest symbol, the left
    // neighbour of this one, still lies beside it.
    if (found < 0) found = nearest(&Line::lastCentre);
    if (found >= 0) {
      Line& l = lines[static_cast<std::size_t>(found)];
      l.minX = std::min(l.minX, s.x);
      l.maxX = std::max(l.maxX, s.x);
      l.lastCentre = c;
    } else {
      lines.push_back({c, s.x, s.x, c});
      found = static_cast<int>(lines.size() - 1);
    }
    lineOf[i] = static_cast<std::size_t>(found);
    // The key stays the centre of the line's first symbol even when lastCentre made the match, so
    // all symbols of a line carry an equal key.
    s.lineKey = lines[static_cast<std::size_t>(found)].centre;
  }
  int32_t count = static_cast<int32_t>(lines.size());
  // Two lines that do not interleave are one line of text whose parts sit at different heights.
  // Left edges from 10 to 60 in one and from 80 to 120 in the other give a single line under the
  // key of the left part.
  if (count == 2) {
    const Line& first = lines[0];
    const Line& second = lines[1];
    auto setAll = [&](int32_t key) {
      for (SymbolBox& s : symbols) s.lineKey = key;
      count = 1;
    };
    if (second.maxX < first.minX) {
      setAll(second.centre);
    } else if (first.maxX < second.minX) {
      setAll(first.centre);
    } else {
      // The left edges interleave, yet the lines still count as one if no symbol of either touches
      // or overlaps a symbol of the other in x. Real lines above each other share columns.
      bool overlap = false;
      for (std::size_t a = 0; a < symbols.size() && !overlap; ++a) {
        if (lineOf[a] != 1) continue;
        for (std::size_t b = 0; b < symbols.size() && !overlap; ++b) {
          if (lineOf[b] != 0) continue;
          overlap = symbols[a].right >= symbols[b].x && symbols[b].right >= symbols[a].x;
        }
      }
      if (!overlap) setAll(first.centre);
    }
  }
  if (count >= 2) {
    // Lines lying side by side: each line's symbols form one run in x order.
    int32_t changes = 0;
    for (std::size_t i = 1; i < symbols.size(); ++i)
      if (symbols[i].lineKey != symbols[i - 1].lineKey) ++changes;
    // Keys such as 50, 50, 80, 80, 110 change twice over three lines, so each line is one run and
    // the result is one line. The keys themselves stay different here, so isLightOnDark still
    // skips the gaps between the runs.
    if (changes == count - 1) count = 1;
  }
  return count;
}

// Compares the mean grey of the symbol boxes with that of the gaps between neighbours on a line
// and returns 1 when the symbols are brighter. Neighbours must be adjacent in the vector. Without
// a usable gap, or with fewer than two symbols, the answer is 0.
int32_t isLightOnDark(const std::vector<SymbolBox>& symbols, const cv::Mat& grey) {
  int64_t total = 0;
  double a = 0.0;
  for (const SymbolBox& s : symbols) {
    double mean = 0.0;
    if (!regionMean(grey, cv::Rect(s.x, s.y, s.width, s.height), mean)) continue;
    const int64_t area = int64_t{s.width} * s.height;
    // Running mean weighted by area: 100 pixels at 200 followed by 300 pixels at 100 give 125, so
    // large boxes count for more.
    a = (static_cast<double>(total) * a + static_cast<double>(area) * mean) /
        static_cast<double>(total + area);
    total += area;
  }
  if (symbols.size() <= 1) return 0;
  int64_t gapTotal = 0;
  double c = 0.0;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
    const SymbolBox& l = symbols[i];
    const SymbolBox& r = symbols[i + 1];
    if (l.lineKey != r.lineKey) continue;
    // `right` is the first column past the box, and one more column is left out. With right = 20
    // and the next x = 30, the gap covers columns 21 to 29; touching or overlapping symbols leave
    // no gap and are skipped below.
    const int32_t gx = l.right + 1;
    const int32_t gw = r.x - l.right - 1;
    const int32_t gy = std::min(l.y, r.y);
    const int32_t gh = std::max(l.bottom, r.bottom) - gy;
    if (gw <= 0 || gh <= 0) continue;
    double mean = 0.0;
    if (!regionMean(grey, cv::Rect(gx, gy, gw, gh), mean)) continue;
    const int64_t area = int64_t{gw} * gh;
    c = (static_cast<double>(gapTotal) * c + static_cast<double>(area) * mean) /
        static_cast<double>(gapTotal + area);
    gapTotal += area;
  }
  return gapTotal > 0 && a > c ? 1 : 0;
}

bool overlapsStrongly(const SymbolBox& symbol, const SymbolBox& neighbour) {
  // The share is taken of the first argument's width only, so swapping the two symbols can change
  // the answer.
  return static_cast<double>(overlapX(symbol, neighbour)) > kStrongOverlapShare * symbol.width;
}

void removeOverlappingSymbols(std::vector<SymbolBox>& symbols) {
  // Going from right to left keeps the indices still to be visited valid, since an erase at k or k
  // + 1 moves only later elements.
  for (int k = static_cast<int>(symbols.size()) - 2; k >= 0; --k) {
    if (static_cast<std::size_t>(k) + 1 >= symbols.size()) continue;
    const SymbolBox& A = symbols[static_cast<std::size_t>(k)];
    const SymbolBox& B = symbols[static_cast<std::size_t>(k) + 1];
    if (!overlapsStrongly(A, B)) continue;
    const int n = static_cast<int>(symbols.size());
    // Partners: P before A (or the one after B for the first pair), Q after B (or P).
    const int p = k >= 1 ? k - 1 : (k + 2 < n ? k + 2 : -1);
    const int q = k + 2 < n ? k + 2 : p;
    // A missing partner costs nothing.
    auto cost = [&](const SymbolBox& s, int partner) -> int64_t {
      if (partner < 0) return 0;
      const SymbolBox& o = symbols[static_cast<std::size_t>(partner)];
      // Sums the height difference and the horizontal overlap; a gap counts as negative overlap
      // and lowers the cost. Heights 30 and 20 with an overlap of 4 cost 14, while equal heights
      // with a gap of 3 cost -3.
      return std::abs(int64_t{s.height} - o.height) + overlapX(s, o);
    };
    const int64_t costA = cost(A, p);
    const int64_t costB = cost(B, q);
    // The symbol that fits its partner worse goes, and on a tie the left one stays. With only two
    // symbols both costs are 0, so the right one is removed. A and B refer into the vector and
    // must not be read after this erase.
    symbols.erase(symbols.begin() + (costA > costB ? k : k + 1));
  }
}

SymbolSet assembleSymbolSet(int32_t offset, const cv::Mat& grey, SymbolDetections detections) {
  SymbolSet set;
  shiftBoxes(detections.marks, offset, grey);
  shiftBoxes(detections.lineBoxes, offset, grey);
  std::vector<SymbolBox> symbols;
  for (SymbolBox s : detections.symbols) {
    // Top and bottom are stored separately from the height, so both edges must move; the clipping
    // below then recomputes width and height from the edges.
    s.y -= offset;
    s.bottom -= offset;
    if (s.x < 0) {
      s.x = 0;
      s.width = s.right - s.x;
    }
    if (s.y < 0) {
      s.y = 0;
      s.height = s.bottom - s.y;
    }
    if (s.right > grey.cols) {
      s.right = grey.cols;
      s.width = s.right - s.x;
    }
    if (s.bottom > grey.rows) {
      s.bottom = grey.rows;
      s.height = s.bottom - s.y;
    }
    if (s.height < kMinBoxSide || s.width < kMinBoxSide) continue;
    symbols.push_back(s);
  }
  // groupSymbolLines needs this x order, and so does the overlap removal, which compares direct
  // neighbours. Symbols with equal x keep their detection order.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const SymbolBox& a, const SymbolBox& b) { return a.x < b.x; });
  const int32_t lines = groupSymbolLines(symbols);
  // Marks and line boxes are moved into the set only at the end, so a plate without symbols or
  // with more than two lines returns none of these either.
  if (lines > 2 || symbols.empty()) return set;
  if (lines == 2) {
    std::stable_sort(symbols.begin(), symbols.end(), [](const SymbolBox& a, const SymbolBox& b) {
      // The line decides first as long as x positions differ by less than 1000: key 20 with x 300
      // gives 20300, which sorts before key 50 with x 10 at 50010.
      return int64_t{a.lineKey} * 1000 + a.x < int64_t{b.lineKey} * 1000 + b.x;
    });
    // The upper line sorts first: its symbols share the first symbol's key.
    for (SymbolBox& s : symbols) s.line = s.lineKey == symbols.front().lineKey ? 0 : 1;
  } else if (symbols.size() > 4) {
    removeOverlappingSymbols(symbols);
  }
  // This has to run before the symbols are moved into the set on the next line.
  set.lightSymbols = isLightOnDark(symbols, grey);
  set.symbols = std::move(symbols);
  set.lineBoxes = std::move(detections.lineBoxes);
  set.marks = std::move(detections.marks);
  set.lineCount = lines;
  return set;
}

cv::Mat makeSymbolCanvas(const cv::Mat& grey, const SymbolBox& s, int32_t lightSymbols) {
  cv::Mat canvas(kCanvasSize, kCanvasSize, CV_8UC1, cv::Scalar(0));
  cv::Rect crop(s.x, s.y, s.width, s.height);
  // The crop grows by one pixel on a side where the image has room, so the symbol's edge is not
  // cut off tightly.
  if (s.x >= 1) {
    crop.x -= 1;
    crop.width += 1;
  }
  if (s.y >= 1) {
    crop.y -= 1;
    crop.height += 1;
  }
  if (s.right < grey.cols - 1) crop.width += 1;
  if (s.bottom < grey.rows - 1) crop.height += 1;
  crop &= cv::Rect(0, 0, grey.cols, grey.rows);
  if (crop.width <= 0 || crop.height <= 0) return canvas;
  // Truncation of aspect x 22, held within 2..16 (a box of no height gives the widest region).
  const float scaled = s.aspect * static_cast<float>(kSymbolHeight);
  const int32_t v = std::isnan(scaled) ? 16 : static_cast<int32_t>(std::clamp(scaled, 2.0f, 16.0f));
  // Halving rounds down, so an odd width grows by one to stay centred. Aspect 0.5 gives v = 11,
  // left = 8 and a region 12 columns wide.
  const int32_t left = (kCanvasSize - v) / 2;
  const int32_t w = kCanvasSize - 2 * left;
  // The region is a view into the canvas and already has the size and type needed, so the steps
  // below write straight into the canvas and leave its border black.
  cv::Mat region = canvas(cv::Rect(left, kSymbolTop, w, kSymbolHeight));
  cv::resize(grey(crop), region, region.size(), 0, 0, cv::INTER_LINEAR);
  if (lightSymbols == 0) cv::subtract(cv::Scalar(255), region, region);  // symbols become light
  cv::normalize(region, region, 0, 255, cv::NORM_MINMAX);
  return canvas;
}

namespace {

// Calls visit(set, plate) for each set with symbols whose plate image (BGR) exists, in the order
// of the sets: the order of prepareSymbolImage's canvases.
template <typename Visit>
void forEachSetPlate(const std::vector<std::vector<cv::Mat>>& plateImages,
                     const std::vector<SymbolSet>& symbolSets, Visit visit) {
  for (const SymbolSet& set : symbolSets) {
    // Sets skipped here get no canvas, ref or score. Both users of this walk must skip the same
    // ones, or their indices would drift apart.
    if (set.symbols.empty()) continue;
    if (set.imageIndex < 0 || static_cast<std::size_t>(set.imageIndex) >= plateImages.size())
      continue;
    const auto& plates = plateImages[static_cast<std::size_t>(set.imageIndex)];
    if (set.plateIndex < 0 || static_cast<std::size_t>(set.plateIndex) >= plates.size()) continue;
    visit(set, plates[static_cast<std::size_t>(set.plateIndex)]);
  }
}

cv::Mat greyOf(const cv::Mat& plate) {
  cv::Mat grey;
  cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

std::vector<cv::Mat> prepareSymbolImage(const std::vector<std::vector<cv::Mat>>& plateImages,
                                        const std::vector<SymbolSet>& symbolSets,
                                        std::vector<SymbolRef>& refs) {
  std::vector<cv::Mat> canvases;
  refs.clear();
  forEachSetPlate(plateImages, symbolSets, [&](const SymbolSet& set, const cv::Mat& plate) {
    const cv::Mat grey = greyOf(plate);
    for (std::size_t n = 0; n < set.symbols.size(); ++n) {
      const SymbolBox& s = set.symbols[n];
      canvases.push_back(makeSymbolCanvas(grey, s, set.lightSymbols));
      // Each ref is pushed together with its canvas, so equal positions belong together. `n` is
      // the symbol's index within its own set, not across sets.
      refs.push_back({set.imageIndex, set.plateIndex, static_cast<int32_t>(n), s.aspect, s.score});
    }
  });
  return canvases;
}

std::vector<SymbolBox> shiftedSymbolBoxes(const SymbolBox& symbol, cv::Size plateSize) {
  constexpr int32_t kShifts[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  std::vector<SymbolBox> boxes;
  for (const auto& shift : kShifts) {
    SymbolBox moved = symbol;
    moved.x += shift[0];
    moved.right += shift[0];
    moved.y += shift[1];
    moved.bottom += shift[1];
    // A shifted box that leaves the plate is dropped, not clipped, so the size never changes. A
    // symbol at x = 0 that is clear of the other edges yields three boxes instead of four.
    if (moved.x < 0 || moved.y < 0 || moved.right > plateSize.width ||
        moved.bottom > plateSize.height)
      continue;
    boxes.push_back(moved);
  }
  return boxes;
}

std::vector<float> scoreSymbol(std::vector<float> scores, const SymbolRef& ref) {
  if (scores.empty()) return scores;
  const std::size_t best =
      static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
  const char letter = best < sizeof(kAlphabet) - 1 ? kAlphabet[best] : '?';
  float combined = 0.0f;
  // A very narrow box is believed only for 'I' and '1'; for another letter the combined score
  // stays 0 and the symbol ends up with no scores.
  if (letter == 'I' || letter == '1' || !(static_cast<double>(ref.aspect) < 0.2))
    combined = ref.score * scores[best];
  // Only the best entry is weighted: detection 0.9 times reading 0.8 stores 0.72, and the others
  // stay as they were. A product of 0.04 falls below the limit and empties the list, which marks
  // the symbol as unread.
  scores[best] = combined;
  if (static_cast<double>(combined) < 0.05) scores.clear();
  return scores;
}

// ------------------------------------------------------------------------------------------

SymbolDetector::SymbolDetector(const std::string& modelPath, int32_t mode,
                               const EngineOptions& options)
    : model(modelPath, 1, mode, options), status(model.status == 0 ? 0 : 15) {}

std::vector<SymbolDetections> SymbolDetector::runSymbolModel(
    const std::vector<cv::Mat>& canvasList) {
  std::vector<SymbolDetections> out;
  // Nothing here resets the status, so after one failed step later calls return no detections.
  if (status != 0) return out;
  for (const cv::Mat& canvas : canvasList) {
    // Canvases run one at a time because their bands can differ in height, and the model is set to
    // each height before it gets the input.
    if (!model.useInputHeight(canvas.rows).ok() || !model.setInputs({canvas}).ok()) {
      status = 2;
    } else if (!model.infer().ok()) {
      status = 3;
    } else if (!model.readOutputs().ok()) {
      status = 4;
    }
    if (status != 0) break;  // the plates after a failed step keep empty sets
    out.push_back(splitSymbolDetections(model.outputs[0]));
  }
  return out;
}

std::vector<SymbolSet> SymbolDetector::detectSymbols(
    const std::vector<std::vector<cv::Mat>>& plateImages) {
  // These members hold the work of one call and are matched by index, so all four must start
  // empty.
  plates.clear();
  sets.clear();
  canvases.clear();
  offsets.clear();
  std::vector<std::pair<int32_t, int32_t>> origin;
  for (std::size_t i = 0; i < plateImages.size(); ++i)
    for (std::size_t p = 0; p < plateImages[i].size(); ++p) {
      plates.push_back(plateImages[i][p]);
      sets.emplace_back();
      origin.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(p));
    }
  if (plates.empty()) return {};
  if (status == 0) {
    const int32_t S = canvasSize();
    for (const cv::Mat& plate : plates) {
      int32_t offset = 0;
      const cv::Mat canvas = letterboxPlate(plate, S, offset);
      const CanvasBand band = symbolBand(offset, plate.rows, S, model.freeHeight);
      canvases.push_back(canvas.rowRange(band.top, band.top + band.height));
      // The offset is now counted from the band's first row: a plate at canvas row 130 in a band
      // starting at 128 gets 2.
      offsets.push_back(offset - band.top);
    }
    std::vector<SymbolDetections> found = runSymbolModel(canvases);
    // `found` is shorter than `sets` after a failed step. The remaining sets stay empty but still
    // receive their image and plate indices below.
    for (std::size_t k = 0; k < found.size(); ++k) {
      sets[k] = assembleSymbolSet(offsets[k], greyOf(plates[k]), std::move(found[k]));
    }
  }
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SymbolSet& set = sets[k];
    set.imageIndex = origin[k].first;
    set.plateIndex = origin[k].second;
    std::vector<SymbolMark> primary;
    for (const SymbolMark& m : set.marks) (m.primary ? primary : set.weakMarks).push_back(m);
    set.marks = std::move(primary);
  }
  return sets;
}

SymbolClassifier::SymbolClassifier(const std::string& modelPath, int32_t mode,
                                   const EngineOptions& options)
    : model(modelPath, mode, options), status(model.status == 0 ? 0 : 15) {}

ClassifiedSymbols SymbolClassifier::classifySymbols(
    const std::vector<std::vector<cv::Mat>>& plateImages,
    const std::vector<SymbolSet>& symbolSets) {
  ClassifiedSymbols out;
  if (status != 0) return out;
  std::vector<SymbolRef> refs;
  const std::vector<cv::Mat> canvasList = prepareSymbolImage(plateImages, symbolSets, refs);
  std::vector<std::vector<float>> scores;
  const bool classified = model.classify(canvasList, scores).ok();
  // This must come before scoreSymbol, because it averages the classifier's raw scores, while
  // scoreSymbol weights the best one and may empty the list.
  if (classified) readUnsureAgain(plateImages, symbolSets, scores);
  for (std::size_t k = 0; k < canvasList.size(); ++k) {
    if (classified)
      out.probabilities.push_back(scoreSymbol(std::move(scores[k]), refs[k]));
    else
      out.probabilities.emplace_back();  // kept aligned with the refs: an unread symbol
  }
  out.symbolRefs = std::move(refs);
  return out;
}

// Collects shifted canvases of all unsure symbols, classifies them in one call and replaces each
// symbol's scores with the mean over its readings.
void SymbolClassifier::readUnsureAgain(const std::vector<std::vector<cv::Mat>>& plateImages,
                                       const std::vector<SymbolSet>& symbolSets,
                                       std::vector<std::vector<float>>& scores) {
  std::vector<cv::Mat> canvases;
  std::vector<std::size_t> symbolOf;  // the index in `scores` of each canvas's symbol
  const auto unsure = [&scores](std::size_t index) {
    return index < scores.size() && !scores[index].empty() &&
           *std::max_element(scores[index].begin(), scores[index].end()) < kUnsureSymbolProbability;
  };
  std::size_t first = 0;  // the index in `scores` of the set's first symbol
  forEachSetPlate(plateImages, symbolSets, [&](const SymbolSet& set, const cv::Mat& plate) {
    const std::size_t end = first + set.symbols.size();
    cv::Mat grey;  // converted only for a plate with an unsure symbol: most have none
    for (std::size_t index = first; index < end; ++index) {
      if (!unsure(index)) continue;
      if (grey.empty()) grey = greyOf(plate);
      for (const SymbolBox& moved : shiftedSymbolBoxes(set.symbols[index - first], grey.size())) {
        canvases.push_back(makeSymbolCanvas(grey, moved, set.lightSymbols));
        symbolOf.push_back(index);
      }
    }
    // Moves on by the whole set even when no symbol was unsure; this keeps `index` in step with
    // the order in which prepareSymbolImage made the canvases.
    first = end;
  });
  if (canvases.empty()) return;
  std::vector<std::vector<float>> more;
  // If the extra reading fails, the scores have not been touched yet and the first readings stand.
  if (!model.classify(canvases, more).ok() || more.size() != canvases.size()) return;
  // Starts at 1 for the reading already in `scores`. A first value of 0.4 with shifted values 0.8,
  // 0.6, 0.7 and 0.5 sums to 3.0, and dividing by 5 gives 0.6.
  std::vector<int32_t> readings(scores.size(), 1);
  for (std::size_t c = 0; c < canvases.size(); ++c) {
    std::vector<float>& sum = scores[symbolOf[c]];
    if (more[c].size() != sum.size()) continue;
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += more[c][j];
    ++readings[symbolOf[c]];
  }
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (readings[i] > 1)
      for (float& p : scores[i]) p /= static_cast<float>(readings[i]);
}

}  // namespace zorvik

namespace zorvik {
// Moves flagged symbols to their own list and keeps the order within both. This renumbers
// set.symbols, so refs made before the call may point at the wrong symbol; a set left without
// symbols is skipped by the classifier.
void separateFlaggedSymbols(std::vector<SymbolSet>& sets) {
  for (SymbolSet& set : sets) {
    std::vector<SymbolBox> kept;
    for (const SymbolBox& s : set.symbols)
      (s.flagged != 0 ? set.flaggedSymbols : kept).push_back(s);
    set.symbols = std::move(kept);
  }
}
}  // namespace zorvik
