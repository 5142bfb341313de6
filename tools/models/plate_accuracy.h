#pragma once
// The accuracy benchmark's bookkeeping: labelled image sets (images plus a CSV of plate texts and
// optional boxes), the comparison of read texts with the labels, and the totals it prints.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace qoks::models {

// One labelled plate of an image; `text` may be empty (box only) and `box` empty (text only).
struct PlateLabel {
  std::string text;
  cv::Rect box;
  bool hasBox = false;
  std::string group;  // the optional "zone" column: exact reads are also counted per group
  // The box is narrower or lower than the engine's smallest plate (minPlateWidth, minPlateHeight):
  // the engine leaves it out by design, so its misread counts apart from the plates it can read.
  bool belowMinimumSize = false;
};

struct LabelledImage {
  std::string path;  // as written in the CSV, resolved against the CSV's folder when relative
  std::vector<PlateLabel> plates;
  // The optional "config" column: the data configuration that reads this image instead of the
  // benchmark's own (a k-fold measure reads each fold's photos with the networks of that fold),
  // resolved like `path`. Rows of one image name one configuration.
  std::string config;
};

// Reads a labels CSV. The header names the columns: "file" (required), "plate_text" or "text",
// "x", "y", "w", "h" together, "zone" and "config". Several rows with the same file give one image
// with several plates; images keep the order of their first row. Throws std::runtime_error with the
// line number on a malformed file.
std::vector<LabelledImage> readLabels(const std::string& csvPath);

// Whether comparableText writes the letter O as the digit 0.
enum class LetterO { kAsZero, kKept };

// The form in which read and expected texts are compared: markers ("*", "[", "]", "#") and blanks
// dropped, letters upper-case, Cyrillic letters that look like Latin ones (А В Е К М Н О Р С Т У Х)
// written as those, and the letter O as the digit 0 (the engine has one class for both, so only
// template matching tells them apart) unless `letterO` keeps it. Other characters stay as they are
// (UTF-8).
std::string comparableText(std::string_view utf8, LetterO letterO = LetterO::kAsZero);

// Characters (UTF-8 code points) of `expected` matched by `read`: its length minus the edit
// distance, never below 0.
int32_t matchedSymbols(std::string_view read, std::string_view expected);

double intersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

// One read plate of an image.
struct ReadPlate {
  cv::Rect box;
  std::string text;         // best reading, UTF-8
  float confidence = 1.0f;  // of the best reading
};

// How far the box found for a labelled plate falls short of the plate's ends, each a share of the
// labelled box's width (0 when the found box reaches that end or beyond).
struct BoxShortfall {
  double left = 0.0;
  double right = 0.0;
};
BoxShortfall boxShortfall(const cv::Rect& labelled, const cv::Rect& found);

// A found box whose end stops short of its plate's by more than this share of the plate's width
// cuts the outer symbol there (a plate's first letter or last region digit takes about a tenth of
// its width, and the rectifier's margin adds only 2 %).
inline constexpr double kBoxShortShare = 0.05;

// How much of the labelled plates the boxes found for them cover, each end apart (plates found at
// IoU >= 0.5 only).
struct BoxCoverage {
  int64_t plates = 0;
  double leftShortfallSum = 0.0;
  double rightShortfallSum = 0.0;
  int64_t shortLeft = 0;   // left end short by more than kBoxShortShare
  int64_t shortRight = 0;  // right end likewise
  int64_t whole = 0;       // neither end short by more than kBoxShortShare
};
void addCoverage(BoxCoverage& coverage, const BoxShortfall& shortfall);

// How a labelled plate was misread, by aligning the read text with the label (comparable forms,
// fewest edits). A plate can show several patterns at once.
struct MisreadPatterns {
  int64_t belowMinimumSize = 0;  // not read, its box smaller than the engine's smallest plate
  int64_t notFound = 0;          // no plate matched the label, or its reading is empty
  int64_t boxShortLeft = 0;      // found, its box short of the plate's left end (kBoxShortShare)
  int64_t boxShortRight = 0;     // found, its box short of the plate's right end
  int64_t leadingLetterDropped =
      0;                        // the label's first symbol, a letter, is missing from the reading
  int64_t regionDigitLost = 0;  // a digit of the label's last run of digits (the region) is missing
  int64_t otherSymbolMissing = 0;             // plates missing some other symbol
  int64_t confused = 0;                       // plates with a symbol read as another
  int64_t extraSymbol = 0;                    // plates with a symbol read where the label has none
  std::map<std::string, int64_t> confusions;  // "6>5": the label's 6 read as 5
};

