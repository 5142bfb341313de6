#include "engine/reading/plate_strings.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "engine/reading/alphabet.h"
#include "engine/reading/template_matching.h"

namespace zorvik {

namespace {

void addReading(PlateResult& plate, std::string text, float confidence, std::string templateName,
                std::string zone) {
  plate.strings.push_back(std::move(text));
  plate.confidence.push_back(confidence);
  plate.templates.push_back(std::move(templateName));
  plate.zones.push_back(std::move(zone));
}

void removeReading(PlateResult& plate, std::size_t i) {
  plate.strings.erase(plate.strings.begin() + static_cast<std::ptrdiff_t>(i));
  plate.confidence.erase(plate.confidence.begin() + static_cast<std::ptrdiff_t>(i));
  plate.templates.erase(plate.templates.begin() + static_cast<std::ptrdiff_t>(i));
  plate.zones.erase(plate.zones.begin() + static_cast<std::ptrdiff_t>(i));
}

float reducedConfidence(float t) { return t - 0.1f > 0.0f ? t - 0.1f : 0.0f; }

// An unsure symbol after the last read one whose box the symbols detector is this sure of, on that
// symbol's line and within kEndHeightTolerance of its height, is a symbol of the plate that the
// classifier doubts (a worn or blurred last region digit), seldom a mark beside the text: it is
// tried even when the read symbols fit a template. Chosen on the real Kazakh crops, the synthetic
// banks and the real Russian photos (0.5 and 0.6 read the same; about one plate in a thousand
// changes, five for the better to one for the worse).
constexpr float kSureEndBoxScore = 0.6f;
constexpr double kEndHeightTolerance = 0.2;
// The first letter of a Russian plate stands about 0.76 of its digits' height.
constexpr double kFirstHeightTolerance = 0.3;

// A read box at the plate's right end wider than tall and at least this many times as wide as
// every other read box of the plate is the frame's edge beside the text that the classifier took
// for a letter, not a symbol of the plate. A wide letter of a wide font (the "Q" and "V" of a
// Kyrgyz plate) is as wide as its neighbours; the median of the others would not do, a plate's
// small region digits pull it down.
constexpr double kWideEndBoxShare = 1.4;

// A letter the classifier gives at least this score is the letter printed: between the templates of
// several zones, one whose alphabet or place lacks it does not turn it into its second class (a
// Latin "F" of an old Kazakh plate is not read as the Cyrillic "E" of a Kyrgyz template, its "Z"
// not as a "2"). The letters of the old Kazakh plates that no Kazakh template holds are read at
// 0.91-0.95; the Russian letters that a Russian template corrects at 0.83 at most. A sure "I"
// keeps its second class: it is the digit "1" as often as the letter.
constexpr float kSureLetterScore = 0.9f;

// A letter as the classifier reads it; "I" is the digit "1" as often as the letter.
bool isLetter(char c) { return c >= 'A' && c <= 'Z' && c != 'I'; }

// Which unsure symbols ("?" in the reading) template matching is given beside the read ones: none,
// those before the first read symbol, those after the last, both of these, or those between read
// symbols.
enum class UnsureGiven { kNone, kLeftEnd, kRightEnd, kEnds, kMiddle };

// The symbols of one plate given to template matching, and what it made of them.
struct MatchAttempt {
  std::string text;         // one letter per symbol given (an unsure one by its best class)
  std::string alternative;  // their second classes
  float scoreSum = 0.0f;    // the best scores of the symbols given
  int32_t split = -1;
  std::vector<TemplateCandidate> candidates;
  TemplateChoice choice;  // selectTemplate's, with candidates

