#include "engine/reading/recut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "engine/reading/plate_strings.h"
#include "engine/reading/template_matching.h"

namespace zorvik {

namespace {

// The symbols of `text` with the letter O as the digit 0: one class to the classifier, which
// templates spell either way by its place.
std::string symbolsAsRead(const std::string& text) {
  std::string symbols = symbolsOf(text);
  std::replace(symbols.begin(), symbols.end(), 'O', '0');
  return symbols;
}

// Whether `longer` and `shorter` are whole readings of two countries' templates.
bool wholeReadingsOfTwoCountries(const PlateResult& longer, const PlateResult& shorter) {
  return readsWholly(longer) && readsWholly(shorter) && !longer.zones.empty() &&
         !shorter.zones.empty() && longer.zones.front() != shorter.zones.front();
}

// The symbols of a plate cut close stand about two thirds of its plate image's height (the Kazakh
// validation crops cut at the plate: median 0.64); the rectifier's margins put those of most plate
// boxes between 0.3 and 0.5. Under this share the plate is read again from its symbols' box, unless
// it reads surely (kSureReading). At 0.5 the plate detector's boxes a little loose or off the plate
// (symbols 0.5-0.7 of the image) were left with an unsure reading their symbols' box reads whole
// (K090MA of K090MA199, T773OH123 read as a trailer's plate from a box a third wider). Chosen over
// 0.5-0.75 and 1 on the k-fold photos (small, 8 bits: the camera frames of the phone photos 219 ->
// 223 of 246 from 0.55 on, their check draw 438 -> 447 of 492 from 0.7 on, 1 reading as 0.7) and
// the synthetic choice bank read whole (640 -> 663 at 0.6, 687 at 0.7 and 1 of 1589); the crops
// read with their boxes given within a crop either way, the time per camera frame within its noise.
constexpr float kLooseSymbolShare = 0.7f;
// The margins of the tightened box, in median symbol heights: at each end (room for the end
// symbols the first reading missed), above and below. Chosen with kLooseSymbolShare on the same
// sets (0.4 or 0.6 at the ends read 4 or 10 fewer training crops; 0.25 or 0.35 above and below
// read within one crop of 0.3 there, and one more or two fewer of the choice bank).
constexpr float kEndMargin = 0.5f;
constexpr float kLineMargin = 0.3f;
// A plate read wholly with at least this confidence (its symbols' mean score less the template's
// penalties) is read again only when its tightened box is under kMuchTighterArea of its own box's
// area. The boxes of the loose Kazakh crops shrink to about 0.58 of their area (median); those of
// most Russian and synthetic plates to 0.9 or more, where the second reading mends a few wrong
// readings at the price of a second reading for most plates. Chosen on the real photos' time and
// every set: about half of the Russian plates' second readings are saved (train-detect 195 -> 80,
// the phone photos 65 -> 42) for two of the choice bank's 400 crops, one of the test bank's and
// none of the real ones.
constexpr float kSureReading = 0.85f;
constexpr double kMuchTighterArea = 0.8;

// A reading of a plate that this many of its cuts read whole is one they agree on
// (takeAgreedReading): one cut's reading against another's is a choice between two.
constexpr int32_t kAgreeingCuts = 2;

// The end symbol one reading holds beyond another is taken when it was read with at least this
// score (the detector's box score times the classifier's): the region digits one cut lost and
// another read score 0.62-0.84 on the real Russian photos; the marks beside a plate's text read as
// one more symbol (a flag's edge, a frame's corner) 0.34-0.43, though some of their boxes score
// 0.66 in the detector. Midway.
constexpr float kSureEndSymbol = 0.5f;
// An end symbol whose best class scores under this is left out of its reading.
constexpr float kUnreadEndSymbol = SymbolThreshold;

// A letter one reading holds before another is taken from this score when its box stands as high
// as a plate's letter does among the symbols (kLeadingLetterHeightShare): at camera size (plates
// 90-200 pixels wide) the first letter of a Russian plate, smaller than the digits and blurred,
// reads 0.23-0.45, and the reading without it fits a Kazakh digit-first template. The marks a
// wider cut adds at the left read as much (a Kazakh flag read "M" at 0.36-0.38) but stand lower.
constexpr float kSureLeadingLetter = 0.2f;
// The first letter's box height over the median symbol height of its reading: 0.84-1.02 for the
// Russian first letters of the camera frames; a Kazakh flag's 0.67-0.79, a frame's edge taller.
constexpr float kLeadingLetterHeightShare[2] = {0.8f, 1.1f};

// A letter before the symbols of another country's reading is taken from this lower score when it
// stands as a plate's letter: with every country on, a Russian plate whose cut lost its first
// letter reads a Kazakh digit-first template wholly (637EO77 of Y637EO77, a phone photo), and the
// wider and the tightened cut that found the "Y" read it at 0.17-0.18. A reading of one country
// extended so stays under kSureLeadingLetter. The end scores of a plate of two lines are 0.
constexpr float kOtherCountryLeadingLetter = 0.1f;

// Whether the first symbol of `span`'s reading `symbols`, a letter read with at least `minScore`,
// stands as a plate's letter.
bool leadingLetterStands(const std::string& symbols, const SymbolSpan& span,
                         float minScore = kSureLeadingLetter) {
  if (symbols.empty() || !std::isalpha(static_cast<unsigned char>(symbols.front())) ||
      span.medianHeight <= 0.0f)
    return false;
  const float share = span.firstHeight / span.medianHeight;
  return span.firstScore >= minScore && share >= kLeadingLetterHeightShare[0] &&
         share <= kLeadingLetterHeightShare[1];
}

// Whether the symbols `longer` are `shorter` with one symbol more at its start or its end, read
// surely (the end scores of `longerSpan`), or a letter more at its start that stands as one. A
// cut that lost a Russian plate's first letter can lose its region's last digit too (343KX19 of
// H343KX197; with every country on, 054HB19 of H054HB190 reads a Kazakh template): both ends
// added count when each stands so, a letter at the start and a digit read surely at the end.
bool extendsBySureEndSymbols(const std::string& longer, const SymbolSpan& longerSpan,
                             const std::string& shorter) {
  const std::size_t n = shorter.size();
  if (n == 0 || longer.size() < n + 1 || longer.size() > n + 2) return false;
  const bool sureFirst =
      longerSpan.firstScore >= kSureEndSymbol || leadingLetterStands(longer, longerSpan);
  const bool sureLast = longerSpan.lastScore >= kSureEndSymbol;
  if (longer.size() == n + 2)
    return longer.compare(1, n, shorter) == 0 && sureFirst && sureLast &&
           std::isalpha(static_cast<unsigned char>(longer.front())) &&
           std::isdigit(static_cast<unsigned char>(longer.back()));
  return (longer.compare(1, n, shorter) == 0 && sureFirst) ||
         (longer.compare(0, n, shorter) == 0 && sureLast);
}

// extendsBySureEndSymbols for any reading of `longer` and any of `shorter`: the template's, and the
// text as read when the template corrected it. Templates correct the letter O and the digit 0 by
// their place, so a reading that fits no template keeps what the classifier read (029A0197) where
// a wider cut's template reads P029AO197; the texts as read compare. A reading of `longer` with
// unknown places ("?") is no whole reading; those of `shorter` are left out of it (a template's
// "?430HK190" is the plate with its first letter unknown, which Y430HK190 adds).
bool extendsAnyReading(const PlateResult& longer, const SymbolSpan& longerSpan,
                       const PlateResult& shorter) {
  for (const std::string& a : longer.strings) {
    if (a.find('?') != std::string::npos) continue;
    for (const std::string& b : shorter.strings)
      if (extendsBySureEndSymbols(symbolsOf(a), longerSpan, symbolsOf(b))) return true;
  }
  return false;
}

// extendsBySureEndSymbols for the first (template's) readings of two plate results.
bool addsSureEndSymbol(const PlateResult& longer, const SymbolSpan& longerSpan,
                       const PlateResult& shorter) {
  return extendsBySureEndSymbols(symbolsOf(longer.strings.front()), longerSpan,
                                 symbolsOf(shorter.strings.front()));
}

// Whether `longer`'s symbols are `shorter`'s with a letter before them that stands as a plate's
// letter (leadingLetterStands) and a digit after them, however surely that digit was read.
bool holdsLeadingLetterAndLastDigit(const PlateResult& longer, const SymbolSpan& longerSpan,
                                    const PlateResult& shorter) {
  const std::string a = symbolsOf(longer.strings.front());
  const std::string b = symbolsOf(shorter.strings.front());
  return !b.empty() && a.size() == b.size() + 2 && a.compare(1, b.size(), b) == 0 &&
         std::isdigit(static_cast<unsigned char>(a.back())) && leadingLetterStands(a, longerSpan);
}

// Whether `longer` is `shorter` with a digit more at its end that `shorter`'s cut found and could
// not read (its last symbol scored under kUnreadEndSymbol), read better in `longer`'s cut: both
// cuts saw a symbol there, and one of them read it.
bool readsEndDigitTheOtherDropped(const PlateResult& longer, const SymbolSpan& longerSpan,
                                  const PlateResult& shorter, const SymbolSpan& shorterSpan) {
  const std::string a = symbolsOf(longer.strings.front());
  const std::string b = symbolsOf(shorter.strings.front());
  return !b.empty() && a.size() == b.size() + 1 && a.compare(0, b.size(), b) == 0 &&
         std::isdigit(static_cast<unsigned char>(a.back())) &&
         shorterSpan.lastScore < kUnreadEndSymbol && longerSpan.lastScore > shorterSpan.lastScore;
}

// Whether `longer`, a reading of one country's template, is `shorter`, one of another country's,
// with a letter before it that stands as a plate's letter (from kOtherCountryLeadingLetter).
bool leadsOtherCountryReading(const PlateResult& longer, const SymbolSpan& longerSpan,
                              const PlateResult& shorter) {
  if (!wholeReadingsOfTwoCountries(longer, shorter)) return false;
  const std::string a = symbolsOf(longer.strings.front());
  const std::string b = symbolsOf(shorter.strings.front());
  return !b.empty() && a.size() == b.size() + 1 && a.compare(1, b.size(), b) == 0 &&
         leadingLetterStands(a, longerSpan, kOtherCountryLeadingLetter);
}

// Whether `longer` and `shorter`, whole readings of two countries' templates, read the symbols of
// `shorter` in order in `longer` with two or more beside them (the letter O as the digit 0): the
// longer one read more of the plate. A symbol more before them must stand as a plate's letter
// (from kOtherCountryLeadingLetter, as leadsOtherCountryReading asks): a flag's edge there is a
// mark beside the plate.
bool holdsOtherCountryReading(const PlateResult& longer, const SymbolSpan& longerSpan,
                              const PlateResult& shorter) {
  if (!wholeReadingsOfTwoCountries(longer, shorter)) return false;
  const std::string a = symbolsAsRead(longer.strings.front());
  const std::string b = symbolsAsRead(shorter.strings.front());
  if (b.empty() || a.size() < b.size() + 2) return false;
  std::size_t k = 0;
  for (const char c : a)
    if (k < b.size() && c == b[k]) ++k;
  if (k < b.size()) return false;
  return a.front() == b.front() || leadingLetterStands(symbolsOf(longer.strings.front()),
                                                       longerSpan, kOtherCountryLeadingLetter);
}

// Whether `longer`, a whole reading, is `shorter` with two or three digits after it (a region),
// the last read surely.
bool addsRegion(const PlateResult& longer, const SymbolSpan& longerSpan,
                const PlateResult& shorter) {
  if (shorter.strings.empty()) return false;
  const std::string a = symbolsOf(longer.strings.front());
  const std::string b = symbolsOf(shorter.strings.front());
  if (b.empty() || a.size() < b.size() + 2 || a.size() > b.size() + 3 ||
      a.compare(0, b.size(), b) != 0)
    return false;
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(b.size()), a.end(), digit) &&
         longerSpan.lastScore >= kSureEndSymbol;
}

// Whether the template of `plate`'s first reading changed a symbol as read: the text as read
// follows it with as many symbols, one of them another (the letter O and the digit 0 are one class
// to the classifier: a template spelling either is no change).
bool correctsReadSymbol(const PlateResult& plate) {
  if (plate.strings.size() < 2) return false;
  const std::string a = symbolsAsRead(plate.strings[0]);
  const std::string b = symbolsAsRead(plate.strings[1]);
  return a.size() == b.size() && a != b;
}

// Symbols reaching this share of the plate image's width from its end reach the cut's end. The
// symbols of a plate cut whole keep a margin to its ends (the plate image is the outline or the box
// with the plate's frame: 11-18 columns of 224 on the phone photos); a symbol at the image's end is
// one the outline or the box cut into. At 0.04 (9 columns) a camera frame's plate whose box stopped
// 22 pixels short of it, warped to an outline that ran into its search region's border, read
// A172HH19 of A172HH199 from symbols up to column 215: not reaching the end, it was not read
// widened.
constexpr float kCutEndShare = 0.05f;

// A box read again at an end it may stop short of is widened there by this share of its width.
// The plate detector's boxes on camera frames (plates 90-200 pixels wide in a 1080p frame) stop
// short of an end by up to 10-15 % of the plate's width, and the outline search's 8 % left the
// first letter out of several such reads. Chosen on the k-fold photos' camera frames and the
// choice bank with the small configuration (8 bits; shares of 0.08, 0.12, 0.15, 0.2 and 0.25): at
// 0.15 the camera frames of the phone photos read 218 -> 219 of 246 (check draw 436 -> 438 of
// 492), every other k-fold set as at 0.08, the choice bank 615 -> 640 of 1589; at 0.2 and more the
// wider cut took in marks beside the plate and the phone photos read fewer (74 and 75 of 82
// against 76). A widened reading is taken only with a sure end symbol more (prefersWidenedReading).
constexpr float kWidenedReadShare = 0.15f;

bool reachesLeftEnd(const SymbolSpan& span, int32_t plateImageWidth) {
  return span.found && span.bounds.x <= kCutEndShare * static_cast<float>(plateImageWidth);
}

bool reachesRightEnd(const SymbolSpan& span, int32_t plateImageWidth) {
  return span.found && span.bounds.x + span.bounds.width >=
                           (1.0f - kCutEndShare) * static_cast<float>(plateImageWidth);
}

// Whether a reading's symbols start with a digit.
bool startsWithDigit(const std::string& symbols) {
  return !symbols.empty() && std::isdigit(static_cast<unsigned char>(symbols.front())) != 0;
}

// Whether a plate's (template's) reading starts with a digit.
bool startsWithDigit(const PlateResult& plate) {
  return !plate.strings.empty() && startsWithDigit(symbolsOf(plate.strings.front()));
}

// Whether `second`'s symbols are `first`'s without its first symbol and with one more after them
// (O and the digit 0 alike): the second cut lies further right, cut into the plate's left end where
// the first held it, and took a mark beside the plate's right end.
bool losesFirstSymbolOf(const PlateResult& second, const PlateResult& first) {
  const std::string a = symbolsAsRead(first.strings.front());
  const std::string b = symbolsAsRead(second.strings.front());
  return a.size() >= 2 && b.size() == a.size() && b.compare(0, a.size() - 1, a, 1) == 0;
}

// Whether a plate's reading fits a template wholly and surely.
bool readsSurely(const PlateResult& plate) {
  return readsWholly(plate) && plate.confidence.front() >= kSureReading;
}

}  // namespace

