#pragma once
// Symbol detection and classification: the symbols detector finds the symbols, block boxes and
// marks on each rectified plate; the symbols are grouped into one or two lines; each symbol is
// drawn on a normalised 28 x 28 canvas and named by the classifier.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/networks/model_runner.h"

namespace zorvik {

// One detected symbol, plate-image pixels.
struct SymbolBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t right = 0;    // x + width
  int32_t bottom = 0;   // y + height
  float aspect = 0.0f;  // width / height of the detected box (before clipping)
  int32_t lineKey = 0;  // centre y of the symbol's line
  int32_t line = 0;     // 0 the upper (or only) line, 1 the lower line of a two-line plate
  int32_t reserved = 0;
  float score = 0.0f;
  int32_t flagged = 0;  // 1 for the detector's flagged-symbol class
};

// A box around a block of symbols (used by template matching as a block box).
struct LineBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float score = 0.0f;
};

// A plate feature found by the symbols detector (template matching's feature record).
struct SymbolMark {
  int32_t classid = 0;  // remapped class
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float score = 0.0f;
  bool primary = true;  // false for the weak mark class
};

struct SymbolSet {
  std::vector<SymbolBox> symbols;
  std::vector<LineBox> lineBoxes;
  int32_t lightSymbols = 0;  // 1 light symbols on a dark plate (selects the "inverted" templates)
  int32_t lineCount = 0;     // 1 or 2; 0 without symbols
  int32_t imageIndex = 0;
  int32_t plateIndex = 0;
  std::vector<SymbolBox> flaggedSymbols;
  std::vector<SymbolMark> marks;
  std::vector<SymbolMark> weakMarks;
};

struct SymbolRef {
  int32_t imageIndex = 0;
  int32_t plateIndex = 0;
  int32_t symbolIndex = 0;  // index in the set's symbols
  float aspect = 0.0f;
  float score = 0.0f;
};

struct ClassifiedSymbols {
  std::vector<SymbolRef> symbolRefs;
  // One entry per ref: the 37 class scores (alphabet order), empty for a rejected symbol.
  std::vector<std::vector<float>> probabilities;
};

// The detector's 14 classes remapped: 0 symbol, 1 block box, 3 flagged symbol, 4 weak mark,
// 2 and 5..13 features.
inline constexpr int32_t kSymbolClassRemap[14] = {0, 1, 10, 11, 12, 13, 2, 3, 4, 5, 6, 7, 8, 9};

// The boxes of one plate as the symbols detector gives them, canvas pixels.
struct SymbolDetections {
  std::vector<SymbolBox> symbols;
  std::vector<LineBox> lineBoxes;
  std::vector<SymbolMark> marks;
};

// Places a plate on the square S x S input canvas: pasted at x 0, centred vertically (offset
// (S - height) / 2, or -1 for a plate one row taller than S); a taller plate is cropped to rows
// -offset .. -offset + S. Black elsewhere.
cv::Mat letterboxPlate(const cv::Mat& plate, int32_t S, int32_t& offset);

// Rows of black canvas kept above and below the plate in the symbols detector's band. The shipped
// detector was trained on bands cut with this margin (tools/models/train_symbols.py --bands 16,
// plates.symbol_band): it must be the margin the detector was trained with. 16 keeps half a cell
// of the coarsest stride around the plate and still gives a one-line plate (48 to 64 rows, centred
// at row 80 to 88) a band of 96 rows instead of 224.
inline constexpr int32_t kSymbolBandMargin = 16;

// The rows of the canvas the symbols detector is run on: all S rows, or, for a detector whose
// input height is free, the plate's rows (offset .. offset + plateRows) widened by `margin` on
// each side within the canvas and rounded outward to multiples of the coarsest stride. The band
// keeps the canvas's grid of cells, so the network sees the plate where it would on the whole
// canvas; only black rows are left out. The whole canvas also when S is not a multiple of the
// coarsest stride or nothing of the plate lies on the canvas.
struct CanvasBand {
  int32_t top = 0;
  int32_t height = 0;
  bool operator==(const CanvasBand&) const = default;
};
CanvasBand symbolBand(int32_t offset, int32_t plateRows, int32_t S, bool freeHeight,
                      int32_t margin = kSymbolBandMargin);

// Sorts one plate's detections (canvas pixels, classes not yet remapped) into symbols, block
// boxes and marks.
SymbolDetections splitSymbolDetections(const std::vector<PlateDetection>& detections);

// Moves the boxes from canvas to plate pixels, clips them to the plate, orders and groups the
// symbols into lines and fills a set (imageIndex and plateIndex left 0).
SymbolSet assembleSymbolSet(int32_t offset, const cv::Mat& greyPlate, SymbolDetections detections);