// The edits that turn `expected` into `read` (comparable forms, UTF-8 code points): symbols of
// `expected` left out (their positions), symbols read as another (label, read) and symbols added.
struct TextEdits {
  std::vector<std::size_t> missing;
  std::vector<std::pair<std::string, std::string>> wrong;
  int32_t extra = 0;
};
TextEdits alignTexts(std::string_view read, std::string_view expected);

// Adds one misread (or unread, `found` false) plate to the patterns; an unread plate whose box is
// `belowMinimumSize` counts there instead of as not found. `shortfall` is that of the box found for
// it (when the label has a box).
void addMisread(MisreadPatterns& patterns, std::string_view read, std::string_view expected,
                bool found, bool belowMinimumSize = false, const BoxShortfall& shortfall = {});

// Marks the labelled boxes narrower than `minPlateWidth` or lower than `minPlateHeight`.
void markBelowMinimumSize(std::vector<LabelledImage>& images, int32_t minPlateWidth,
                          int32_t minPlateHeight);

struct AccuracyTotals {
  int64_t images = 0;
  int64_t platesFound = 0;     // plates the engine reported
  int64_t labelledPlates = 0;  // labels with a text
  int64_t exactReads = 0;      // labels with a text whose plate was read exactly
  int64_t letterOMixedUp = 0;  // of them, read with a digit 0 for a letter O or the other way round
  int64_t belowMinimumSize = 0;       // labels with a text whose box is below the smallest plate
  int64_t belowMinimumSizeExact = 0;  // of them, read exactly
  int64_t expectedSymbols = 0;        // symbols of all label texts
  int64_t matchedSymbols = 0;         // of them, read right
  int64_t boxLabels = 0;              // labels with a box
  int64_t truePositives = 0;          // labelled boxes found at IoU >= 0.5
  int64_t falsePositives = 0;  // reported plates matching no labelled box (images with boxes)
  double totalMs = 0.0;        // wall time
  double maxMs = 0.0;
  double totalCpuMs = 0.0;  // processor time of the process (the work itself on a busy machine)
  std::map<std::string, std::pair<int64_t, int64_t>> byGroup;  // exact reads / labelled plates
  MisreadPatterns misreads;  // of the labels with a text not read exactly
  BoxCoverage coverage;      // of the labelled boxes found
  // Confidence against the camera's minimum: a camera sends a reading only at `minConfidence` or
  // more (set before the first image; the camera's default unless told otherwise), so an exact read
  // under it is lost and a wrong read at or over it is sent.
  float minConfidence = 0.5f;
  int64_t exactUnderMinimum = 0;  // exact reads whose confidence is under minConfidence
  int64_t wrongReads = 0;         // labels with a text read, but not exactly (empty readings aside)
  int64_t wrongAtMinimum = 0;     // of them, read with minConfidence or more
};

// A found box holds a labelled one when it covers at least kHeldBoxShare of it and is at most
// kHeldBoxMaxArea times as large (a box round the plate, not round the vehicle): some labels are
// drawn tight round the plate's symbols, so a box round the whole plate meets them at an IoU
// under 0.5 (0.39 for a label a third the plate's height).
inline constexpr double kHeldBoxShare = 0.8;
inline constexpr double kHeldBoxMaxArea = 4.0;
// The share of `labelled` that `found` covers when `found` holds it, else 0.
double heldShare(const cv::Rect& labelled, const cv::Rect& found);

// Adds one image: labels with a box are matched to read plates greedily by IoU >= 0.5 (best first),
// which the detection figures count; a label left over then takes (in the labels' order) the unused
// plate that holds its box best (heldShare), for its reading only. Labels without a box take the
// read plate of the best text match. Labels with a group also count per group.
void addImage(AccuracyTotals& totals, const std::vector<PlateLabel>& labels,
              const std::vector<ReadPlate>& read, double milliseconds,
              double cpuMilliseconds = 0.0);

// The report printed by the benchmark.
std::string formatTotals(const AccuracyTotals& totals);

}  // namespace qoks::models