std::string symbolsOf(const std::string& text) {
  std::string symbols;
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) symbols += c;
  return symbols;
}

bool readsWholly(const PlateResult& plate) {
  return !plate.strings.empty() && !plate.templates.empty() && plate.templates.front() != "none" &&
         plate.strings.front().find('?') == std::string::npos;
}

void readEndScores(SymbolSpan& span, const SymbolSet& set, const ClassifiedSymbols& classified) {
  span.firstScore = span.lastScore = 0.0f;
  if (set.lineCount != 1 || set.symbols.empty()) return;
  const auto last = static_cast<int32_t>(set.symbols.size()) - 1;
  for (std::size_t k = 0; k < classified.symbolRefs.size() && k < classified.probabilities.size();
       ++k) {
    const SymbolRef& ref = classified.symbolRefs[k];
    const std::vector<float>& scores = classified.probabilities[k];
    if (ref.imageIndex != set.imageIndex || ref.plateIndex != set.plateIndex || scores.empty())
      continue;
    const float best = *std::max_element(scores.begin(), scores.end());
    if (ref.symbolIndex == 0) span.firstScore = best;
    if (ref.symbolIndex == last) span.lastScore = best;
  }
}

bool readsStraightAgain(const PlateResult& warped, const SymbolSpan& span,
                        int32_t plateImageWidth) {
  // A cut whose outline was not found is the straight cut of its box already.
  if (!span.frame.warped) return false;
  if (!readsWholly(warped)) return true;
  if (plateImageWidth < 1) return false;
  // A symbol the outline cut into reads unsurely; a whole one read surely needs no second cut.
  return (reachesLeftEnd(span, plateImageWidth) && span.firstScore < kSureEndSymbol) ||
         (reachesRightEnd(span, plateImageWidth) && span.lastScore < kSureEndSymbol);
}

