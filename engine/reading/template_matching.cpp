#include "engine/reading/template_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/tracker/logger.h"

namespace zorvik {

namespace {

// The matcher's scoring: design values given with the matcher and not retuned since. The plate
// templates' heights and gap widths are written for this scoring, and the template-matching
// tests pin the choices it makes: change one only together with the accuracy benchmark
// (tools/models).
//
// A candidate starts from this score and loses points for every deviation from its template.
constexpr float kStartScore = 1000.0f;
// A block symbol lies in the block box when the box covers this share of its width.
constexpr double kBlockOverlapShare = 0.7;
// Bonus for a template whose marked block lies inside the plate's one block box.
constexpr float kBlockBonus = 20.0f;
// Height deviations (in the template's height units) up to this much count as none.
constexpr float kHeightTolerance = 0.01f;
// Cost per unit of the summed height deviation and of the variance of the gap ratios.
constexpr float kHeightDeviationWeight = 100.0f;
constexpr float kGapVarianceWeight = 10.0f;
// A left sign that takes the place of the first symbol costs as much as one unit of height
// deviation.
constexpr float kLeftSignDeviation = 1.0f;
// Reading the text against the chosen template: each corrected symbol and each mismatch of a
// fixed character cost this much of the candidate's score; a reading that needs more than one
// of them together, or more than kMaxCorrections corrections, is refused (value kRefused).
constexpr float kCorrectionCost = 25.0f;
constexpr float kMismatchCost = 50.0f;
constexpr int32_t kMaxCorrections = 5;
constexpr int32_t kMaxPenalties = 1;
constexpr float kRefused = -1.0f;
// A gap between neighbouring symbols wider than this share of the tallest symbol's height parts
// two groups of the plate. Within a group the real plates measured leave under 0.3 (Russian phone
// photos: 0.26 at most; Kazakh crops: 0.21), between the groups of the old six- and seven-symbol
// Kazakh plates 0.41-0.83; the Russian region block stands 0.2-0.48 from the series, at a marker.
constexpr double kWideGapShare = 0.4;
// In the choice between zones, each wide gap inside a template's run costs a little less than a
// corrected symbol: it decides between templates that read the symbols with as many corrections.
constexpr float kWideGapInRunCost = 20.0f;
// Neighbouring symbols of one run whose heights differ by more than this share of the tallest
// symbol's height stand in different groups of the plate: the Kazakh plates print their letters
// shorter than the digits around them (steps of 0.15-0.23 where the Russian template's digit run
// meets a letter), the Russian plates' symbols of one group stand within 0.24 of each other (the
// region digits of small camera frames; 99 % under 0.14). A step alone is not decisive (it costs
// nothing), but a template that has one and also corrects a symbol is refused between zones. The
// same share tells a plate's first symbol standing below the next (firstSymbolStepsDown): a Russian
// first letter stands about 0.76 of its digits' height.
constexpr double kHeightStepShare = 0.14;

int32_t findZone(const PlateTemplates& templates, const std::string& country) {
  for (std::size_t z = 0; z < templates.zones.size(); ++z)
    if (templates.zones[z] == country) return static_cast<int32_t>(z);
  return -1;
}

// The zone tree's template names for the plate's lines (1 or 2) and colouring.
const std::vector<std::string>* treeList(const PlateTemplates& templates, int32_t zone,
                                         int32_t lines, int32_t inverted) {
  if (lines != 1 && lines != 2) return nullptr;
  if (zone < 0 || static_cast<std::size_t>(zone) >= templates.zoneTrees.size()) return nullptr;
  const ZoneTree& tree = templates.zoneTrees[static_cast<std::size_t>(zone)];
  return inverted == 1 ? &tree.inverted[lines - 1] : &tree.base[lines - 1];
}

bool contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNonZeroDigit(char c) { return c >= '1' && c <= '9'; }
bool isMarker(char c) { return c == '|' || c == ']'; }

// Whether each symbol of the block overlaps the block box by at least kBlockOverlapShare of its
// width.
bool blockFits(const std::vector<SymbolBox>& symbols, const std::vector<int32_t>& block,
               const LineBox& box) {
  if (block.empty()) return false;
  for (int32_t index : block) {
    const SymbolBox& s = symbols[static_cast<std::size_t>(index)];
    const int32_t ox = std::min(s.right, box.x + box.width) - std::max(s.x, box.x);
    const int32_t oy = std::min(s.bottom, box.y + box.height) - std::max(s.y, box.y);
    const int32_t overlap = ox > 0 && oy > 0 ? ox : 0;
    if (!(overlap >= kBlockOverlapShare * s.width)) return false;
  }
  return true;
}

// Calls visit(zone, rule) for each template of `lines` lines the countries' trees list, in order
// (as getNameTemplates gives them), without copying the templates.
template <typename Visit>
void forEachNameTemplate(const PlateTemplates& templates, const std::vector<std::string>& countries,
                         int32_t lines, int32_t inverted, Visit visit) {
  for (const std::string& country : countries) {
    const int32_t zone = findZone(templates, country);
    if (zone < 0) {
      logLine(*templates.logger, "[ZORVIK] Warning. getNameTemplates get wrong name for countries");
      continue;
    }
    const std::vector<std::string>* names = treeList(templates, zone, lines, inverted);
    if (!names || static_cast<std::size_t>(zone) >= templates.zoneTemplates.size()) continue;
    const auto& zoneList = templates.zoneTemplates[static_cast<std::size_t>(zone)];
    for (const std::string& name : *names) {
      const auto it = std::find_if(zoneList.begin(), zoneList.end(),
                                   [&](const PlateTemplateRule& r) { return r.name == name; });
      if (it != zoneList.end() && it->lines == lines) visit(zone, *it);
    }
  }
}

}  // namespace

std::vector<std::pair<int32_t, PlateTemplateRule>> getNameTemplates(
    const PlateTemplates& templates, const std::vector<std::string>& countries, int32_t lines,
    int32_t inverted) {
  std::vector<std::pair<int32_t, PlateTemplateRule>> pairs;
  forEachNameTemplate(
      templates, countries, lines, inverted,
      [&](int32_t zone, const PlateTemplateRule& rule) { pairs.emplace_back(zone, rule); });
  return pairs;
}

int32_t maxSymbolHeight(const std::vector<SymbolBox>& symbols) {
  int32_t h = 0;
  for (const SymbolBox& s : symbols) h = std::max(h, s.height);
  return h;
}

namespace {

// Calls visit(left, right) for each pair of neighbouring symbols of a one-line plate that the
// template puts in one run: two letter places or two digit places with no block marker between
// them (and of one height class in the template, with `sameHeightClass`). `optionalUsed` and
// `leftSign` as in getSimilarity (a left sign's neighbour is not visited).
template <typename Visit>
void forEachRunNeighbour(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                         bool optionalUsed, bool leftSign, bool sameHeightClass, Visit visit) {
  if (rule.lines != 1 || rule.lineStructs.empty() || symbols.size() < 2) return;
  const std::string& piece = rule.lineStructs[0];
  const std::string& heights = rule.lineHeights.empty() ? piece : rule.lineHeights[0];
  std::size_t s = leftSign ? 1 : 0;
  char previousKind = 0;     // 'A' or '0' of the previous place, 0 before the first
  char previousHeight = 0;   // its height class
  bool markerSince = false;  // a block marker lies between the previous place and this one
  for (std::size_t q = 0; q < piece.size() && s < symbols.size(); ++q) {
    const char c = piece[q];
    if (isMarker(c)) {
      markerSince = true;
      continue;
    }
    if (!(c == 'A' || c == '0' || (c == '1' && optionalUsed))) continue;
    const char kind = c == 'A' ? 'A' : '0';
    const char height = q < heights.size() ? heights[q] : 0;
    if (s > 0 && previousKind == kind && (!sameHeightClass || previousHeight == height) &&
        !markerSince && symbols[s - 1].line == symbols[s].line)
      visit(symbols[s - 1], symbols[s]);
    previousKind = kind;
    previousHeight = height;
    markerSince = false;
    ++s;
  }
}

}  // namespace

int32_t wideGapsInRuns(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                       bool optionalUsed, bool leftSign) {
  const double wide = kWideGapShare * maxSymbolHeight(symbols);
  int32_t count = 0;
  forEachRunNeighbour(rule, symbols, optionalUsed, leftSign, false,
                      [&](const SymbolBox& left, const SymbolBox& right) {
                        if (right.x - left.right > wide) ++count;
                      });
  return count;
}

int32_t heightStepsInRuns(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                          bool optionalUsed, bool leftSign) {
  const double step = kHeightStepShare * maxSymbolHeight(symbols);
  int32_t count = 0;
  forEachRunNeighbour(rule, symbols, optionalUsed, leftSign, true,
                      [&](const SymbolBox& left, const SymbolBox& right) {
                        if (std::abs(right.height - left.height) > step) ++count;
                      });
  return count;
}

bool firstSymbolStepsDown(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                          bool leftSign) {
  const std::size_t first = leftSign ? 1 : 0;
  if (rule.lines != 1 || rule.lineStructs.empty() || symbols.size() < first + 2) return false;
  const std::string& piece = rule.lineStructs[0];
  const std::string& heights = rule.lineHeights.empty() ? piece : rule.lineHeights[0];
  const auto place = [](char c) { return c == 'A' || c == '0'; };
  if (piece.size() < 2 || !place(piece[0]) || !place(piece[1])) return false;
  if (heights.size() < 2 || heights[0] != heights[1]) return false;
  const SymbolBox& head = symbols[first];
  const SymbolBox& next = symbols[first + 1];
  return head.line == next.line &&
         next.height - head.height > kHeightStepShare * maxSymbolHeight(symbols);
}

// The symbol counter of each line: line 0 starts at the plate's first symbol (the one after the
// sign when a left sign is in use), line 1 of a two-line template at the split index. Block
// indexes are taken as the template's own positions, the same for every candidate.
float getSimilarity(const PlateTemplateRule& rule, const std::vector<SymbolBox>& symbols,
                    const std::vector<LineBox>& blockBoxes, int32_t maxHeight,
                    int32_t secondLineCount, int32_t optionalUsed[2], Logger& logger) {
  float score = kStartScore;
  optionalUsed[0] = optionalUsed[1] = 0;
  const int32_t L = std::min(rule.lines, 2);
  const int32_t n = static_cast<int32_t>(symbols.size());
  if (L < 1) return score;
  for (int32_t e = 0; e < L; ++e) {
    const std::size_t le = static_cast<std::size_t>(e);
    if (le >= rule.lineStructs.size() || le >= rule.lineSymbolCounts.size() ||
        le >= rule.lineOptionalCounts.size() || le >= rule.lineHeights.size())
      break;
    const int32_t count = rule.lineSymbolCounts[le];
    const int32_t optional = rule.lineOptionalCounts[le];
    bool leftSign = false;
    if (rule.lines == 1) {
      if (n >= count && n == count + optional) optionalUsed[e] = 1;
      if (rule.type_left_sign == 1 && n >= count && n == count + optional + 1) {
        optionalUsed[e] = 1;
        leftSign = true;
      }
    } else {
      const int32_t k = e == 0 ? n - secondLineCount : secondLineCount;
      if (count < k && count + optional == k) optionalUsed[e] = 1;
    }

    const std::string& piece = rule.lineStructs[le];
    const std::string& heightText = rule.lineHeights[le];
    const std::string* widthText = le < rule.lineWidthSizes.size() && !rule.widthsizes.empty()
                                       ? &rule.lineWidthSizes[le]
                                       : nullptr;
    float D = leftSign ? kLeftSignDeviation : 0.0f;
    std::vector<float> ratios;
    int32_t c = 0;
    int32_t P = -1;
    int32_t s = e == 0 ? (leftSign ? 1 : 0) : n - secondLineCount;
    for (std::size_t q = 0; q < piece.size() && s < n && s >= 0; ++q) {
      const char ch = piece[q];
      if (!(ch == 'A' || ch == '0' || (ch == '1' && optionalUsed[e] == 1))) continue;
      const int heightClass = q < heightText.size() ? heightText[q] - '1' : -1;
      if (heightClass < 0 || static_cast<std::size_t>(heightClass) >= rule.heights.size()) {
        logLine(logger, "[ZORVIK] Warning. getSimilarity wrong height value:", heightClass);
        break;
      }
      const SymbolBox& sym = symbols[static_cast<std::size_t>(s)];
      const float deviation = std::fabs(static_cast<float>(sym.height) * rule.maxHeight /
                                            static_cast<float>(maxHeight) -
                                        rule.heights[static_cast<std::size_t>(heightClass)]);
      if (deviation > kHeightTolerance) D += deviation;
      if (widthText && P >= 0 && c > 0 && s >= 1 && q < widthText->size()) {
        const int digit = (*widthText)[q] - '0';
        if (digit >= 1 && static_cast<std::size_t>(digit) <= rule.widthsizes.size())
          ratios.push_back(
              static_cast<float>(sym.x - symbols[static_cast<std::size_t>(s) - 1].right) /
              rule.widthsizes[static_cast<std::size_t>(digit) - 1]);
      }
      ++c;
      ++s;
      P = static_cast<int32_t>(q);
    }

    // Block bonus: the symbols of the template's marked block lie inside the one block box.
    if (blockBoxes.size() == 1) {
      const std::size_t m = piece.find_first_of("|]");
      if (m != std::string::npos) {
        const int32_t star = piece.substr(0, m).find('*') != std::string::npos ? 1 : 0;
        std::vector<int32_t> block;
        const int32_t mi = static_cast<int32_t>(m);
        if (piece[m] == '|' && m + 1 < piece.size()) {
          for (int32_t i = 0; i < static_cast<int32_t>(piece.size() - m - 1); ++i) {
            const int32_t index = mi - star + i;
            if (index >= n) break;
            if (index >= 0) block.push_back(index);
          }
        } else if (piece[m] == ']' && m >= 1) {
          for (int32_t pos = mi - 1, index = mi - 1 - star;
               pos >= 0 && piece[static_cast<std::size_t>(pos)] != '*'; --pos, --index) {
            if (index >= n || index < 0) break;
            block.push_back(index);
          }
        }
        if (blockFits(symbols, block, blockBoxes[0])) score += kBlockBonus;
      }
    }

    float V = 0.0f;
    if (!ratios.empty()) {
      float mean = 0.0f;
      for (float r : ratios) mean += r;
      mean /= static_cast<float>(ratios.size());
      for (float r : ratios) V += (r - mean) * (r - mean);
      V /= static_cast<float>(ratios.size());
    }
    score -= kGapVarianceWeight * V + kHeightDeviationWeight * D;
  }
  return score;
}

std::vector<TemplateCandidate> matchTemplate(const PlateTemplates& templates,
                                             const std::vector<SymbolBox>& symbols,
                                             const std::vector<LineBox>& blockBoxes,
                                             const std::vector<SymbolMark>& features,
                                             const std::vector<std::string>& countries,
                                             int32_t lines, int32_t inverted, int32_t& splitIndex) {
  std::vector<TemplateCandidate> candidates;
  if (symbols.empty()) return candidates;

  // Feature filter: only the zones that carry one of the plate's features.
  std::vector<std::string> kept;
  if (templates.usefeatures == 1 && !features.empty()) {
    for (const std::string& country : countries) {
      const int32_t zone = findZone(templates, country);
      if (zone < 0 || static_cast<std::size_t>(zone) >= templates.zoneFeatures.size()) continue;
      bool match = false;
      for (int32_t entry : templates.zoneFeatures[static_cast<std::size_t>(zone)]) {
        if (entry < 0 || static_cast<std::size_t>(entry) >= templates.featureTable.size()) continue;
        const int32_t cls = templates.featureTable[static_cast<std::size_t>(entry)].second;
        for (const SymbolMark& f : features) match = match || f.classid == cls;
      }
      if (match) kept.push_back(country);
    }
  } else {
    kept = countries;
  }
  const auto pairs = getNameTemplates(templates, kept, lines, inverted);
  // Whether templates of several zones compete for the plate.
  bool zonesCompete = false;
  for (const auto& pair : pairs) zonesCompete = zonesCompete || pair.first != pairs.front().first;

  const int32_t n = static_cast<int32_t>(symbols.size());
  int32_t split = 0;
  int32_t second = 0;
  if (lines == 2) {
    for (int32_t i = 1; i < n; ++i) {
      if (symbols[static_cast<std::size_t>(i)].line !=
          symbols[static_cast<std::size_t>(i) - 1].line) {
        split = i;
        second = n - i;
        splitIndex = i;
        break;
      }
    }
  }
  if (pairs.empty()) return candidates;

  const int32_t h = maxSymbolHeight(symbols);
  for (const auto& pair : pairs) {
    const int32_t zone = pair.first;
    const PlateTemplateRule& rule = pair.second;
    if (rule.lineSymbolCounts.size() < static_cast<std::size_t>(lines) ||
        rule.lineOptionalCounts.size() < static_cast<std::size_t>(lines))
      continue;
    const int32_t c0 = rule.lineSymbolCounts[0], o0 = rule.lineOptionalCounts[0];
    bool fits = false;
    if (lines == 1) {
      fits = c0 <= n && n <= c0 + o0 + (rule.type_left_sign == 1 ? 1 : 0);
    } else {
      const int32_t c1 = rule.lineSymbolCounts[1], o1 = rule.lineOptionalCounts[1];
      fits = (split == c0 || split == c0 + o0) && (second == c1 || second == c1 + o1);
    }
    if (!fits || h <= 0) continue;
    TemplateCandidate candidate;
    candidate.leftSign = lines == 1 && rule.type_left_sign == 1 && n == c0 + o0 + 1;
    candidate.score = getSimilarity(rule, symbols, blockBoxes, h, lines == 1 ? 0 : second,
                                    candidate.optionalUsed, *templates.logger);
    if (lines == 1 && zonesCompete) {
      candidate.wideGapsInRuns =
          wideGapsInRuns(rule, symbols, candidate.optionalUsed[0] == 1, candidate.leftSign);
      candidate.heightStepsInRuns =
          heightStepsInRuns(rule, symbols, candidate.optionalUsed[0] == 1, candidate.leftSign);
      candidate.firstSymbolStep = firstSymbolStepsDown(rule, symbols, candidate.leftSign);
    }
    const auto& zoneList = templates.zoneTemplates[static_cast<std::size_t>(zone)];
    const auto it =
        std::find_if(zoneList.begin(), zoneList.end(),
                     [&name = rule.name](const PlateTemplateRule& r) { return r.name == name; });
    candidate.templateIndex = static_cast<int32_t>(it - zoneList.begin());
    candidate.zoneIndex = zone;
    candidates.push_back(candidate);
  }
  return candidates;
}

namespace {

// The candidate's template, or nullptr when its zone or template index is out of range.
const PlateTemplateRule* candidateRule(const PlateTemplates& templates,
                                       const TemplateCandidate& cand) {
  if (cand.zoneIndex < 0 ||
      static_cast<std::size_t>(cand.zoneIndex) >= templates.zoneTemplates.size())
    return nullptr;
  const auto& zoneList = templates.zoneTemplates[static_cast<std::size_t>(cand.zoneIndex)];
  if (cand.templateIndex < 0 || static_cast<std::size_t>(cand.templateIndex) >= zoneList.size())
    return nullptr;
  return &zoneList[static_cast<std::size_t>(cand.templateIndex)];
}

// The text read through one template: a character per place the template fills, and how many
// symbols it corrected and how many fixed characters the reading missed.
struct TemplateReading {
  std::string text;
  int32_t corrections = 0;
  int32_t mismatches = 0;
};

// Reads the text place by place through the template's places (optional places only where
// `optionalUsed` takes them): a fixed character is written as it stands; a symbol its place kind
// or the template's alphabet forbids is corrected to the alternative reading when that one fits,
// else to "?".
TemplateReading readThroughTemplate(const PlateTemplates& templates, const PlateTemplateRule& rule,
                                    const int32_t optionalUsed[2], const std::string& readingText,
                                    const std::string& alternativeText) {
  const std::size_t ai = static_cast<std::size_t>(std::max(rule.alphabetIndex, 0));
  const std::string alphabet =
      ai < templates.alphabetsinfo.size() ? templates.alphabetsinfo[ai] : "";
  const bool hasO = ai < templates.alphabetHasO.size() && templates.alphabetHasO[ai];
  TemplateReading out;

  std::size_t r = 0;
  if (rule.type_left_sign == 1 && rule.lines == 1 && !rule.lineSymbolCounts.empty() &&
      !rule.lineOptionalCounts.empty() &&
      static_cast<std::size_t>(rule.lineSymbolCounts[0] + rule.lineOptionalCounts[0] + 1) ==
          readingText.size())
    r = 1;  // the first symbol is a sign the text drops
  for (std::size_t k = 0; k < rule.lineStructs.size(); ++k) {
    const std::string& piece = rule.lineStructs[k];
    const std::string& mandatory = k < rule.lineMandatory.size() ? rule.lineMandatory[k] : piece;
    for (std::size_t q = 0; q < piece.size(); ++q) {
      const char C = piece[q];
      if (isMarker(C) || (C == '1' && (k > 1 || optionalUsed[k] == 0))) continue;
      if (r >= readingText.size() || r >= alternativeText.size()) {
        out.text += '?';  // more positions than symbols read
        ++r;
        continue;
      }
      const char R = readingText[r];
      const char S = alternativeText[r];
      const char M = q < mandatory.size() ? mandatory[q] : '#';
      if (M != '#') {
        out.text += M;
        if (M != R) ++out.mismatches;
      } else if (R == '0') {
        if (C == 'A') {
          if (hasO) {
            out.text += 'O';
          } else {
            ++out.corrections;
            out.text += contains(alphabet, S) ? S : '?';
          }
        } else {
          out.text += '0';
        }
      } else if (isNonZeroDigit(R)) {
        if (C != 'A') {
          out.text += R;
        } else {
          ++out.corrections;
          out.text += !isNonZeroDigit(S) && contains(alphabet, S) ? S : '?';
        }
      } else if (C == '0' || C == '1') {
        ++out.corrections;
        out.text += isDigit(S) ? S : '?';
      } else if (contains(alphabet, R)) {
        out.text += R;
      } else {
        ++out.corrections;
        out.text += contains(alphabet, S) ? S : '?';
      }
      ++r;
    }
  }
  return out;
}

// Whether `text`, filling the one-line template `rule`'s places (its optional ones too with
// `optionalUsed`), reads through it with nothing corrected and every fixed character in place.
bool readsAsRead(const PlateTemplates& templates, const PlateTemplateRule& rule, bool optionalUsed,
                 const std::string& text) {
  const int32_t used[2] = {optionalUsed ? 1 : 0, 0};
  const TemplateReading read = readThroughTemplate(templates, rule, used, text, text);
  return read.corrections == 0 && read.mismatches == 0 && read.text.find('?') == std::string::npos;
}

// Whether `text` with a letter before it reads the one-line template `rule` as read: the rule's
// first place is a letter, the text fills its places (the optional ones too, when it has some and
// the text is that long) and reads through it with nothing corrected and every fixed character in
// place.
bool readsWithLetterBefore(const PlateTemplates& templates, const PlateTemplateRule& rule,
                           const std::string& text) {
  if (rule.lineStructs.empty() || rule.lineSymbolCounts.empty() || rule.lineOptionalCounts.empty())
    return false;
  const std::string& piece = rule.lineStructs[0];
  const auto first = std::find_if(piece.begin(), piece.end(),
                                  [](char c) { return c == 'A' || c == '0' || c == '1'; });
  const auto ai = static_cast<std::size_t>(std::max(rule.alphabetIndex, 0));
  if (first == piece.end() || *first != 'A' || ai >= templates.alphabetsinfo.size() ||
      templates.alphabetsinfo[ai].empty())
    return false;
  const int32_t count = rule.lineSymbolCounts[0];
  const int32_t optional = rule.lineOptionalCounts[0];
  const auto wanted = static_cast<int32_t>(text.size()) + 1;
  if (wanted != count && (optional == 0 || wanted != count + optional)) return false;
  // Any letter of the alphabet stands for the lost one.
  return readsAsRead(templates, rule, wanted != count, templates.alphabetsinfo[ai].front() + text);
}

// The mandatory digits of the region block a one-line template `rule` ends with (after its last
// "|", digits only), or 0.
std::size_t regionDigits(const PlateTemplateRule& rule) {
  if (rule.lineStructs.empty()) return 0;
  const std::string& piece = rule.lineStructs[0];
  const std::size_t marker = piece.rfind('|');
  if (marker == std::string::npos) return 0;
  const std::string block = piece.substr(marker + 1);
  if (block.find_first_not_of("01") != std::string::npos) return 0;
  return static_cast<std::size_t>(std::count(block.begin(), block.end(), '0'));
}

// Whether `text` with `lost` digits after it fills the one-line template `rule`'s places and reads
// it as read.
bool readsWithDigitsAfter(const PlateTemplates& templates, const PlateTemplateRule& rule,
                          const std::string& text, std::size_t lost) {
  if (rule.lineSymbolCounts.empty() ||
      static_cast<int32_t>(text.size() + lost) != rule.lineSymbolCounts[0])
    return false;
  // Any digit stands for the lost ones.
  return readsAsRead(templates, rule, false, text + std::string(lost, '5'));
}

// Whether `text` with digits after it reads `rule` as read: the rule ends with a region block, and
// the text followed by the block's mandatory digits fills its places.
bool readsWithRegionAfter(const PlateTemplates& templates, const PlateTemplateRule& rule,
                          const std::string& text) {
  const std::size_t digits = regionDigits(rule);
  return digits > 0 && readsWithDigitsAfter(templates, rule, text, digits);
}

// Whether `text` reads `rule` as readsWithRegionAfter says, or with one digit after it, the rest of
// the rule's region block (two mandatory digits or more) the text's own last symbols.
bool readsWithRegionOrItsEndAfter(const PlateTemplates& templates, const PlateTemplateRule& rule,
                                  const std::string& text) {
  return readsWithRegionAfter(templates, rule, text) ||
         (regionDigits(rule) > 1 && readsWithDigitsAfter(templates, rule, text, 1));
}

// Whether `reads` (templates, rule, text) holds for one of the countries' one-line templates,
// plain or inverted.
bool anyOneLineTemplateReads(const PlateTemplates& templates,
                             const std::vector<std::string>& countries, const std::string& text,
                             bool (*reads)(const PlateTemplates&, const PlateTemplateRule&,
                                           const std::string&)) {
  if (text.empty()) return false;
  bool found = false;
  for (const int32_t inverted : {0, 1})
    forEachNameTemplate(templates, countries, 1, inverted,
                        [&](int32_t, const PlateTemplateRule& rule) {
                          found = found || reads(templates, rule, text);
                        });
  return found;
}

}  // namespace

bool fitsWithLeadingLetter(const PlateTemplates& templates,
                           const std::vector<std::string>& countries, const std::string& text) {
  return anyOneLineTemplateReads(templates, countries, text, readsWithLetterBefore);
}

bool fitsWithRegionAfter(const PlateTemplates& templates, const std::vector<std::string>& countries,
                         const std::string& text, bool partRead) {
  return anyOneLineTemplateReads(templates, countries, text,
                                 partRead ? readsWithRegionOrItsEndAfter : readsWithRegionAfter);
}

namespace {

// What a candidate's reading is worth: its score less the costs of its corrections and missed
// fixed characters, kRefused past their limits.
float readingValue(const TemplateCandidate& cand, const TemplateReading& reading) {
  const int32_t j = reading.corrections;
  const int32_t f = reading.mismatches;
  float value = (j > kMaxCorrections ? kRefused : cand.score) -
                kCorrectionCost * static_cast<float>(j) - kMismatchCost * static_cast<float>(f);
  if (f + j > kMaxPenalties) value = kRefused;
  // A template that groups the symbols otherwise than the plate does (a wide gap or a height
  // step inside one of its runs) and also has to correct one of them is refused; one that reads
  // them as read costs kWideGapInRunCost for each wide gap.
  if ((cand.wideGapsInRuns > 0 || cand.heightStepsInRuns > 0) && f + j > 0) value = kRefused;
  // A first symbol shorter than the next is a plate of another layout than the template's.
  if (cand.firstSymbolStep) value = kRefused;
  if (value > 0.0f) value -= kWideGapInRunCost * static_cast<float>(cand.wideGapsInRuns);
  return value;
}

// The places in the template's text of its marked block, counted over the positions that give a
// character of the text (optional positions not in use are left out, so that the places match
// the text).
std::vector<int32_t> markedBlockPositions(const PlateTemplateRule& rule,
                                          const int32_t optionalUsed[2]) {
  std::vector<int32_t> positions;
  const std::string& st = rule.struct_;
  int32_t s = 0, b = 0, line = 0;
  auto contributes = [&](char c, int32_t ln) {
    if (c == '*' || isMarker(c)) return false;
    return !(c == '1' && optionalUsed[std::min(ln, 1)] == 0);
  };
  for (std::size_t m = 0; m < st.size(); ++m) {
    const char c = st[m];
    if (c == ']') {
      for (int32_t p = b; p < s; ++p) positions.push_back(p);
      break;
    }
    if (c == '|') {
      int32_t ln = line;
      for (std::size_t rest = m + 1; rest < st.size(); ++rest) {
        if (st[rest] == '*') ++ln;
        if (contributes(st[rest], ln)) positions.push_back(s++);
      }
      break;
    }
    if (c == '*') {
      ++line;
      b = s;
      continue;
    }
    if (contributes(c, line)) ++s;
  }
  return positions;
}

// The text and the block's places put in the order the template prints them (its order ranks;
// as read without them).
void putInPrintedOrder(const PlateTemplateRule& rule, std::string& text,
                       std::vector<int32_t>& positions) {
  if (rule.orderRanks.empty()) return;
  std::vector<std::size_t> order(rule.orderRanks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) {
    return rule.orderRanks[a] < rule.orderRanks[c];
  });
  std::string printed;
  for (std::size_t i : order)
    if (i < text.size()) printed += text[i];
  text = std::move(printed);
  std::vector<int32_t> moved;
  for (int32_t p : positions)
    if (p >= 0 && static_cast<std::size_t>(p) < rule.orderRanks.size())
      moved.push_back(rule.orderRanks[static_cast<std::size_t>(p)]);
  positions = std::move(moved);
}

}  // namespace

