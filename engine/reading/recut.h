#pragma once
// The second readings of a plate, each from its box cut again, and which reading the plate keeps,
// by these rules (engine/README.md gives each rule's case table in the tests):
//  1. unsure box read once: an unsure box read with little confidence is not read again
//     (readsAgain, unsure_plates.h);
//  2. straight cut: a plate warped to its outline that reads no template wholly, or whose unsurely
//     read end symbol stands at an end of the warped image, is read again from the straight cut of
//     its box (the outline may be a field inside the plate or cut its end symbols)
//     (readsStraightAgain);
//  3. straight reading taken: when it reads wholly and the first does not, holds one more sure end
//     symbol (rule 8), or no template changed it where the first's template changed a symbol
//     read (prefersSecondCutReading);
//  4. widened box: a plate whose cut's symbols reach its end, or whose reading may lack its leading
//     letter or its region, is read again from its box widened there (the detector's box may stop
//     short of the plate) (widenedEnd, widenedReadBox);
//  5. widened reading taken: only a whole reading with one more sure end symbol (rule 8) or the
//     region's digits after the first (prefersWidenedReading);
//  6. tightened box: a plate box loose around the plate gives a plate image in which the symbols
//     stand small, which the symbol networks, trained on plates cut close, read worse; the box
//     around the symbols found, with margins in symbol heights, is read again (isLooseCut,
//     recutBox);
//  7. tightened reading taken: a whole reading against one of no template, or the more confident
//     of two whole ones (prefersRecutReading);
//  8. one more sure end symbol: of two readings, the one that is the other with a surely read
//     symbol more at its start or end is kept whatever the confidences: the other cut lost it (a
//     two-digit region fits as well as the three-digit one);
//  9. agreed reading: last, the reading more of the plate's cuts agree on (takeAgreedReading);
// 10. whole reading of more symbols: a sure box's plate of no template takes a cut's whole reading
//     of more symbols (takeWholeReading).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"
#include "engine/networks/plate_detection.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/rectify.h"
#include "engine/reading/symbols.h"

