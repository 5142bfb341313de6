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

#include "engine/plate_templates.h"
#include "engine/symbols.h"

namespace zorvik {

struct TemplateCandidate {
  float score = 0.0f;
  int32_t optionalUsed[2] = {0, 0};  // per line: the optional positions are taken as present
  int32_t templateIndex = 0;         // in the zone's template list
  int32_t zoneIndex = 0;
};

struct TemplateChoice {
  int32_t penalty = 0;             // corrections and fixed-character mismatches (0 or 1)
  std::vector<int32_t> positions;  // places in plateText of the template's marked block
  int32_t ambiguity = 0;           // number of "?" in plateText
  std::string templateName;
  std::string plateText;
};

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
float getSimilarity(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                    const std::vector<LineBox>& blockBoxes, int32_t maxHeight,
                    int32_t secondLineCount, int32_t optionalUsed[2]);

int32_t maxSymbolHeight(const std::vector<SymbolBox>& symbols);

TemplateChoice selectTemplate(const PlateTemplates& templates,
                              const std::vector<TemplateCandidate>& candidates,
                              const std::string& readingText, const std::string& alternativeText);

// The first country whose tree lists the template for the plate's lines and colouring, or "".
std::string getCountryForTemplate(const PlateTemplates& templates,
                                  const std::vector<std::string>& countries,
                                  const std::string& templateName, int32_t lines, int32_t inverted);

// The text with "*" inserted before `position` when `expanded` is set and position is not -1.
std::string insertMarker(const std::string& text, bool expanded, int32_t position);

}  // namespace zorvik
