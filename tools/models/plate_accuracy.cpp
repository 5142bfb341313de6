/*
 * Scores plate readings against labelled ones. readLabels turns the CSV into images with their
 * labelled plates, addImage pairs the labels of one image with the plates read from it and adds
 * the outcome to AccuracyTotals, and formatTotals prints the sums. Texts are compared in the form
 * comparableText gives, and both symbol accuracy and misread patterns rest on the alignment made
 * by alignTexts. markBelowMinimumSize has to run before addImage, which turns its flag into counts
 * that are not revisited later.
 */
#include "tools/models/plate_accuracy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qoks::models {
namespace {

// One pass with a quoted state: inside quotes a comma is text and a doubled quote stands for one,
// so a,"b,""c""" gives the cells a and b,"c". A carriage return outside quotes is dropped, so the
// last header name still matches in a file with CRLF line ends.
std::vector<std::string> splitCsvLine(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one, or the first quote of the pair
      // would end the quoted part.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  // The last cell has no comma after it and is added here, so "a," gives two cells, the second
  // empty.
  out.push_back(cur);
  return out;
}

// Accepts a cell only when stoi used all of it: "12px" stops after 2 of 4 characters and is
// refused. An empty or overflowing number makes stoi throw, which is caught here so that it ends
// in the same message with the line number.
int toInt(const std::string& s, int lineNo, const char* what) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("line " + std::to_string(lineNo) + ": " + what +
                           " is not an integer: \"" + s + "\"");
}

// UTF-8 code points of a text, each as its own string.
std::vector<std::string> codePoints(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xD0 >> 5 is 6, so two bytes. A byte that
    // cannot start a symbol counts as one, so the loop moves on even in malformed text.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A text cut off inside a symbol yields the bytes that are left.
    n = std::min(n, s.size() - i);
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// Column positions are looked up once from the header, -1 for an absent one. Rows are grouped by
// their resolved path, compared as a string, so "a.jpg" and "./a.jpg" would be two images. The
// index holds positions in the vector, not pointers, because push_back may move the elements.
std::vector<LabelledImage> readLabels(const std::string& csvPath) {
  std::ifstream in(csvPath);
  if (!in) throw std::runtime_error("cannot open " + csvPath);
  std::string line;
  if (!std::getline(in, line)) throw std::runtime_error(csvPath + ": empty file");
  const auto header = splitCsvLine(line);
  // Names are tried in the order given, so "plate_text" wins when "text" is there too.
  auto column = [&](std::initializer_list<const char*> names) -> int {
    for (const char* n : names) {
      auto it = std::find(header.begin(), header.end(), n);
      if (it != header.end()) return static_cast<int>(it - header.begin());
    }
    return -1;
  };
  const int file = column({"file"});
  const int text = column({"plate_text", "text"});
  const int x = column({"x"}), y = column({"y"}), w = column({"w"}), h = column({"h"});
  const int zone = column({"zone"});
  const int config = column({"config"});
  if (file < 0) throw std::runtime_error(csvPath + ": no \"file\" column");
  // A box needs all four columns; with one of them absent the others are ignored and the labels
  // have no box.
  const bool boxes = x >= 0 && y >= 0 && w >= 0 && h >= 0;
  const std::filesystem::path base = std::filesystem::path(csvPath).parent_path();

  std::vector<LabelledImage> images;
  std::map<std::string, std::size_t> index;
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line == "\r") continue;
    const auto cells = splitCsvLine(line);
    // The highest column index in use. With the file in column 0 and the text in column 5 a row
    // needs six cells; cells may be absent only after the last column that is read.
    const int need = std::max({file, text, zone, config, boxes ? std::max({x, y, w, h}) : -1});
    if (static_cast<int>(cells.size()) <= need) {
      throw std::runtime_error("line " + std::to_string(lineNo) + ": too few columns");
    }
    std::filesystem::path p(cells[static_cast<std::size_t>(file)]);
    if (p.is_relative()) p = base / p;
    const std::string key = p.string();
    // images.size() is the slot the push_back below fills. For a path seen before, emplace changes
    // nothing and returns the older entry, so the row's plate joins that image.
    auto [it, added] = index.emplace(key, images.size());
    if (added) {
      images.push_back({key, {}, {}});
      // Taken from the image's first row; this cell is not looked at in its later rows.
      if (config >= 0 && !cells[static_cast<std::size_t>(config)].empty()) {
        std::filesystem::path c(cells[static_cast<std::size_t>(config)]);
        if (c.is_relative()) c = base / c;
        images.back().config = c.string();
      }
    }
    PlateLabel label;
    if (text >= 0) label.text = cells[static_cast<std::size_t>(text)];
    if (zone >= 0) label.group = cells[static_cast<std::size_t>(zone)];
    // An empty x cell means the row has no box. Once x is filled, the other three must be integers
    // too, or toInt throws.
    if (boxes && !cells[static_cast<std::size_t>(x)].empty()) {
      label.box = {toInt(cells[static_cast<std::size_t>(x)], lineNo, "x"),
                   toInt(cells[static_cast<std::size_t>(y)], lineNo, "y"),
                   toInt(cells[static_cast<std::size_t>(w)], lineNo, "w"),
                   toInt(cells[static_cast<std::size_t>(h)], lineNo, "h")};
      label.hasBox = true;
    }
    images[it->second].plates.push_back(label);
  }
  return images;
}