cv::Rect widenedReadBox(const cv::Rect& box, int32_t imageWidth, PlateEnd end) {
  return widenBox(box, imageWidth, end, kWidenedReadShare);
}

std::optional<PlateEnd> cutEndReached(const SymbolSpan& span, int32_t plateImageWidth) {
  if (plateImageWidth < 1) return std::nullopt;
  // A warped cut ends where the plate's outline does, unless the outline ran into its search
  // region's border there.
  const auto open = [&](PlateEnd end) {
    return !span.frame.warped || span.frame.outlineAtBorder == end;
  };
  if (reachesRightEnd(span, plateImageWidth) && open(PlateEnd::right)) return PlateEnd::right;
  if (reachesLeftEnd(span, plateImageWidth) && open(PlateEnd::left)) return PlateEnd::left;
  return std::nullopt;
}

bool prefersSecondCutReading(const PlateResult& first, const PlateResult& second,
                             const SymbolSpan& secondSpan) {
  // Neither fits a template: the second cut's reading is the plate's text more nearly when it is
  // the first with the end symbol the first cut cut off (384YH99 of a phone photo's P384YH99,
  // warped to 384YH9), and the widened read that may follow starts from it.
  if (!readsWholly(first) && !readsWholly(second))
    return !first.strings.empty() && !second.strings.empty() &&
           addsSureEndSymbol(second, secondSpan, first);
  if (!readsWholly(second)) return false;
  if (extendsAnyReading(second, secondSpan, first)) return true;
  // A whole reading that lost the first cut's first symbol reads less of the plate, not more.
  if (!readsWholly(first)) return first.strings.empty() || !losesFirstSymbolOf(second, first);
  // A template that had to change a read symbol fits no better than none against one that reads
  // the plate as read, as many symbols or more, more surely: with every country on, a warped cut
  // that lost the X of K519YX197 read K519Y19, and a Tajik template took it as 1519Y19 (0.37); the
  // straight cut read K519YX19 (base_1, 0.53).
  return correctsReadSymbol(first) && !correctsReadSymbol(second) &&
         symbolsOf(second.strings.front()).size() >= symbolsOf(first.strings.front()).size() &&
         second.confidence.front() > first.confidence.front();
}