  // A template reads the plate with every place known (no candidates leave the choice empty).
  bool fitsWholly() const {
    return !choice.plateText.empty() && choice.plateText.find('?') == std::string::npos;
  }
  // So, and the template keeps every symbol given (its optional places may leave one out).
  bool fitsEverySymbol() const { return fitsWholly() && choice.plateText.size() == text.size(); }
};

}  // namespace

std::string insertBrackets(const std::string& text, const std::vector<int32_t>& positions,
                           std::size_t readingLength) {
  if (positions.empty()) return text;
  const int32_t first = positions.front();
  int32_t last = positions.back();
  if (last >= 0 && static_cast<std::size_t>(last) == readingLength) --last;
  std::string out;
  int32_t j = 0;
  for (char c : text) {
    const bool symbol = c != '*';
    if (symbol && j == first) out += '[';
    out += c;
    if (symbol && j == last) out += ']';
    if (symbol) ++j;
  }
  return out;
}

namespace {

// The template matching of one plate in its named steps: find the unsure symbols, choose among the
// match attempts (the read symbols alone, or with unsure ones given), compose the readings.
class PlateMatcher {
 public:
  PlateMatcher(const PlateReadingOptions& options, std::size_t firstSymbol,
               const std::string& readingText, const std::string& alternativeText,
               const std::vector<SymbolRef>& symbolRefs,
               const std::vector<std::vector<float>>& probabilities,
               const std::vector<std::size_t>& plateSymbols,
               const std::vector<std::vector<int32_t>>& plateRanks,
               const std::vector<SymbolSet>& symbolSets)
      : options_(options),
        templates_(options.templates ? *options.templates : noTemplates()),
        readingText_(readingText),
        alternativeText_(alternativeText),
        symbolRefs_(symbolRefs),
        probabilities_(probabilities),
        plateSymbols_(plateSymbols),
        plateRanks_(plateRanks),
        set_(setOf(symbolRefs[firstSymbol], symbolSets)),
        severalZones_(countsSeveralZones(templates_, options.templateCountries)) {}

  PlateResult read() {
    findUnsureSymbols();
    return composeReadings(chooseAttempt());
  }

 private:
  static const PlateTemplates& noTemplates() {
    static const PlateTemplates kNoTemplates;
    return kNoTemplates;
  }

  // Whether the countries name templates of more than one zone.
  static bool countsSeveralZones(const PlateTemplates& templates,
                                 const std::vector<std::string>& countries) {
    int32_t zones = 0;
    for (const std::string& zone : templates.zones)
      zones += std::find(countries.begin(), countries.end(), zone) != countries.end() ? 1 : 0;
    return zones > 1;
  }

  // The symbol set of the plate the first symbol belongs to (an empty one when none is).
  static const SymbolSet& setOf(const SymbolRef& head, const std::vector<SymbolSet>& symbolSets) {
    static const SymbolSet kNoSet;
    for (const SymbolSet& s : symbolSets)
      if (s.imageIndex == head.imageIndex && s.plateIndex == head.plateIndex) return s;
    return kNoSet;
  }

  // The box of reading symbol j itself, whatever was rejected before it; null without one.
  const SymbolBox* boxOf(std::size_t j) const {
    const SymbolRef& ref = symbolRefs_[plateSymbols_[j]];
    if (ref.symbolIndex < 0 || static_cast<std::size_t>(ref.symbolIndex) >= set_.symbols.size())
      return nullptr;
    return &set_.symbols[static_cast<std::size_t>(ref.symbolIndex)];
  }