// Works symbol by symbol, since a Cyrillic letter takes two bytes and must be replaced whole. With
// Cyrillic letters, "[А123ВС] 77" becomes the Latin "A123BC77". The table holds both cases of its
// letters, so they need no separate upper-casing.
std::string comparableText(std::string_view utf8, LetterO letterO) {
  static const std::map<std::string, char> lookAlikes = {{"\xD0\x90", 'A'},
                                                         {"\xD0\x92", 'B'},
                                                         {"\xD0\x95", 'E'},
                                                         {"\xD0\x9A", 'K'},
                                                         {"\xD0\x9C", 'M'},
                                                         {"\xD0\x9D", 'H'},
                                                         {"\xD0\x9E", '0'},
                                                         {"\xD0\xA0", 'P'},
                                                         {"\xD0\xA1", 'C'},
                                                         {"\xD0\xA2", 'T'},
                                                         {"\xD0\xA3", 'Y'},
                                                         {"\xD0\xA5", 'X'},
                                                         // lower-case forms
                                                         {"\xD0\xB0", 'A'},
                                                         {"\xD0\xB2", 'B'},
                                                         {"\xD0\xB5", 'E'},
                                                         {"\xD0\xBA", 'K'},
                                                         {"\xD0\xBC", 'M'},
                                                         {"\xD0\xBD", 'H'},
                                                         {"\xD0\xBE", '0'},
                                                         {"\xD1\x80", 'P'},
                                                         {"\xD1\x81", 'C'},
                                                         {"\xD1\x82", 'T'},
                                                         {"\xD1\x83", 'Y'},
                                                         {"\xD1\x85", 'X'}};
  std::string out;
  for (const std::string& cp : codePoints(utf8)) {
    if (cp.size() == 1) {
      char c = cp[0];
      if (c == '*' || c == '[' || c == ']' || c == '#' || c == ' ' || c == '-') continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // Comes after the upper-casing, so a small "o" becomes 0 as well.
      if (c == 'O' && letterO == LetterO::kAsZero) c = '0';
      out += c;
      continue;
    }
    auto it = lookAlikes.find(cp);
    // In the table '0' stands for the Cyrillic O alone, so that value is enough to recognise the
    // letter and write a Latin O when it is to be kept.
    if (it != lookAlikes.end()) {
      // Cyrillic O is the letter O
      out += it->second == '0' && letterO == LetterO::kKept ? 'O' : it->second;
    } else if (cp == "\xD0\xB1") {
      out += "\xD0\x91";  // б -> Б
    } else if (cp == "\xD0\xB3") {
      out += "\xD0\x93";  // г -> Г
    } else {
      out += cp;
    }
  }
  return out;
}