bool mayLackLeadingLetter(const PlateResult& reading, const PlateTemplates& templates,
                          const std::vector<std::string>& countries) {
  // Each reading: the template's, and the text as read when the template corrected a symbol; not
  // a template's that left a place unknown (its symbols, without it, are not the plate's).
  for (const std::string& text : reading.strings) {
    if (text.find('?') != std::string::npos) continue;
    const std::string symbols = symbolsOf(text);
    if (startsWithDigit(symbols) && fitsWithLeadingLetter(templates, countries, symbols))
      return true;
  }
  return false;
}

bool mayLackRegion(const PlateResult& reading, const PlateTemplates& templates,
                   const std::vector<std::string>& countries) {
  // A reading that fits no template may hold the first of its region's digits too.
  return !reading.strings.empty() &&
         fitsWithRegionAfter(templates, countries, symbolsOf(reading.strings.front()),
                             !readsWholly(reading));
}

std::optional<PlateEnd> widenedEnd(const PlateResult& reading, const SymbolSpan& cutSpan,
                                   int32_t plateImageWidth, bool lacksLeadingLetter,
                                   bool lacksRegion) {
  const std::optional<PlateEnd> reached = cutEndReached(cutSpan, plateImageWidth);
  if (readsWholly(reading)) {
    if (reached) return reached;
    if (lacksLeadingLetter) return PlateEnd::left;
    if (lacksRegion) return PlateEnd::right;
    return std::nullopt;
  }
  // A widened reading replaces one that fits no template only with a symbol added to it.
  if (cutSpan.frame.warped || !cutSpan.found) return std::nullopt;
  if (reached && !reading.strings.empty() && !symbolsOf(reading.strings.front()).empty())
    return reached;
  // A reading that lost its leading letter starts with the digit that followed it; one that starts
  // with a letter kept it (a box reading no template is often no plate: each one read again costs a
  // plate image's symbols and classes). A plate that starts with digits (a Kazakh one) and reads
  // with its region's lost digits after it, but not with a letter before it, lost its right end.
  if (startsWithDigit(reading) && (lacksLeadingLetter || !lacksRegion)) return PlateEnd::left;
  if (lacksRegion) return PlateEnd::right;
  return std::nullopt;
}