  // The unsure symbols (best score at or under the threshold, "?" in the reading). Where the
  // classifier doubts a plate's end symbol (a small first letter beside a screw, a worn last region
  // digit), the rest alone often fits no template. Where it doubts one between read symbols (a
  // letter of a Kazakh series), the rest often fits a shorter template and reads the plate without
  // it.
  void findUnsureSymbols() {
    firstRead_ = readingText_.find_first_not_of('?');
    lastRead_ = readingText_.find_last_not_of('?');
    symbolCount_ = std::min(plateSymbols_.size(), readingText_.size());
    unsureLeft_ = firstRead_ != std::string::npos && firstRead_ > 0;
    unsureRight_ = firstRead_ != std::string::npos && lastRead_ + 1 < readingText_.size();
    // Unsure symbols between read ones that may be a symbol of their own: none of them lies over a
    // neighbour on its line (a box that does is that neighbour found twice, or a mark between
    // symbols).
    for (std::size_t j = firstRead_ + 1;
         firstRead_ != std::string::npos && j < lastRead_ && j + 1 < symbolCount_; ++j) {
      if (readingText_[j] != '?') continue;
      unsureMiddle_ = true;
      const SymbolBox* box = boxOf(j);
      if (box == nullptr) continue;  // matching gives up on it anyway
      for (const std::size_t k : {j - 1, j + 1}) {
        const SymbolBox* neighbour = boxOf(k);
        if (neighbour != nullptr && neighbour->line == box->line &&
            overlapsStrongly(*box, *neighbour))
          middleOverNeighbour_ = true;
      }
    }
  }

  // Matches the read symbols and the unsure ones `given` against the templates, the plate's last
  // symbol left out with `leaveOutLast`. Every symbol given must have its box; otherwise nothing
  // is matched and the plate keeps the text.
  MatchAttempt match(UnsureGiven given, bool leaveOutLast = false) const {
    MatchAttempt attempt;
    std::vector<SymbolBox> boxes;
    std::string sureLetterAlternative;  // the alternative given when several zones compete
    bool firstReadLetter = false;       // the first symbol given was read, as a letter
    const std::size_t count = leaveOutLast && symbolCount_ > 0 ? symbolCount_ - 1 : symbolCount_;
    for (std::size_t j = 0; j < count; ++j) {
      const auto best = static_cast<std::size_t>(plateRanks_[j].front());
      if (readingText_[j] == '?') {
        const UnsureGiven place = j < firstRead_  ? UnsureGiven::kLeftEnd
                                  : j > lastRead_ ? UnsureGiven::kRightEnd
                                                  : UnsureGiven::kMiddle;
        const bool givenHere =
            given == place || (given == UnsureGiven::kEnds && place != UnsureGiven::kMiddle);
        if (!givenHere) continue;
        attempt.text += SymbolAlphabet[best];
      } else {
        if (attempt.text.empty()) firstReadLetter = isLetter(readingText_[j]);
        attempt.text += readingText_[j];
      }
      attempt.alternative += j < alternativeText_.size() ? alternativeText_[j] : '?';
      if (const SymbolBox* box = boxOf(j)) boxes.push_back(*box);
      const float score = probabilities_[plateSymbols_[j]][best];
      attempt.scoreSum += score;
      // A sure letter keeps no second class to be corrected into (see kSureLetterScore).
      const char read = attempt.text.back();
      const char second = attempt.alternative.back();
      sureLetterAlternative += isLetter(read) && score >= kSureLetterScore ? '?' : second;
    }
    if (boxes.size() != attempt.text.size()) return attempt;
    attempt.candidates =
        matchTemplate(templates_, boxes, set_.lineBoxes, set_.marks, options_.templateCountries,
                      set_.lineCount, set_.lightSymbols, attempt.split);
    // A left sign (a flag beside the text) reads as a digit or unsurely; a letter read before the
    // text is the plate's first letter, which a template taking it for its sign would drop.
    if (firstReadLetter)
      attempt.candidates.erase(
          std::remove_if(attempt.candidates.begin(), attempt.candidates.end(),
                         [](const TemplateCandidate& c) { return c.leftSign; }),
          attempt.candidates.end());
    if (!attempt.candidates.empty())
      attempt.choice = selectTemplate(templates_, attempt.candidates, attempt.text,
                                      severalZones_ ? sureLetterAlternative : attempt.alternative);
    return attempt;
  }