// Fills an edit-distance table, then walks back from its last cell to name the edits, so their
// number equals the distance. Reading "A12BC77" against "A123BC77" gives distance 1 and one
// missing symbol, at position 3 counted from 0.
TextEdits alignTexts(std::string_view read, std::string_view expected) {
  const auto a = codePoints(read);
  const auto b = codePoints(expected);
  const std::size_t n = a.size(), m = b.size();
  // d[i][j]: edits turning the first j symbols of `expected` into the first i of `read`.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  // The borders compare with an empty text, where each symbol costs one edit; an empty reading
  // therefore reports the whole label as missing.
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      // In order: a symbol only in the reading, a symbol only in the label, and a match (0) or a
      // replacement (1).
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  // Back from the end, a match or a wrong symbol first, then a missing one, then an extra one.
  TextEdits edits;
  // The order of the tests decides between equally short alignments. For "7" read against "77" the
  // last 7 is matched first, so position 0 is reported missing, not position 1; addMisread sorts
  // losses by these positions.
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)) {
      if (a[i - 1] != b[j - 1]) edits.wrong.emplace_back(b[j - 1], a[i - 1]);
      --i;
      --j;
    } else if (j > 0 && d[i][j] == d[i][j - 1] + 1) {
      edits.missing.push_back(j - 1);
      --j;
    } else {
      // Also reached when j is 0: both tests above need j > 0, so what is left of the reading
      // counts as extra.
      ++edits.extra;
      --i;
    }
  }
  // The walk ran from the end, so both lists are turned back into text order.
  std::reverse(edits.missing.begin(), edits.missing.end());
  std::reverse(edits.wrong.begin(), edits.wrong.end());
  return edits;
}

// Extra symbols cost as much as missing ones: "A1234" read for "A123" has one edit and scores 3,
// not 4.
int32_t matchedSymbols(std::string_view read, std::string_view expected) {
  const TextEdits edits = alignTexts(read, expected);
  const auto edited =
      edits.missing.size() + edits.wrong.size() + static_cast<std::size_t>(edits.extra);
  // A long wrong reading can have more edits than the label has symbols. The signed casts let the
  // difference go negative, so that max can raise it to 0; unsigned sizes would wrap round.
  return std::max(0, static_cast<int>(codePoints(expected).size()) - static_cast<int>(edited));
}

// For a label from x 100 to 300 and a found box from 110 to 280, left is 10 / 200 = 0.05 and right
// is 20 / 200 = 0.10. Only the right end is then over kBoxShortShare, as the callers compare with
// a strict "more than".
BoxShortfall boxShortfall(const cv::Rect& labelled, const cv::Rect& found) {
  // Keeps the divisions below from a zero width; such a label reports no shortfall.
  if (labelled.width <= 0) return {};
  const double width = labelled.width;
  return {std::max(0, found.x - labelled.x) / width,
          std::max(0, labelled.x + labelled.width - (found.x + found.width)) / width};
}

// A plate short at both ends adds to shortLeft and to shortRight, so these two and whole can add
// up to more than plates.
void addCoverage(BoxCoverage& coverage, const BoxShortfall& shortfall) {
  ++coverage.plates;
  coverage.leftShortfallSum += shortfall.left;
  coverage.rightShortfallSum += shortfall.right;
  const bool left = shortfall.left > kBoxShortShare;
  const bool right = shortfall.right > kBoxShortShare;
  coverage.shortLeft += left ? 1 : 0;
  coverage.shortRight += right ? 1 : 0;
  coverage.whole += left || right ? 0 : 1;
}