bool prefersWidenedReading(const PlateResult& first, const PlateResult& widened,
                           const SymbolSpan& widenedSpan) {
  // A digit-first template of another country takes a Russian plate without its first letter by
  // correcting one of its symbols (421YH199 as 421YHT99): the texts as read compare.
  return readsWholly(widened) && (extendsAnyReading(widened, widenedSpan, first) ||
                                  leadsOtherCountryReading(widened, widenedSpan, first) ||
                                  addsRegion(widened, widenedSpan, first));
}

SymbolSpan symbolSpan(const SymbolSet& set, int32_t plateImageHeight, const PlateFrame& frame) {
  SymbolSpan span;
  span.plateImageHeight = plateImageHeight;
  span.frame = frame;
  if (set.symbols.empty() || plateImageHeight < 1) return span;
  int32_t left = set.symbols.front().x, right = set.symbols.front().right;
  int32_t top = set.symbols.front().y, bottom = set.symbols.front().bottom;
  std::vector<int32_t> heights;
  heights.reserve(set.symbols.size());
  for (const SymbolBox& s : set.symbols) {
    left = std::min(left, s.x);
    right = std::max(right, s.right);
    top = std::min(top, s.y);
    bottom = std::max(bottom, s.bottom);
    heights.push_back(s.height);
  }
  std::sort(heights.begin(), heights.end());
  const std::size_t n = heights.size();
  span.medianHeight = n % 2 == 1 ? static_cast<float>(heights[n / 2])
                                 : 0.5f * static_cast<float>(heights[n / 2 - 1] + heights[n / 2]);
  span.bounds = cv::Rect2f(static_cast<float>(left), static_cast<float>(top),
                           static_cast<float>(right - left), static_cast<float>(bottom - top));
  span.firstHeight = static_cast<float>(set.symbols.front().height);
  span.found = true;
  return span;
}