  // The read symbols alone, or with unsure ones given where that reads the plate (below).
  MatchAttempt chooseAttempt() const {
    MatchAttempt attempt = match(UnsureGiven::kNone);
    // With the unsure symbols between read ones whenever there are some: a template that reads
    // every symbol given reads the plate, although the read symbols alone may fit a shorter one.
    if (unsureMiddle_ && !middleOverNeighbour_) {
      MatchAttempt withMiddle = match(UnsureGiven::kMiddle);
      if (withMiddle.fitsEverySymbol()) attempt = std::move(withMiddle);
    }
    // With the unsure end symbols only when the plate has no reading free of "?" yet; that reading
    // replaces it only when it is one. A plate whose read symbols fit stays as read, so an unsure
    // mark beside the text (a flag, a screw) is not added to a good reading. With unsure symbols at
    // both ends, one end's alone comes first (of the two, the surer): a plate that its unsure first
    // letter completes does not take the unsure mark after its region as one more digit. Between
    // zones, both ends are taken over one end's reading when another zone's template reads them
    // with every read symbol as read and fits the symbols better (a higher value): the last digit
    // of a Russian plate with an unsure first letter completes a Kazakh template without it.
    const bool fitsAsRead = attempt.fitsWholly();
    if ((unsureLeft_ || unsureRight_) && !fitsAsRead) {
      MatchAttempt withEnds;  // no choice yet: fits nothing
      if (unsureLeft_ && unsureRight_) {
        for (const UnsureGiven end : {UnsureGiven::kLeftEnd, UnsureGiven::kRightEnd}) {
          MatchAttempt oneEnd = match(end);
          if (oneEnd.fitsWholly() &&
              (!withEnds.fitsWholly() || oneEnd.scoreSum > withEnds.scoreSum))
            withEnds = std::move(oneEnd);
        }
        if (withEnds.fitsWholly() && severalZones_) {
          MatchAttempt withBoth = match(UnsureGiven::kEnds);
          if (readsOtherZone(withBoth, UnsureGiven::kEnds, zoneOf(withEnds.choice)) &&
              withBoth.choice.penalty == 0 && withBoth.choice.value > withEnds.choice.value)
            withEnds = std::move(withBoth);
        }
      }
      if (!withEnds.fitsWholly()) withEnds = match(UnsureGiven::kEnds);
      if (withEnds.fitsWholly()) attempt = std::move(withEnds);
    } else if (unsureRight_ && lastRead_ + 1 < symbolCount_ && sureLastBox()) {
      // A plate that fits as read takes its unsure last symbol when that is a sure box like the
      // read one before it, and the reading with it fits wholly too.
      MatchAttempt withLast = match(UnsureGiven::kRightEnd);
      if (withLast.fitsWholly()) {
        attempt = std::move(withLast);
        return attempt;
      }
    }
    // A reading that fits no template and ends in a box far wider than its symbols is read
    // without that box when the rest then fits a template with every symbol.
    if (!attempt.fitsWholly() && wideLastBox()) {
      MatchAttempt withoutLast = match(UnsureGiven::kNone, true);
      if (withoutLast.fitsEverySymbol()) return withoutLast;
    }
    if (fitsAsRead && severalZones_) {
      const bool corrects = attempt.choice.penalty > 0;
      const bool left = unsureLeft_ && (corrects || sureFirstBox());
      const bool right =
          unsureRight_ && lastRead_ + 1 < symbolCount_ && (corrects || sureLastBox());
      if (left || right)
        if (std::optional<MatchAttempt> other = otherZoneWithEnds(attempt, left, right))
          attempt = *std::move(other);
    }
    return attempt;
  }