// Both texts must already be in comparable form. A pattern is raised once per plate however many
// symbols show it, hence the flags; the confusions map alone counts symbol by symbol.
void addMisread(MisreadPatterns& patterns, std::string_view read, std::string_view expected,
                bool found, bool belowMinimumSize, const BoxShortfall& shortfall) {
  // An unread plate goes into one counter and stops here; otherwise its whole label would be
  // aligned with nothing and show up as lost symbols.
  if (!found || read.empty()) {
    ++(belowMinimumSize ? patterns.belowMinimumSize : patterns.notFound);
    return;
  }
  patterns.boxShortLeft += shortfall.left > kBoxShortShare ? 1 : 0;
  patterns.boxShortRight += shortfall.right > kBoxShortShare ? 1 : 0;
  const auto want = codePoints(expected);
  auto isDigit = [](const std::string& cp) {
    return cp.size() == 1 && cp[0] >= '0' && cp[0] <= '9';
  };
  // The region: the label's last run of digits.
  std::size_t regionStart = want.size();
  while (regionStart > 0 && isDigit(want[regionStart - 1])) --regionStart;
  const TextEdits edits = alignTexts(read, expected);
  bool leading = false, region = false, other = false;
  for (const std::size_t k : edits.missing) {
    // For "A123BC77" the region starts at 6: losing position 0 is the leading letter, 6 or 7 the
    // region, 3 another symbol. A label ending in a letter has no region, and in one of digits
    // alone each loss is a region loss. want[0] exists here, since an empty label has nothing
    // missing.
    if (k == 0 && !isDigit(want[0])) {
      leading = true;
    } else if (k >= regionStart) {
      region = true;
    } else {
      other = true;
    }
  }
  patterns.leadingLetterDropped += leading ? 1 : 0;
  patterns.regionDigitLost += region ? 1 : 0;
  patterns.otherSymbolMissing += other ? 1 : 0;
  patterns.confused += edits.wrong.empty() ? 0 : 1;
  patterns.extraSymbol += edits.extra > 0 ? 1 : 0;
  for (const auto& [label, got] : edits.wrong) ++patterns.confusions[label + ">" + got];
}

// A box of exactly the minimum size is not marked, and a plate without a box gets false.
void markBelowMinimumSize(std::vector<LabelledImage>& images, int32_t minPlateWidth,
                          int32_t minPlateHeight) {
  for (auto& image : images) {
    for (auto& plate : image.plates) {
      plate.belowMinimumSize =
          plate.hasBox && (plate.box.width < minPlateWidth || plate.box.height < minPlateHeight);
    }
  }
}