bool isLooseCut(const SymbolSpan& span) {
  if (!span.found || span.medianHeight <= 0.0f) return false;
  return span.medianHeight < kLooseSymbolShare * static_cast<float>(span.plateImageHeight);
}

cv::Rect tightenedBox(const SymbolSpan& span, int32_t imageWidth, int32_t imageHeight) {
  const float mx = kEndMargin * span.medianHeight;
  const float my = kLineMargin * span.medianHeight;
  const cv::Rect2f& b = span.bounds;
  const std::array<cv::Point3d, 4> corners = {
      cv::Point3d(b.x - mx, b.y - my, 1.0), cv::Point3d(b.x + b.width + mx, b.y - my, 1.0),
      cv::Point3d(b.x - mx, b.y + b.height + my, 1.0),
      cv::Point3d(b.x + b.width + mx, b.y + b.height + my, 1.0)};
  double x1 = 1e18, y1 = 1e18, x2 = -1e18, y2 = -1e18;
  for (const cv::Point3d& c : corners) {
    const cv::Vec3d p = span.frame.toImage * cv::Vec3d(c.x, c.y, c.z);
    if (!(std::fabs(p[2]) > 1e-12)) return {};
    const double x = p[0] / p[2], y = p[1] / p[2];
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x);
    y2 = std::max(y2, y);
  }
  const double left = std::max(0.0, std::round(x1));
  const double top = std::max(0.0, std::round(y1));
  const double right = std::min(static_cast<double>(imageWidth), std::round(x2));
  const double bottom = std::min(static_cast<double>(imageHeight), std::round(y2));
  if (right - left < 1.0 || bottom - top < 1.0) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

cv::Rect recutBox(const PlateDetection& detected, const PlateResult& first, const SymbolSpan& span,
                  int32_t imageWidth, int32_t imageHeight) {
  if (detected.classid != 0 || !isLooseCut(span)) return {};
  const cv::Rect box = tightenedBox(span, imageWidth, imageHeight);
  const bool muchTighter = static_cast<double>(box.area()) <
                           kMuchTighterArea * static_cast<double>(detected.width) * detected.height;
  if (readsSurely(first) && !muchTighter) return {};
  return box;
}

