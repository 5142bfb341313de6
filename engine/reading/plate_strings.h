#pragma once
// Plate strings: groups the classified symbols by plate, spells the reading and its alternative
// from the class scores, matches the plate against the templates and composes the readings that
// the plate reports. The second readings of a plate (its box cut again) are in recut.h.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/exports/zorvik.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/symbols.h"

namespace zorvik {

// The score a symbol's best class must exceed to be read (detector score times class
// probability); below it the position reads "?". A tuning value.
inline constexpr float SymbolThreshold = 0.3f;

// What the assembly takes from the engine.
struct PlateReadingOptions {
  const PlateTemplates* templates = nullptr;
  std::vector<std::string> templateCountries;
  bool expandedResult = false;
  float symbolThreshold = SymbolThreshold;
};

// Gives `plate` the box and the score of the detection `detection`.
void placeAtDetection(PlateResult& plate, const PlateDetection& detection);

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

// Writes "[" before the block's first position and "]" after its last one (positions count the
// characters other than "*"; "]" follows a symbol, never a "*").
std::string insertBrackets(const std::string& text, const std::vector<int32_t>& positions,
                           std::size_t readingLength);

}  // namespace zorvik