// Boxes of 10 x 10 shifted by 5 share 50 of 150, about 0.33. Two empty boxes have no union and
// give 0 instead of a division by zero.
double intersectionOverUnion(const cv::Rect& a, const cv::Rect& b) {
  const double inter = (a & b).area();
  const double uni = static_cast<double>(a.area()) + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

// A label of 100 x 20 has area 2000, so the found box may have up to 8000: one of 120 x 60 around
// it gives 1.0, one of 200 x 60 gives 0 although it covers the label.
double heldShare(const cv::Rect& labelled, const cv::Rect& found) {
  const double labelledArea = labelled.area();
  if (labelledArea <= 0 || found.area() > kHeldBoxMaxArea * labelledArea) return 0.0;
  const double share = (labelled & found).area() / labelledArea;
  return share >= kHeldBoxShare ? share : 0.0;
}

// Three matching passes run in a fixed order: IoU, held boxes, then texts without a box. Scoring
// follows once the pairing is final.
void addImage(AccuracyTotals& totals, const std::vector<PlateLabel>& labels,
              const std::vector<ReadPlate>& read, double milliseconds, double cpuMilliseconds) {
  ++totals.images;
  totals.totalCpuMs += cpuMilliseconds;
  totals.platesFound += static_cast<int64_t>(read.size());
  totals.totalMs += milliseconds;
  totals.maxMs = std::max(totals.maxMs, milliseconds);

  // Shared by the passes: plateOf gives a label its plate, -1 for none, and used marks plates
  // already taken, so a plate serves at most one label.
  std::vector<int> plateOf(labels.size(), -1);
  std::vector<bool> used(read.size(), false);
  // Boxes: greedy matching, the best IoU first.
  struct Pair {
    double iou;
    std::size_t label, plate;
  };
  std::vector<Pair> pairs;
  bool anyBox = false;
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (!labels[l].hasBox) continue;
    anyBox = true;
    ++totals.boxLabels;
    for (std::size_t p = 0; p < read.size(); ++p) {
      const double iou = intersectionOverUnion(labels[l].box, read[p].box);
      if (iou >= 0.5) pairs.push_back({iou, l, p});
    }
  }
  // The stable sort keeps pairs of equal IoU in label order, then plate order, so the same input
  // gives the same matching.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
  for (const Pair& pr : pairs) {
    // If label 0 meets plate 0 at 0.9 and plate 1 at 0.6, and label 1 meets plate 0 at 0.7, only
    // the first pair is kept: 0.7 needs a used plate and 0.6 a label already served.
    if (plateOf[pr.label] >= 0 || used[pr.plate]) continue;
    plateOf[pr.label] = static_cast<int>(pr.plate);
    used[pr.plate] = true;
    ++totals.truePositives;
  }
  // Without a labelled box nothing tells whether a reported plate is false, so images with texts
  // alone leave precision untouched.
  if (anyBox) {
    for (bool u : used) totals.falsePositives += u ? 0 : 1;
  }
  // Measured before the later passes fill plateOf, so coverage takes in IoU matches only. Labels
  // matched later keep a shortfall of zero and do not show as cut boxes in the misread patterns.
  std::vector<BoxShortfall> shortfalls(labels.size());
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (!labels[l].hasBox || plateOf[l] < 0) continue;
    shortfalls[l] = boxShortfall(labels[l].box, read[static_cast<std::size_t>(plateOf[l])].box);
    addCoverage(totals.coverage, shortfalls[l]);
  }
  // Gives label l the unused plate of the highest score over `floor`, if any.
  auto takeBestUnused = [&](std::size_t l, double floor, auto score) {
    int best = -1;
    double bestScore = floor;
    for (std::size_t p = 0; p < read.size(); ++p) {
      if (used[p]) continue;
      const double value = score(read[p]);
      // The strict comparison refuses a score equal to the floor and gives a tie to the earlier
      // plate.
      if (value > bestScore) {
        best = static_cast<int>(p);
        bestScore = value;
      }
    }
    if (best < 0) return;
    plateOf[l] = best;
    used[static_cast<std::size_t>(best)] = true;
  };
  // Labelled boxes no plate matched at IoU 0.5: the unused plate whose box holds the labelled box
  // (labels drawn tight round the symbols against a box round the whole plate). Its reading
  // counts; the detection figures above stay those of IoU 0.5.
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (!labels[l].hasBox || plateOf[l] >= 0) continue;
    // heldShare returns 0 for a box that does not hold the label, which the floor of 0 turns down.
    takeBestUnused(l, 0.0, [&](const ReadPlate& p) { return heldShare(labels[l].box, p.box); });
  }
  // Texts without a box: the unused plate whose reading matches best.
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (labels[l].hasBox || labels[l].text.empty()) continue;
    const std::string want = comparableText(labels[l].text);
    // The floor of -1 lets a score of 0 through, so a text label takes an unused plate even when
    // no symbol agrees. Earlier labels choose first.
    takeBestUnused(l, -1.0, [&](const ReadPlate& p) {
      return static_cast<double>(matchedSymbols(comparableText(p.text), want));
    });
  }
  for (std::size_t l = 0; l < labels.size(); ++l) {
    if (labels[l].text.empty()) continue;
    const std::string want = comparableText(labels[l].text);
    const std::string got =
        plateOf[l] >= 0 ? comparableText(read[static_cast<std::size_t>(plateOf[l])].text) : "";
    const bool exact = got == want;
    ++totals.labelledPlates;
    totals.exactReads += exact ? 1 : 0;
    // A reading that is not empty implies a matched plate, so plateOf[l] is a valid index inside
    // this block.
    if (!got.empty()) {
      const bool sent =
          read[static_cast<std::size_t>(plateOf[l])].confidence >= totals.minConfidence;
      // With a minimum of 0.5, an exact read at 0.4 counts here, and a wrong one at 0.5 counts in
      // wrongAtMinimum.
      totals.exactUnderMinimum += exact && !sent ? 1 : 0;
      totals.wrongReads += exact ? 0 : 1;
      totals.wrongAtMinimum += !exact && sent ? 1 : 0;
    }
    // An exact read has already had O and 0 made equal; comparing again with the O kept finds
    // those that differ in that alone.
    if (exact && plateOf[l] >= 0 &&
        comparableText(read[static_cast<std::size_t>(plateOf[l])].text, LetterO::kKept) !=
            comparableText(labels[l].text, LetterO::kKept))
      ++totals.letterOMixedUp;
    if (labels[l].belowMinimumSize) {
      ++totals.belowMinimumSize;
      totals.belowMinimumSizeExact += exact ? 1 : 0;
    }
    if (!exact) {
      addMisread(totals.misreads, got, want, plateOf[l] >= 0, labels[l].belowMinimumSize,
                 shortfalls[l]);
    }
    // Unread plates add their symbols here too and match none, so a missed plate lowers the symbol
    // accuracy.
    totals.expectedSymbols += static_cast<int64_t>(codePoints(want).size());
    totals.matchedSymbols += matchedSymbols(got, want);
    if (!labels[l].group.empty()) {
      auto& g = totals.byGroup[labels[l].group];
      g.first += exact ? 1 : 0;
      g.second += 1;
    }
  }
}