bool prefersRecutReading(const PlateResult& first, const SymbolSpan& firstSpan,
                         const PlateResult& recut, const SymbolSpan& recutSpan) {
  if (!readsWholly(recut)) return false;
  if (!readsWholly(first)) return true;
  if (addsSureEndSymbol(recut, recutSpan, first)) return true;
  if (addsSureEndSymbol(first, firstSpan, recut)) return false;
  if (readsEndDigitTheOtherDropped(first, firstSpan, recut, recutSpan)) return false;
  if (readsEndDigitTheOtherDropped(recut, recutSpan, first, firstSpan)) return true;
  if (holdsLeadingLetterAndLastDigit(recut, recutSpan, first)) return true;
  if (leadsOtherCountryReading(recut, recutSpan, first)) return true;
  if (leadsOtherCountryReading(first, firstSpan, recut)) return false;
  if (holdsOtherCountryReading(recut, recutSpan, first)) return true;
  if (holdsOtherCountryReading(first, firstSpan, recut)) return false;
  return !(recut.confidence.front() < first.confidence.front());
}

bool takeRecutReading(const PlateDetection& detected, const PlateResult& recut,
                      const SymbolSpan& recutSpan, PlateResult& plate,
                      const SymbolSpan& plateSpan) {
  if (!prefersRecutReading(plate, plateSpan, recut, recutSpan)) return false;
  plate = recut;
  // The plate keeps the box it was detected with: trackers and journals follow that one.
  placeAtDetection(plate, detected);
  return true;
}

bool takeWholeReading(const PlateDetection& detected, const std::vector<PlateResult>& wholeReadings,
                      int32_t fewestSymbols, PlateResult& plate) {
  if (readsWholly(plate) || plate.strings.empty()) return false;
  const std::size_t own = symbolsOf(plate.strings.front()).size();
  if (own == 0 || static_cast<int64_t>(own) < fewestSymbols) return false;
  const PlateResult* best = nullptr;
  for (const PlateResult& reading : wholeReadings)
    if (readsWholly(reading) && symbolsOf(reading.strings.front()).size() > own &&
        (!best || reading.confidence.front() > best->confidence.front()))
      best = &reading;
  if (!best) return false;
  plate = *best;
  placeAtDetection(plate, detected);
  return true;
}

bool takeAgreedReading(const PlateDetection& detected,
                       const std::vector<PlateResult>& wholeReadings, PlateResult& plate) {
  if (!readsWholly(plate)) return false;
  const std::string kept = symbolsOf(plate.strings.front());
  // Per text read: how many cuts read it, and its most confident read.
  struct Agreement {
    int32_t cuts = 0;
    const PlateResult* surest = nullptr;
  };
  std::map<std::string, Agreement> texts;
  for (const PlateResult& reading : wholeReadings) {
    if (!readsWholly(reading)) continue;
    Agreement& agreement = texts[symbolsOf(reading.strings.front())];
    ++agreement.cuts;
    if (!agreement.surest || reading.confidence.front() > agreement.surest->confidence.front())
      agreement.surest = &reading;
  }
  const auto keptEntry = texts.find(kept);
  const Agreement* keptText = keptEntry != texts.end() ? &keptEntry->second : nullptr;
  const int32_t keptCuts = keptText ? keptText->cuts : 0;
  const Agreement* chosen = nullptr;
  for (const auto& [text, agreement] : texts) {
    if (text == kept || text.size() != kept.size() || agreement.cuts < kAgreeingCuts ||
        agreement.cuts <= keptCuts ||
        !(agreement.surest->confidence.front() > plate.confidence.front()))
      continue;
    if (!chosen || agreement.cuts > chosen->cuts ||
        (agreement.cuts == chosen->cuts &&
         agreement.surest->confidence.front() > chosen->surest->confidence.front()))
      chosen = &agreement;
  }
  if (!chosen) {
    // The kept text read more surely by another cut: the plate takes that read.
    if (keptCuts < kAgreeingCuts ||
        !(keptText->surest->confidence.front() > plate.confidence.front()))
      return false;
    chosen = keptText;
  }
  plate = *chosen->surest;
  placeAtDetection(plate, detected);
  return true;
}

}  // namespace zorvik
