#pragma once
// Template matching: for one read plate, finds the templates of the allowed zones that fit its
// symbols, scores how well the symbols' heights and spacing fit each, corrects the reading where a
// template forbids a symbol, and names the zone.
//
// Naming: the symbol stage's line boxes are the block boxes here, its marks the feature records,
// and its lightSymbols flag the inverted flag (1 selects a zone's "inverted" template lists).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/reading/plate_templates.h"
#include "engine/reading/symbols.h"

namespace zorvik {

struct TemplateCandidate {
  float score = 0.0f;
  int32_t optionalUsed[2] = {0, 0};  // per line: the optional positions are taken as present
  int32_t templateIndex = 0;         // in the zone's template list
  bool leftSign = false;             // the first symbol is taken for the template's left sign
  int32_t zoneIndex = 0;
  // Wide gaps between symbols that the template puts in one run of letters or of digits
  // (wideGapsInRuns); counted only when templates of several zones are tried for the plate.
  int32_t wideGapsInRuns = 0;
  // Height steps between neighbouring symbols of one such run (heightStepsInRuns); counted as the
  // wide gaps are.
  int32_t heightStepsInRuns = 0;
  // The plate's first symbol stands a height step below the one after it where the template gives
  // the two one height class (firstSymbolStepsDown); found as the wide gaps are.
  bool firstSymbolStep = false;
};

struct TemplateChoice {
  int32_t penalty = 0;             // corrections and fixed-character mismatches (0 or 1)
  std::vector<int32_t> positions;  // places in plateText of the template's marked block
  int32_t ambiguity = 0;           // number of "?" in plateText
  float value = 0.0f;              // the candidate's score less its corrections' costs
  std::string templateName;
  std::string plateText;
};

// Each function given countries writes a country the set has no zone for to the set's logger and
// goes on with the others.

// (zone index, template) pairs to try for the countries, in order; `lines` 1 or 2.
std::vector<std::pair<int32_t, PlateTemplateRule>> getNameTemplates(
    const PlateTemplates& templates, const std::vector<std::string>& countries, int32_t lines,
    int32_t inverted);

// The scored templates that fit the symbols (only the symbols that were read, in reading order).
// For a two-line plate whose symbols change line, `splitIndex` receives the first symbol of line 1.
std::vector<TemplateCandidate> matchTemplate(const PlateTemplates& templates,
                                             const std::vector<SymbolBox>& symbols,
                                             const std::vector<LineBox>& blockBoxes,
                                             const std::vector<SymbolMark>& features,
                                             const std::vector<std::string>& countries,
                                             int32_t lines, int32_t inverted, int32_t& splitIndex);

// How well the symbols fit one template: a score from 1000 down, and the optional positions used.
// A template whose heights do not cover its places is written to `logger`.
float getSimilarity(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                    const std::vector<LineBox>& blockBoxes, int32_t maxHeight,
                    int32_t secondLineCount, int32_t optionalUsed[2], Logger& logger);

int32_t maxSymbolHeight(const std::vector<SymbolBox>& symbols);

// How many wide gaps (over kWideGapShare of the tallest symbol's height) between neighbouring
// symbols of a one-line plate fall inside one run of the template: two letter places or two digit
// places with no block marker between them. Plates print their groups apart (a letter series, a
// number, a region) and the symbols of one group close together, so such a gap says the template
// groups the symbols otherwise than the plate does. `optionalUsed` and `leftSign` as in
// getSimilarity (a left sign's gap to the text is not counted). Two-line templates count none.
int32_t wideGapsInRuns(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                       bool optionalUsed, bool leftSign);

// How many neighbouring symbols of one run of the template (as wideGapsInRuns, and of one height
// class in the template) differ in height by more than kHeightStepShare of the tallest symbol's
// height: the template puts symbols of the plate's different groups (a Kazakh plate's shorter
// letters beside its digits) in one run.
int32_t heightStepsInRuns(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                          bool optionalUsed, bool leftSign);

// Whether the first symbol of a one-line plate, where the template's first two places are of one
// height class (no block marker between them), stands shorter than the symbol after it by more
// than kHeightStepShare of the tallest symbol's height: a Russian plate's first letter (about 0.76
// of its digits' height) read through a template of one height, as an old Kyrgyz or Kazakh plate
// prints its letters and digits, or a Kyrgyz transit plate's small region digits through a
// template of one height. `leftSign` as in getSimilarity.
bool firstSymbolStepsDown(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                          bool leftSign);

// The best candidate's reading: each candidate's reading of the text (corrections where its
// alphabet or place kind forbids a symbol), valued by its score less the corrections' costs.
// Between zones the symbols' grouping decides too (wideGapsInRuns): a candidate with a wide gap
// inside one of its runs is refused when it also corrects a symbol, and costs a little less than a
// correction otherwise; one with a height step inside a run (heightStepsInRuns) is refused when it
// also corrects; one whose first symbol stands below the one after it against the template's
// one height for them (firstSymbolStepsDown) is refused. A plate of a zone without a template for
// it (an old six-symbol Kazakh plate, a Russian plate whose region was cut off) is then not forced
// into another zone's template, whichever zone is listed first.
TemplateChoice selectTemplate(const PlateTemplates& templates,
                              const std::vector<TemplateCandidate>& candidates,
                              const std::string& readingText, const std::string& alternativeText);

// Whether `text`, the symbols read from a one-line plate, reads one of the countries' one-line
// templates as read (no symbol corrected, every fixed character in place) with one letter of the
// template's alphabet before it: the reading of a plate whose leading letter was cut off.
bool fitsWithLeadingLetter(const PlateTemplates& templates,
                           const std::vector<std::string>& countries, const std::string& text);

// Whether `text`, the symbols read from a one-line plate, reads one of the countries' one-line
// templates that end with a region block of digits as read with the block's mandatory digits after
// it: the reading of a plate whose region was cut off. With `partRead`, also with only the last of
// them after it, the first read already (the 1 of a Kazakh region 10 whose 0 was cut off).
bool fitsWithRegionAfter(const PlateTemplates& templates, const std::vector<std::string>& countries,
                         const std::string& text, bool partRead = false);

// The first country whose tree lists the template for the plate's lines and colouring, or "".
std::string getCountryForTemplate(const PlateTemplates& templates,
                                  const std::vector<std::string>& countries,
                                  const std::string& templateName, int32_t lines, int32_t inverted);

// The text with "*" inserted before `position` when `expanded` is set and position is not -1.
std::string insertMarker(const std::string& text, bool expanded, int32_t position);

}  // namespace zorvik