// Sections whose base count is zero are left out, so a set with texts alone prints no detection
// figures. Lines go through a fixed buffer, where snprintf cuts off what does not fit.
std::string formatTotals(const AccuracyTotals& t) {
  auto pct = [](int64_t a, int64_t b) {
    // A zero base prints as 0.00%, for example the share of wrong reads when there are none.
    return b > 0 ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0;
  };
  std::ostringstream out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "images                 %lld\n", static_cast<long long>(t.images));
  out << buf;
  std::snprintf(buf, sizeof buf, "plates found           %lld\n",
                static_cast<long long>(t.platesFound));
  out << buf;
  if (t.labelledPlates > 0) {
    std::snprintf(buf, sizeof buf, "exact reads            %lld / %lld = %.2f%%\n",
                  static_cast<long long>(t.exactReads), static_cast<long long>(t.labelledPlates),
                  pct(t.exactReads, t.labelledPlates));
    out << buf;
    std::snprintf(buf, sizeof buf, "  O and 0 mixed up     %lld (read exactly but for them)\n",
                  static_cast<long long>(t.letterOMixedUp));
    out << buf;
    if (t.belowMinimumSize > 0) {
      // The small plates leave both sides of the ratio: of 100 labels with 90 exact, where 10 are
      // small and 2 of those exact, 88 / 90 = 97.78% remains.
      const int64_t readable = t.labelledPlates - t.belowMinimumSize;
      const int64_t readableExact = t.exactReads - t.belowMinimumSizeExact;
      std::snprintf(buf, sizeof buf, "  of the minimum size  %lld / %lld = %.2f%% (%lld smaller)\n",
                    static_cast<long long>(readableExact), static_cast<long long>(readable),
                    pct(readableExact, readable), static_cast<long long>(t.belowMinimumSize));
      out << buf;
    }
    std::snprintf(buf, sizeof buf,
                  "confidence             exact reads under %.2f %lld / %lld = %.2f%%, wrong reads "
                  "at or over it %lld / %lld = %.2f%%\n",
                  static_cast<double>(t.minConfidence), static_cast<long long>(t.exactUnderMinimum),
                  static_cast<long long>(t.exactReads), pct(t.exactUnderMinimum, t.exactReads),
                  static_cast<long long>(t.wrongAtMinimum), static_cast<long long>(t.wrongReads),
                  pct(t.wrongAtMinimum, t.wrongReads));
    out << buf;
    std::snprintf(buf, sizeof buf, "symbol accuracy        %lld / %lld = %.2f%%\n",
                  static_cast<long long>(t.matchedSymbols),
                  static_cast<long long>(t.expectedSymbols),
                  pct(t.matchedSymbols, t.expectedSymbols));
    out << buf;
  }
  if (t.boxLabels > 0) {
    std::snprintf(buf, sizeof buf, "detection recall       %lld / %lld = %.2f%% (IoU 0.5)\n",
                  static_cast<long long>(t.truePositives), static_cast<long long>(t.boxLabels),
                  pct(t.truePositives, t.boxLabels));
    out << buf;
    std::snprintf(buf, sizeof buf, "detection precision    %lld / %lld = %.2f%% (IoU 0.5)\n",
                  static_cast<long long>(t.truePositives),
                  static_cast<long long>(t.truePositives + t.falsePositives),
                  pct(t.truePositives, t.truePositives + t.falsePositives));
    out << buf;
  }
  if (t.coverage.plates > 0) {
    const BoxCoverage& c = t.coverage;
    const auto n = static_cast<double>(c.plates);
    std::snprintf(buf, sizeof buf,
                  "box coverage           %lld plates found: left end short by %.2f%% of the width "
                  "on average, right end %.2f%%\n",
                  static_cast<long long>(c.plates), 100.0 * c.leftShortfallSum / n,
                  100.0 * c.rightShortfallSum / n);
    out << buf;
    std::snprintf(buf, sizeof buf,
                  "  short by over %.0f%%     left %lld = %.2f%%, right %lld = %.2f%%, whole plate "
                  "%lld = %.2f%%\n",
                  100.0 * kBoxShortShare, static_cast<long long>(c.shortLeft),
                  pct(c.shortLeft, c.plates), static_cast<long long>(c.shortRight),
                  pct(c.shortRight, c.plates), static_cast<long long>(c.whole),
                  pct(c.whole, c.plates));
    out << buf;
  }
  std::snprintf(buf, sizeof buf, "time per image         %.2f ms mean, %.2f ms max\n",
                t.images > 0 ? t.totalMs / static_cast<double>(t.images) : 0.0, t.maxMs);
  out << buf;
  // The processor time defaults to 0 in addImage, so the line appears only when a caller passed it
  // in.
  if (t.totalCpuMs > 0) {
    std::snprintf(buf, sizeof buf, "processor time / image %.2f ms mean\n",
                  t.totalCpuMs / static_cast<double>(t.images));
    out << buf;
  }
  if (t.labelledPlates > 0) {
    const MisreadPatterns& m = t.misreads;
    out << "misread patterns (plates; one plate may show several)\n";
    const std::pair<const char*, int64_t> rows[] = {
        {"below minimum size", m.belowMinimumSize},
        {"not found / no reading", m.notFound},
        {"box short of plate left", m.boxShortLeft},
        {"box short of plate right", m.boxShortRight},
        {"leading letter dropped", m.leadingLetterDropped},
        {"region digit lost", m.regionDigitLost},
        {"other symbol missing", m.otherSymbolMissing},
        {"symbol confused", m.confused},
        {"extra symbol", m.extraSymbol}};
    for (const auto& [name, count] : rows) {
      // The share is of all labelled plates, not of the misread ones, and the rows may overlap, so
      // they need not add up to the misread share.
      std::snprintf(buf, sizeof buf, "  %-24s %lld = %.2f%%\n", name, static_cast<long long>(count),
                    pct(count, t.labelledPlates));
      out << buf;
    }
    if (!m.confusions.empty()) {
      // The map is ordered by its keys, so it is copied to be sorted by count; the stable sort
      // leaves equal counts in key order.
      std::vector<std::pair<std::string, int64_t>> pairs(m.confusions.begin(), m.confusions.end());
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      constexpr std::size_t kShownConfusions = 12;
      out << "  confusions (label>read):";
      for (std::size_t k = 0; k < std::min(pairs.size(), kShownConfusions); ++k) {
        out << " " << pairs[k].first << " " << pairs[k].second;
      }
      out << "\n";
    }
  }
  for (const auto& [group, v] : t.byGroup) {
    std::snprintf(buf, sizeof buf, "  %-20s exact %lld / %lld = %.2f%%\n", group.c_str(),
                  static_cast<long long>(v.first), static_cast<long long>(v.second),
                  pct(v.first, v.second));
    out << buf;
  }
  return out.str();
}

}  // namespace qoks::models