namespace zorvik {

// ---- Which reading a plate keeps, and the straight cut of its box.

// Whether a plate's first reading is a template's with every place known (not "none", no "?").
bool readsWholly(const PlateResult& plate);

// The symbols of a reading, without the markers an expanded result puts among them.
std::string symbolsOf(const std::string& text);

// ---- The box tightened around the plate's symbols.

// The symbols of one plate image: their bounds and median height in plate-image pixels, and
// where the plate image lies in its source image. `found` is false without symbols.
struct SymbolSpan {
  bool found = false;
  cv::Rect2f bounds;
  float medianHeight = 0.0f;
  float firstHeight = 0.0f;  // the height of the set's first symbol
  // The scores the first and the last symbol of a one-line plate were read with (readEndScores);
  // 0 unread, rejected or on a plate of two lines, whose reading's ends are no ends of the plate.
  float firstScore = 0.0f;
  float lastScore = 0.0f;
  int32_t plateImageHeight = 0;
  PlateFrame frame;
};

// The span of the (unflagged) symbols of `set`, read from a plate image of `plateImageHeight` rows
// placed in its source image by `frame`.
SymbolSpan symbolSpan(const SymbolSet& set, int32_t plateImageHeight, const PlateFrame& frame);

// Gives `span`, the span of `set`'s symbols, the scores its first and last symbols were read with:
// the best of their scores in `classified` (scoreSymbol's, the detector's box score times the
// classifier's), when the set is one line.
void readEndScores(SymbolSpan& span, const SymbolSet& set, const ClassifiedSymbols& classified);

// Whether a plate warped to its outline is read again from the straight cut of its box: when its
// reading (`warped`) fits no template wholly, or when its symbols (`span`, in a plate image
// `plateImageWidth` wide) reach within kCutEndShare of an end of the warped image and the symbol
// there was read unsurely (under kSureEndSymbol): the outline may end inside the plate there and
// cut off an end symbol (a region's last digit, half of it left), while the rest still fits a
// template (a two-digit region). A cut whose outline was not found (`span.frame` not warped) is
// the straight cut of its box already and is never read again so.
bool readsStraightAgain(const PlateResult& warped, const SymbolSpan& span, int32_t plateImageWidth);

// The end of a cut, straight or warped, that its symbols reach (as readsStraightAgain; the right
// one when both): the box may stop short of the plate there and cut off an end symbol (a region's
// last digit), while the rest fits a template. The outline search looks only a little past the
// box (widenForOutlineSearch), so a plate warped to its outline is cut there too when the box
// stops further short. A plate that reads wholly is read again from its box widened at that end
// (widenedReadBox).
std::optional<PlateEnd> cutEndReached(const SymbolSpan& span, int32_t plateImageWidth);

// Whether a second cut's reading (the straight cut of a warped plate, the widened box of a straight
// cut) replaces the plate's first reading: when it reads wholly and the first does not (unless it
// is the first's symbols without the first one and with one more after them: a cut further right,
// into the plate's left end), or when it is the first reading with one symbol more at its start
// or end (the symbol the first cut cut off; so also when neither fits a template; any reading of
// each compared, the letter O as the digit 0, when the second reads wholly) and that symbol was
// read surely (`secondSpan`'s end scores, kSureEndSymbol), or is a letter before it that stands as
// high as a plate's letter does (kSureLeadingLetter); or with both such a letter at its start and a
// sure digit at its end. A
// first reading whose template changed one of its symbols as read (not the letter O for the digit
// 0) also gives way to a second that no template changed, of as many symbols or more, read more
// confidently: with every country on, a cut that lost a Russian plate's symbol can fit another
// country's template only so.
bool prefersSecondCutReading(const PlateResult& first, const PlateResult& second,
                             const SymbolSpan& secondSpan);

// Whether a plate's reading may be one whose leading letter its box cut off: one of its readings
// (the template's, or the text as read that follows it when the template corrected a symbol; not
// a template's that left a place unknown, "?") starts with a digit and, with a letter before it,
// reads a template of `countries` as read (fitsWithLeadingLetter).
// With several countries' templates on, the digits and letters after a lost leading letter fit
// another country's template (597EP50 of K597EP50 fits a Kazakh one), so the widened read runs
// for whole readings too; most other countries' plates that start with a digit do not fit so and
// cost no second reading.
bool mayLackLeadingLetter(const PlateResult& reading, const PlateTemplates& templates,
                          const std::vector<std::string>& countries);

// Whether a plate's reading may be one whose region its box cut off: its symbols read a template
// of `countries` as read with the region's digits after them (fitsWithRegionAfter; a camera
// frame's T020KB of T020KB98, the box 17 % short of its right end and the region field's digits
// not found in what was left of them). With every country on, such a reading can fit another
// country's template wholly (T020KB a Kyrgyz one), so whole readings are asked too. A reading that
// fits no template may also hold the region's first digit, its last cut off (a Kazakh crop's
// 118LAA1 of 118LAA10, the outline ending at the region field's frame line); a whole one is not so
// asked (every two-digit Russian region would read with a third digit after it).
bool mayLackRegion(const PlateResult& reading, const PlateTemplates& templates,
                   const std::vector<std::string>& countries);

// The end at which a plate is read again from its box widened there (widenedReadBox), from
// its reading (`reading`) and the span of its symbols in the cut it was read from (`cutSpan`:
// for a warped plate that reads no template wholly, the straight cut's; a plate image
// `plateImageWidth` wide), or none:
//  - a plate that reads wholly: the end its symbols reach (cutEndReached), else its left
//    end when its reading may lack its leading letter (`lacksLeadingLetter`, mayLackLeadingLetter),
//    else its right end when it may lack its region (`lacksRegion`, mayLackRegion);
//  - a plate whose symbols were read but fit no template: that end, else its left end when its
//    reading starts with a digit. A box short of the plate's left end cuts into the leading letter
//    (a smaller letter, tight to the frame), and what is left of it at the cut's end is too little
//    for the symbols detector to find: the symbols found stop clear of that end and the reading,
//    starting with the digit after the letter, fits no template (a lost region digit mostly
//    leaves a two-digit region, which fits); but its right end when such a reading may lack its
//    region and not its leading letter (a Kazakh plate starts with digits); else its right end
//    when its reading may lack its region (`lacksRegion`, mayLackRegion).
std::optional<PlateEnd> widenedEnd(const PlateResult& reading, const SymbolSpan& cutSpan,
                                   int32_t plateImageWidth, bool lacksLeadingLetter,
                                   bool lacksRegion = false);

// The box a plate is read again from at `end`, where its box may stop short of the plate: `box`
// widened there by kWidenedReadShare of its width (widenBox), within the image's width. Wider than
// the outline search's widening: the read looks for a whole end symbol, not for an outline.
cv::Rect widenedReadBox(const cv::Rect& box, int32_t imageWidth, PlateEnd end);

// Whether the reading from a plate's widened box replaces its reading from the straight cut
// (`first`): when it reads wholly and is the first reading with one symbol more at its start or
// end, read surely (`widenedSpan`'s end scores, kSureEndSymbol; a letter at its start also when it
// stands as a plate's letter, kSureLeadingLetter): the symbol the box cut off; or with both, a
// letter at its start and a digit at its end (a box short of both ends of a plate). Each reading
// is also compared as read where its template corrected a symbol (its second reading): the letter
// O and the digit 0 are told apart by a template's places, and another country's template takes a
// Russian plate without its first letter by correcting one of its symbols. A
// box that fits no template is often no plate, and a wider cut of one can read a template
// wholly; only the end symbols a cut lost, read surely, tell a plate's end found. A first reading
// of another country's template that the widened one holds after a letter standing as a plate's
// letter gives way to it from a lower score (kOtherCountryLeadingLetter): without its first
// letter a Russian plate fits a Kazakh digit-first template. A first reading gives way to a
// widened one that is it with the region's two or three digits after it, the last read surely (a
// box short of the region field; the first fits no template or another country's).
bool prefersWidenedReading(const PlateResult& first, const PlateResult& widened,
                           const SymbolSpan& widenedSpan);

// Whether the plate's symbols stand small in its plate image: the box was loose around the plate.
bool isLooseCut(const SymbolSpan& span);

// The box around the span's symbols in the source image (of the given size) with the margins of
// the second reading, clipped to the image; empty when nothing of it lies in the image.
cv::Rect tightenedBox(const SymbolSpan& span, int32_t imageWidth, int32_t imageHeight);

// The tightened box a plate detected at `detected` is read again from, or an empty box when it is
// not read again: a plate (classid 0) whose span is loose is, unless its first reading (`first`)
// reads surely and the tightened box is not much smaller than its own (under 0.8 of its area).
// `imageWidth` and `imageHeight` are its source image's size.
cv::Rect recutBox(const PlateDetection& detected, const PlateResult& first, const SymbolSpan& span,
                  int32_t imageWidth, int32_t imageHeight);

// Whether the reading from the tightened box replaces the first one: when it reads a template
// wholly and the first does not, or both do and it is at least as confident. A reading that fits
// no template never replaces one: it may hold fewer symbols than the plate's first reading. Between
// two readings that fit, one that is the other with one symbol more at its start or end, that
// symbol read surely (kSureEndSymbol; the spans are those of the two readings' symbols; or a
// letter before it and a digit after it, as prefersSecondCutReading), is taken whatever the
// confidences: the other cut lost that end symbol (a two-digit region fits a template
// as well as the three-digit one it was cut from). An unsure symbol there is more often a mark
// beside the text (a flag's edge, a screw) read as one more digit, unless the other cut found a
// symbol at that end too and could not read it (its last symbol under the symbol threshold, and
// under the score the longer reading's was read with): then both cuts saw the region's last digit
// and one of them read it (O595AH197 against O595AH19, 0.42 against 0.18). One that comes with a
// letter before the first reading's symbols standing as a plate's letter is the other end of a
// plate whose first cut lost both: the first reading, digit-first, fits another country's template
// wholly (280HY79 a Kazakh one) where with the Russian templates alone it fit none and the
// tightened box's X280HY797 was taken anyway. So, whatever the confidences, of two readings of
// different countries' templates the one that is the other with a letter before it, standing as a
// plate's letter (as prefersWidenedReading), is taken; so is the one that holds the other's
// symbols in order with two or more beside them, one before them standing as a letter (343K197
// of an Armenian template against H343KX197, K090MA of a Kyrgyz one against K090MA199): it read
// more of the plate.
bool prefersRecutReading(const PlateResult& first, const SymbolSpan& firstSpan,
                         const PlateResult& recut, const SymbolSpan& recutSpan);

// Replaces `plate`, the first reading of the plate detected at `detected` (its symbols' span
// `plateSpan`), by `recut`, its reading from the tightened box, when prefersRecutReading says so;
// the plate keeps the box and score it was detected with. Returns whether it was replaced.
bool takeRecutReading(const PlateDetection& detected, const PlateResult& recut,
                      const SymbolSpan& recutSpan, PlateResult& plate, const SymbolSpan& plateSpan);

// ---- The reading a plate's cuts agree on.

// Replaces `plate`, the reading the plate detected at `detected` kept after all its cuts were read,
// by the reading that more of them agree on: `wholeReadings` holds the whole readings (readsWholly)
// of each of its cuts (the first, straight, widened and tightened ones), the kept one among them.
// A reading of as many symbols as the kept one, read by kAgreeingCuts cuts or more and by more of
// them than the kept one, replaces it when one of its reads is more confident than the kept
// reading (its most confident read is taken; of several such readings, the one read most often,
// then the more confident). Each choice between two cuts weighs two readings only: a camera
// frame's plate read K519YX197 by two widened cuts kept the tightened box's K5199X197 of a sport
// template; one read A343KX197 kept it against H343KX197 from its widened and its tightened cut. A
// symbol the classifier confuses in every cut (a blurred P read B) is read alike by several
// cuts, each less surely than the one that read it right, and stays. A kept reading that two cuts
// or more read takes its most confident read (an unsure box's plate read K090MA199 at 0.50, 0.58
// and 0.72 kept the 0.58 of the tightened box, under what an unsure box needs to be reported). The
// plate keeps the box and score it was detected with. Returns whether it was replaced.
bool takeAgreedReading(const PlateDetection& detected,
                       const std::vector<PlateResult>& wholeReadings, PlateResult& plate);

// Replaces `plate`, the reading of a plate detected at `detected` that fits no template after all
// its cuts were read, by the most confident of the whole readings of its cuts (`wholeReadings`)
// that holds more symbols than it: a cut that read a template wholly with more symbols read more of
// the plate (a camera frame's 280HY79 of X280HY797, its first letter and last digit lost by the
// first cut and read by the tightened one's widened cut, which lost the choice between the two
// cuts as a reading of no template loses to none). Only a plate that is reported anyway is so
// read: its reading holds `fewestSymbols` or more (the engine's minSymbolsPlate; a box that read
// two or three marks is no plate, though one of its cuts may fit junk to a template), and its box
// is sure (unsure_plates.h: an unsure box is reported only when its own reading is sure). Returns
// whether it was replaced.
bool takeWholeReading(const PlateDetection& detected, const std::vector<PlateResult>& wholeReadings,
                      int32_t fewestSymbols, PlateResult& plate);

}  // namespace zorvik
