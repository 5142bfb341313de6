#pragma once
// Plate strings: groups the classified symbols by plate, spells the reading and its alternative
// from the class scores, matches the plate against the templates and composes the readings that
// the plate reports.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/plate_templates.h"
#include "engine/symbols.h"
#include "engine/zorvik.h"

namespace zorvik {

// What the assembly takes from the engine.
struct PlateReadingOptions {
  const PlateTemplates* templates = nullptr;
  std::vector<std::string> templateCountries;
  bool expandedResult = false;
  float symbolThreshold = 0.3f;  // a symbol's best score must exceed it to be read, else "?"
};

// Per image, one PlateResult per plate detection; entry k holds the plate read from the image's
// k-th rectified plate (entries nothing was read for have no readings).
std::vector<std::vector<PlateResult>> assemblePlateStrings(
    const PlateReadingOptions& options,
    const std::vector<std::vector<PlateDetection>>& plateDetections,
    const std::vector<SymbolRef>& symbolRefs, const std::vector<std::vector<float>>& probabilities,
    const std::vector<SymbolSet>& symbolSets,
    const std::vector<std::vector<int32_t>>& detectionIndexes);

// The readings of one plate. `plateSymbols` are the indexes of the plate's refs with scores,
// `plateRanks` their classes by falling score; readingText and alternativeText hold one letter
// per entry of plateSymbols.
PlateResult matchPlateTemplates(const PlateReadingOptions& options, std::size_t firstSymbol,
                                const std::string& readingText, const std::string& alternativeText,
                                const std::vector<SymbolRef>& symbolRefs,
                                const std::vector<std::vector<float>>& probabilities,
                                const std::vector<std::size_t>& plateSymbols,
                                const std::vector<std::vector<int32_t>>& plateRanks,
                                const std::vector<SymbolSet>& symbolSets);

// Whether a plate's first reading is a template's with every place known (not "none", no "?").
bool readsWholly(const PlateResult& plate);

// The plates to read a second time from the straight cut of their box: a copy of `plateDetections`
// in which every plate detection whose entry of `plates` reads wholly (and every detection of
// another class) is given the class kNotReadAgain, which rectification passes over. Empty when no
// plate is left to read again.
inline constexpr int32_t kNotReadAgain = -1;
std::vector<std::vector<PlateDetection>> platesToReadAgain(
    const std::vector<std::vector<PlateDetection>>& plateDetections,
    const std::vector<std::vector<PlateResult>>& plates);

// Replaces the entry of `plates` of each detection read again (class 0 in `again`) by its second
// reading from `second` when `better(first, second)` says so; every other entry stays as it was.
// Returns the places of the entries replaced.
struct PlateIndex {
  std::size_t image = 0;
  std::size_t plate = 0;
};
using ReadingPreference = std::function<bool(const PlateResult& first, const PlateResult& second)>;
std::vector<PlateIndex> takeBetterReadings(const std::vector<std::vector<PlateDetection>>& again,
                                           const std::vector<std::vector<PlateResult>>& second,
                                           std::vector<std::vector<PlateResult>>& plates,
                                           const ReadingPreference& better);

// takeBetterReadings taking each second reading that reads wholly.
std::vector<PlateIndex> takeWholeReadings(const std::vector<std::vector<PlateDetection>>& again,
                                          const std::vector<std::vector<PlateResult>>& second,
                                          std::vector<std::vector<PlateResult>>& plates);

// Writes "[" before the block's first position and "]" after its last one (positions count the
// characters other than "*"; "]" follows a symbol, never a "*").
std::string insertBrackets(const std::string& text, const std::vector<int32_t>& positions,
                           std::size_t readingLength);

}  // namespace zorvik