  // Between zones, a plate that fits one zone's template as read may be another zone's plate whose
  // unsure end symbol (a small first letter, a worn last digit) the first template does without:
  // a Russian plate without its first letter fits a Kazakh template, often only by correcting one
  // of its read symbols. The unsure ends `left` and `right` are given (those that are sure boxes
  // beside the text, a mark beside it seldom is; any when the template as read corrects a read
  // symbol), one end's alone first, and the reading with them is taken when a template of another
  // zone reads every symbol given, the read ones as read (the unsure ones it may spell otherwise).
  std::optional<MatchAttempt> otherZoneWithEnds(const MatchAttempt& asRead, bool left,
                                                bool right) const {
    const std::string zone = zoneOf(asRead.choice);
    for (const UnsureGiven end :
         {UnsureGiven::kLeftEnd, UnsureGiven::kRightEnd, UnsureGiven::kEnds}) {
      if ((end == UnsureGiven::kLeftEnd && !left) || (end == UnsureGiven::kRightEnd && !right) ||
          (end == UnsureGiven::kEnds && !(left && right)))
        continue;
      MatchAttempt withEnd = match(end);
      if (readsOtherZone(withEnd, end, zone)) return withEnd;
    }
    return std::nullopt;
  }

  // Whether `withEnds`, the read symbols with the unsure `ends` given, fits a template of another
  // zone than `zone` with every symbol given, the read ones as read.
  bool readsOtherZone(const MatchAttempt& withEnds, UnsureGiven ends,
                      const std::string& zone) const {
    return withEnds.fitsEverySymbol() && keepsReadSymbols(withEnds, ends) &&
           zoneOf(withEnds.choice) != zone;
  }

  // Whether the attempt's template reading, in reading order, keeps every read symbol of the text
  // given with the unsure `ends` ("0" read as the letter "O" kept too).
  static bool keepsReadSymbols(const MatchAttempt& attempt, UnsureGiven ends) {
    const std::string& text = attempt.text;
    const std::string& reading = attempt.choice.plateText;
    if (reading.size() != text.size() || text.empty()) return false;
    const bool left = ends == UnsureGiven::kLeftEnd || ends == UnsureGiven::kEnds;
    const bool right = ends == UnsureGiven::kRightEnd || ends == UnsureGiven::kEnds;
    for (std::size_t i = left ? 1 : 0; i + (right ? 1 : 0) < text.size(); ++i)
      if (reading[i] != text[i] && !(text[i] == '0' && reading[i] == 'O')) return false;
    return true;
  }

  // The zone whose templates hold the choice's template ("" for none).
  std::string zoneOf(const TemplateChoice& choice) const {
    return getCountryForTemplate(templates_, options_.templateCountries, choice.templateName,
                                 set_.lineCount, set_.lightSymbols);
  }

  // Whether the plate's last symbol, unsure, is a box the symbols detector is sure of
  // (kSureEndBoxScore) on the last read symbol's line and within kEndHeightTolerance of its height.
  bool sureLastBox() const { return sureEndBox(symbolCount_ - 1, lastRead_, kEndHeightTolerance); }
  // So for the plate's first symbol beside the first read one, within kFirstHeightTolerance.
  bool sureFirstBox() const { return sureEndBox(0, firstRead_, kFirstHeightTolerance); }

  // Whether the plate's last symbol, read, is a box of a one-line plate wider than tall and
  // kWideEndBoxShare times as wide as each read box before it (three or more).
  bool wideLastBox() const {
    if (set_.lineCount != 1 || lastRead_ == std::string::npos || lastRead_ + 1 != symbolCount_)
      return false;
    const SymbolBox* last = boxOf(lastRead_);
    if (last == nullptr || last->width <= last->height) return false;
    int32_t others = 0;
    for (std::size_t j = firstRead_; j < lastRead_; ++j) {
      const SymbolBox* box = readingText_[j] == '?' ? nullptr : boxOf(j);
      if (box == nullptr) continue;
      if (last->width < kWideEndBoxShare * box->width) return false;
      ++others;
    }
    return others >= 3;
  }

  bool sureEndBox(std::size_t end, std::size_t read, double tolerance) const {
    const SymbolBox* endBox = boxOf(end);
    const SymbolBox* readBox = boxOf(read);
    return endBox != nullptr && readBox != nullptr && endBox->score >= kSureEndBoxScore &&
           endBox->line == readBox->line &&
           std::abs(endBox->height - readBox->height) <= tolerance * readBox->height;
  }