// Orders the symbols (sorted by x) into lines, setting each symbol's lineKey; gives the count.
int32_t groupSymbolLines(std::vector<SymbolBox>& symbols);
// 1 when the symbols are lighter than the gaps between them, else 0.
int32_t isLightOnDark(const std::vector<SymbolBox>& symbols, const cv::Mat& grey);
// Share of a symbol box's width that a neighbour must cover for the two to be taken as one symbol
// found twice: neighbouring symbols of a plate touch or overlap by a few pixels, a second box
// around the same symbol covers half of it or more.
inline constexpr double kStrongOverlapShare = 0.4;
// Whether `neighbour` covers more than kStrongOverlapShare of `symbol`'s width.
bool overlapsStrongly(const SymbolBox& symbol, const SymbolBox& neighbour);
// Removes one of each pair of strongly overlapping neighbours on a one-line plate.
void removeOverlappingSymbols(std::vector<SymbolBox>& symbols);

// The 28 x 28 classifier canvas of one symbol of a grey plate.
cv::Mat makeSymbolCanvas(const cv::Mat& greyPlate, const SymbolBox& symbol, int32_t lightSymbols);
// A symbol the classifier reads at a best probability under this is read again from its box moved
// by one pixel left, right, up and down (shiftedSymbolBoxes), and takes the mean of the
// readings' probabilities: a camera frame's plate, 90-200 pixels wide and scaled up to the plate
// image, blurs its symbols over a few pixels, and where the box sits on them decides an unsure
// reading (on the real phone photos' camera frames, full reads 4 more of 246 and small 2). Most
// symbols read surely; a camera frame's small plates take about a tenth more time.
inline constexpr float kUnsureSymbolProbability = 0.5f;

// The boxes an unsure symbol is read again from: `symbol` moved by one pixel left, right, up and
// down, those that stay within a plate image of `plateSize`.
std::vector<SymbolBox> shiftedSymbolBoxes(const SymbolBox& symbol, cv::Size plateSize);

// The canvases of every symbol of every set, with their refs.
std::vector<cv::Mat> prepareSymbolImage(const std::vector<std::vector<cv::Mat>>& plateImages,
                                        const std::vector<SymbolSet>& symbolSets,
                                        std::vector<SymbolRef>& refs);

// Turns the classifier's scores for one symbol into its score list: the best class's score
// becomes detection score x probability (0 for a narrow symbol other than "I" and "1"); the list
// is emptied below 0.05.
std::vector<float> scoreSymbol(std::vector<float> scores, const SymbolRef& ref);

// The symbols detector holder (engine field symbolsHolder).
class SymbolDetector {
 public:
  SymbolDetector(const std::string& modelPath, int32_t mode, const EngineOptions& options = {});

  std::vector<cv::Mat> plates;
  std::vector<SymbolSet> sets;
  std::vector<cv::Mat> canvases;
  std::vector<int32_t> offsets;
  SymbolsDetectionModel model;
  int32_t status;  // 0, 15 model not loaded, 2/3/4 after a failed step (final)
  int32_t batchSize = 1;

  // One set per plate image (images in order, plates of each image in order). Plates the
  // network did not run for get an empty set.
  std::vector<SymbolSet> detectSymbols(const std::vector<std::vector<cv::Mat>>& plateImages);
  // The input size S of the square canvas.
  int32_t canvasSize() const { return model.inputHeight; }

 private:
  std::vector<SymbolDetections> runSymbolModel(const std::vector<cv::Mat>& canvasList);
};

// The symbol classifier holder (engine field classificationHolder).
class SymbolClassifier {
 public:
  SymbolClassifier(const std::string& modelPath, int32_t mode, const EngineOptions& options = {});

  ClassificationModel model;
  int32_t status;  // 0, or 15 when the model did not load; failed steps do not change it

  // The classes of every symbol of every set, in prepareSymbolImage's order; a symbol read
  // unsurely (kUnsureSymbolProbability) is read again from its shifted boxes.
  ClassifiedSymbols classifySymbols(const std::vector<std::vector<cv::Mat>>& plateImages,
                                    const std::vector<SymbolSet>& symbolSets);

 private:
  // Gives each symbol whose best probability in `scores` (one list per canvas of
  // prepareSymbolImage) is under kUnsureSymbolProbability the mean probabilities of its canvas
  // and those of its shifted boxes. A failed classification leaves `scores` as they are.
  void readUnsureAgain(const std::vector<std::vector<cv::Mat>>& plateImages,
                       const std::vector<SymbolSet>& symbolSets,
                       std::vector<std::vector<float>>& scores);
};

}  // namespace zorvik

namespace zorvik {
// Moves every flagged symbol of each set from `symbols` to the end of `flaggedSymbols`, keeping
// the order of both lists.
void separateFlaggedSymbols(std::vector<SymbolSet>& sets);
}  // namespace zorvik