TemplateChoice selectTemplate(const PlateTemplates& templates,
                              const std::vector<TemplateCandidate>& candidates,
                              const std::string& readingText, const std::string& alternativeText) {
  const TemplateCandidate* chosen = nullptr;
  const PlateTemplateRule* chosenRule = nullptr;
  TemplateReading best;
  float bestValue = 0.0f;
  for (const TemplateCandidate& cand : candidates) {
    const PlateTemplateRule* rule = candidateRule(templates, cand);
    if (!rule) continue;
    TemplateReading reading =
        readThroughTemplate(templates, *rule, cand.optionalUsed, readingText, alternativeText);
    const float value = readingValue(cand, reading);
    if (!chosen || value > bestValue) {
      chosen = &cand;
      chosenRule = rule;
      best = std::move(reading);
      bestValue = value;
    }
  }
  TemplateChoice choice;
  if (!chosen || !(bestValue > 0.0f)) return choice;
  choice.positions = markedBlockPositions(*chosenRule, chosen->optionalUsed);
  choice.ambiguity = static_cast<int32_t>(std::count(best.text.begin(), best.text.end(), '?'));
  choice.plateText = best.text;
  putInPrintedOrder(*chosenRule, choice.plateText, choice.positions);
  choice.penalty = best.corrections + best.mismatches;
  choice.value = bestValue;
  choice.templateName = chosenRule->name;
  return choice;
}

std::string getCountryForTemplate(const PlateTemplates& templates,
                                  const std::vector<std::string>& countries,
                                  const std::string& templateName, int32_t lines,
                                  int32_t inverted) {
  for (const std::string& country : countries) {
    const int32_t zone = findZone(templates, country);
    if (zone < 0) {
      logLine(*templates.logger,
              "[ZORVIK] Warning. getCountryForTemplate get wrong name for countries");
      continue;
    }
    const std::vector<std::string>* names = treeList(templates, zone, lines, inverted);
    if (names && std::find(names->begin(), names->end(), templateName) != names->end())
      return country;
  }
  return {};
}

std::string insertMarker(const std::string& text, bool expanded, int32_t position) {
  if (!expanded || position < 0 || static_cast<std::size_t>(position) > text.size()) return text;
  std::string out = text;
  out.insert(static_cast<std::size_t>(position), 1, '*');
  return out;
}

}  // namespace zorvik