  // The plate's readings from the attempt chosen: the template's reading first (with the text as
  // read after it when the template changed it), or the text as read alone.
  PlateResult composeReadings(const MatchAttempt& attempt) const {
    const std::string& clean = attempt.text;
    const float t =
        plateSymbols_.empty() ? 0.0f : attempt.scoreSum / static_cast<float>(plateSymbols_.size());
    const int32_t split = attempt.split;
    const bool expanded = options_.expandedResult;

    PlateResult plate;
    std::string plateText;
    bool changed = false;
    if (!attempt.candidates.empty()) {
      const TemplateChoice& choice = attempt.choice;
      const std::string zone = zoneOf(choice);
      plateText = choice.plateText;
      if (!plateText.empty()) {
        const float n = static_cast<float>(readingText_.size());
        if (choice.ambiguity > 1 || plateText.find('?') != std::string::npos) {
          addReading(plate, insertMarker(clean, expanded, split), t, "none", "");
          addReading(plate, insertMarker(plateText, expanded, split),
                     (n - static_cast<float>(choice.ambiguity)) * t / n -
                         static_cast<float>(choice.penalty) * 0.1f,
                     choice.templateName, zone);
        } else {
          std::string text = insertMarker(plateText, expanded, split);
          if (expanded) text = insertBrackets(text, choice.positions, readingText_.size());
          addReading(plate, text, t - static_cast<float>(choice.penalty) * 0.1f,
                     choice.templateName, zone);
          if (clean != plateText) {
            addReading(plate, insertMarker(clean, expanded, split), reducedConfidence(t), "none",
                       "");
            changed = true;
          }
        }
      }
    }
    if (plateText.empty())
      addReading(plate, insertMarker(clean, expanded, split), reducedConfidence(t), "none", "");
    if (isTwoRow()) {
      if (plate.strings.size() == 2) removeReading(plate, changed ? 0 : 1);
      plate.strings[0].insert(0, 1, '#');
    }
    return plate;
  }

  // Two-row plate: a flagged box on the first symbol's line starting left of its middle.
  bool isTwoRow() const {
    if (set_.flaggedSymbols.empty() || set_.symbols.empty() ||
        set_.flaggedSymbols.front().lineKey != set_.symbols.front().lineKey)
      return false;
    return set_.flaggedSymbols.front().x < set_.symbols.front().x + set_.symbols.front().width / 2;
  }

  const PlateReadingOptions& options_;
  const PlateTemplates& templates_;
  const std::string& readingText_;
  const std::string& alternativeText_;
  const std::vector<SymbolRef>& symbolRefs_;
  const std::vector<std::vector<float>>& probabilities_;
  const std::vector<std::size_t>& plateSymbols_;
  const std::vector<std::vector<int32_t>>& plateRanks_;
  const SymbolSet& set_;
  // Templates of several zones are tried: the choice between zones weighs what was read.
  const bool severalZones_;
  // What findUnsureSymbols found.
  std::size_t firstRead_ = std::string::npos;
  std::size_t lastRead_ = std::string::npos;
  std::size_t symbolCount_ = 0;
  bool unsureLeft_ = false;
  bool unsureRight_ = false;
  bool unsureMiddle_ = false;
  bool middleOverNeighbour_ = false;
};

}  // namespace

PlateResult matchPlateTemplates(const PlateReadingOptions& options, std::size_t firstSymbol,
                                const std::string& readingText, const std::string& alternativeText,
                                const std::vector<SymbolRef>& symbolRefs,
                                const std::vector<std::vector<float>>& probabilities,
                                const std::vector<std::size_t>& plateSymbols,
                                const std::vector<std::vector<int32_t>>& plateRanks,
                                const std::vector<SymbolSet>& symbolSets) {
  return PlateMatcher(options, firstSymbol, readingText, alternativeText, symbolRefs, probabilities,
                      plateSymbols, plateRanks, symbolSets)
      .read();
}

void placeAtDetection(PlateResult& plate, const PlateDetection& detection) {
  plate.x = detection.x;
  plate.y = detection.y;
  plate.width = detection.width;
  plate.height = detection.height;
  plate.score = detection.score;
}

std::vector<std::vector<PlateResult>> assemblePlateStrings(
    const PlateReadingOptions& options,
    const std::vector<std::vector<PlateDetection>>& plateDetections,
    const std::vector<SymbolRef>& symbolRefs, const std::vector<std::vector<float>>& probabilities,
    const std::vector<SymbolSet>& symbolSets,
    const std::vector<std::vector<int32_t>>& detectionIndexes) {
  std::vector<std::vector<PlateResult>> results(plateDetections.size());
  for (std::size_t i = 0; i < plateDetections.size(); ++i)
    results[i].resize(plateDetections[i].size());

  std::string readingText, alternativeText;
  std::vector<std::size_t> plateSymbols;
  std::vector<std::vector<int32_t>> plateRanks;
  bool haveFirst = false;
  std::size_t first = 0;

  auto finish = [&]() {
    PlateResult plate =
        matchPlateTemplates(options, first, readingText, alternativeText, symbolRefs, probabilities,
                            plateSymbols, plateRanks, symbolSets);
    const SymbolRef& head = symbolRefs[first];
    const auto image = static_cast<std::size_t>(head.imageIndex);
    const auto k = static_cast<std::size_t>(head.plateIndex);
    if (head.imageIndex >= 0 && head.plateIndex >= 0 && image < results.size() &&
        k < results[image].size()) {
      if (image < detectionIndexes.size() && k < detectionIndexes[image].size()) {
        const int32_t d = detectionIndexes[image][k];
        if (d >= 0 && static_cast<std::size_t>(d) < plateDetections[image].size()) {
          placeAtDetection(plate, plateDetections[image][static_cast<std::size_t>(d)]);
        }
      }
      results[image][k] = std::move(plate);
    }
    readingText.clear();
    alternativeText.clear();
    plateSymbols.clear();
    plateRanks.clear();
  };

  for (std::size_t i = 0; i < symbolRefs.size(); ++i) {
    const SymbolRef& ref = symbolRefs[i];
    if (haveFirst && (ref.imageIndex != symbolRefs[first].imageIndex ||
                      ref.plateIndex != symbolRefs[first].plateIndex)) {
      if (!readingText.empty()) finish();
      first = i;
    }
    if (!haveFirst) {
      haveFirst = true;
      first = i;
    }
    if (i >= probabilities.size() || probabilities[i].size() < 2) continue;
    const std::vector<float>& scores = probabilities[i];
    const std::size_t classes = std::min<std::size_t>(scores.size(), SymbolAlphabet.size());
    std::vector<int32_t> ranks(classes);
    std::iota(ranks.begin(), ranks.end(), 0);
    std::stable_sort(ranks.begin(), ranks.end(), [&](int32_t a, int32_t b) {
      return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)];
    });
    const auto best = static_cast<std::size_t>(ranks[0]);
    const auto second = static_cast<std::size_t>(ranks[1]);
    const char bestLetter = SymbolAlphabet[best];
    readingText += scores[best] > options.symbolThreshold ? bestLetter : '?';
    plateRanks.push_back(ranks);
    plateSymbols.push_back(i);
    const bool lonelyI = bestLetter == 'I' && static_cast<double>(scores[best]) > 0.9 &&
                         static_cast<double>(scores[second]) < 0.05;
    alternativeText += lonelyI ? '1' : SymbolAlphabet[second];
  }
  if (!readingText.empty()) finish();
  return results;
}

}  // namespace zorvik
