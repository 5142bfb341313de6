/*
 * Reduces one camera's recognition output to decisions: which plates stay, which texts are
 * confirmed, which picture belongs to a track and which way that track crossed. The functions are
 * tied together by data: filterPlates reads the region that computeCropRegion returns and
 * renumbers the imagenum of each object, the same link makeTrackedPlates later follows to find a
 * car. Entries built there have the form TrackedPlates::update takes, and crossDirection expects
 * lines from computeCrossingLines. State lives in VoteHistory and TrackedPlates; the free
 * functions keep none. Except for voteText, which handles each image, the plate functions look at
 * the first image's list.
 */
#include "stream/camera/result_decision.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

CropRegion computeCropRegion(int32_t frameWidth, int32_t frameHeight, bool useZone, float x,
                             float y, float width, float height) {
  if (!useZone) return {};
  // The casts drop the fraction: in a 640 x 360 frame the zone 0.25, 0.5, 0.5, 0.25 becomes x 160,
  // y 180, width 320, height 90. Checking the truncated pixels rather than the fractions tests the
  // very rectangle that is returned.
  const CropRegion zone{static_cast<int32_t>(frameWidth * x), static_cast<int32_t>(frameHeight * y),
                        static_cast<int32_t>(frameWidth * width),
                        static_cast<int32_t>(frameHeight * height)};
  // A zone that truncates to nothing (or has a negative size) would be an empty picture.
  const bool inside = zone.x >= 0 && zone.y >= 0 && zone.width > 0 && zone.height > 0 &&
                      zone.x + zone.width <= frameWidth && zone.y + zone.height <= frameHeight;
  return inside ? zone : CropRegion{};
}

void filterPlates(PlateLists& plates, ObjectLists& objects, const PlateFilter& filter,
                  int32_t frameWidth, int32_t frameHeight, CropRegion& region) {
  if (plates.empty()) return;
  std::vector<PlateResult>& list = plates.front();
  // Must come before the loop, because the border rule below measures against this region. The
  // whole-frame marker has width 0, so measuring against it would remove plates wherever they
  // stand. The caller sees the change too.
  if (filter.deleteBorderNumbers && region.whole()) region = {0, 0, frameWidth, frameHeight};

  auto removed = [&](const PlateResult& p) {
    if (filter.deleteNumbersWidthoutTemplate && !p.templates.empty() &&
        p.templates.front() == "none") {
      return true;
    }
    // A plate without confidences counts as 0, so it stays only while minConf is not above 0.
    const float confidence = p.confidence.empty() ? 0.0f : p.confidence.front();
    if (filter.minConf > confidence) return true;
    if (filter.Square) {
      // Both sides are scaled separately in double: 64 x 36 in a 640 x 360 frame gives 0.1 * 0.1,
      // about 0.01.
      const double area = (static_cast<double>(p.height) / frameHeight) *
                          (static_cast<double>(p.width) / frameWidth);
      if (area < filter.minSquare || area > filter.maxSquare) return true;
    }
    if (filter.deleteBorderNumbers) {
      if (p.x - region.x < kBorderMargin || p.y - region.y < kBorderMargin ||
          (region.x + region.width) - (p.x + p.width) < kBorderMargin ||
          (region.y + region.height) - (p.y + p.height) < kBorderMargin) {
        return true;
      }
    }
    return false;
  };

  // New index of each plate (-1 when removed), so the objects keep pointing at their plate.
  std::vector<int32_t> newIndex(list.size(), -1);
  std::vector<PlateResult> kept;
  for (size_t i = 0; i < list.size(); ++i) {
    if (removed(list[i])) continue;
    // The size before the push is the index the plate will have. With the first of three plates
    // removed, newIndex becomes -1, 0, 1.
    newIndex[i] = static_cast<int32_t>(kept.size());
    kept.push_back(std::move(list[i]));
  }
  list = std::move(kept);
  if (!objects.empty()) {
    for (ObjectBox& object : objects.front()) {
      // The range check covers objects that had no plate to begin with; they must not index
      // newIndex.
      if (object.imagenum >= 0 && object.imagenum < static_cast<int32_t>(newIndex.size())) {
        object.imagenum = newIndex[object.imagenum];
      } else {
        object.imagenum = -1;
      }
    }
  }
  if (list.empty()) plates.clear();
}

void VoteHistory::push(PlateLists plates) {
  history_.push_back(std::move(plates));
  while (static_cast<int32_t>(history_.size()) > frames_) history_.pop_front();
}

VoteLists VoteHistory::voteText() const {
  VoteLists result;
  if (history_.empty()) return result;
  // The oldest frame sets the number of groups, and later frames with fewer images are skipped for
  // the missing ones.
  for (size_t g = 0; g < history_.front().size(); ++g) {
    struct Candidate {
      VotedPlate plate;
      int32_t count = 0;
    };
    std::vector<Candidate> candidates;
    // The pointer refers into candidates and is invalid after a push_back, so it is used at once
    // and not kept.
    auto find = [&](const std::string& text) -> Candidate* {
      for (Candidate& c : candidates) {
        if (c.plate.text == text) return &c;
      }
      return nullptr;
    };
    for (const PlateLists& frame : history_) {
      if (g >= frame.size()) continue;
      for (const PlateResult& p : frame[g]) {
        if (p.strings.empty() || p.strings.front().empty()) continue;
        if (Candidate* c = find(p.strings.front())) {
          ++c->count;
        } else {
          candidates.push_back({{p.strings.front(), p.templates.empty() ? "" : p.templates.front(),
                                 p.zones.empty() ? "" : p.zones.front()},
                                1});
        }
      }
    }
    // A separate pass, since a second reading may come before the frame that makes its text a
    // candidate. With readings A1/B2 and then B2, the first pass gives B2 one vote and this one
    // adds the vote from the earlier frame, making two.
    for (const PlateLists& frame : history_) {
      if (g >= frame.size()) continue;
      for (const PlateResult& p : frame[g]) {
        if (p.strings.size() < 2) continue;
        if (Candidate* c = find(p.strings[1])) ++c->count;
      }
    }
    std::vector<VotedPlate> confirmed;
    for (const Candidate& c : candidates) {
      if (c.count >= repeats_) confirmed.push_back(c.plate);
    }
    // Pushed even when nothing was confirmed, so that the position in the result stays the image
    // index.
    result.push_back(std::move(confirmed));
  }
  return result;
}

FoundPlate findPlateByText(const PlateLists& plates, const std::string& text) {
  if (plates.empty()) return {};
  const std::vector<PlateResult>& list = plates.front();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].strings.empty() && list[i].strings.front() == text)
      return {0, static_cast<int>(i)};
  }
  // Starts only after the whole list failed on first readings, so a later plate's first reading
  // beats an earlier plate's second one.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].strings.size() >= 2 && list[i].strings[1] == text) return {1, static_cast<int>(i)};
  }
  return {};
}

// Compares position by position without aligning the texts. "A123BC7" against "A123BC77" gives
// 7/8, while "123BC77", lacking the first character, gives only 1/8.
double textSimilarity(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return 100.0;
  const size_t shorter = std::min(a.size(), b.size());
  size_t same = 0;
  for (size_t p = 0; p < shorter; ++p) {
    if (a[p] == b[p]) ++same;
  }
  return static_cast<double>(same) / static_cast<double>(std::max(a.size(), b.size()));
}

void TrackedPlates::update(TrackedPlate entry) {
  if (!entry.texts.empty()) {
    const int at = findExact(entry.texts.front());
    if (at >= 0) {
      // Texts, confidences, score and frameNumber keep their first values. As prune measures age
      // from frameNumber, seeing a plate again does not make it younger.
      TrackedPlate& known = entries_[at];
      known.image = entry.image;
      known.box = entry.box;
      known.hasCar = entry.hasCar;
      if (entry.hasCar) known.carBox = entry.carBox;
      return;
    }
  }
  // Index 0 is the oldest entry because new ones go to the back. Erasing shifts the rest, so an
  // index from a find method does not survive an update. The empty check ends the loop when the
  // capacity is 0.
  while (!entries_.empty() && static_cast<int32_t>(entries_.size()) >= capacity_) {
    entries_.erase(entries_.begin());
  }
  entries_.push_back(std::move(entry));
}

int TrackedPlates::findExact(const std::string& text) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].texts.empty() && entries_[i].texts.front() == text) return static_cast<int>(i);
  }
  return -1;
}

int TrackedPlates::findForTrack(const std::string& text) const {
  const int exact = findExact(text);
  if (exact >= 0) return exact;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].texts.size() >= 2 && entries_[i].texts[1] == text) return static_cast<int>(i);
  }
  int best = -1;
  double bestSimilarity = 0.0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string first = entries_[i].texts.empty() ? std::string() : entries_[i].texts.front();
    const double similarity = textSimilarity(first, text);
    if (similarity < kTrackSimilarityFloor) continue;
    // The strict comparison leaves the earliest entry in place when several are equally similar.
    if (best < 0 || similarity > bestSimilarity) {
      best = static_cast<int>(i);
      bestSimilarity = similarity;
    }
  }
  return best;
}

void TrackedPlates::prune(const std::vector<TrajectoryResult>& tracks, int32_t frameNumber) {
  std::erase_if(entries_, [&](const TrackedPlate& e) {
    // Entries up to ten frames away stay whatever the tracks say; beyond that, a track must carry
    // the first or second reading.
    if (std::abs(frameNumber - e.frameNumber) <= kTrackedPlateFrames) return false;
    for (const TrajectoryResult& t : tracks) {
      if (!e.texts.empty() && t.strNumber == e.texts.front()) return false;
      if (e.texts.size() >= 2 && t.strNumber == e.texts[1]) return false;
    }
    return true;
  });
}

std::vector<TrackedPlate> makeTrackedPlates(const PlateLists& plates, const ObjectLists& objects,
                                            const cv::Mat& frame, int32_t frameNumber) {
  std::vector<TrackedPlate> entries;
  if (plates.empty()) return entries;
  const std::vector<PlateResult>& list = plates.front();
  for (size_t i = 0; i < list.size(); ++i) {
    const PlateResult& p = list[i];
    TrackedPlate entry;
    entry.texts = p.strings;
    // Assigning a cv::Mat shares the pixels, so drawing into the frame later would show in each
    // entry.
    entry.image = frame;
    entry.box = {p.x, p.y, p.width, p.height};
    entry.confidences = p.confidence;
    entry.score = p.score;
    entry.frameNumber = frameNumber;
    if (!objects.empty()) {
      for (const ObjectBox& o : objects.front()) {
        if (o.imagenum != static_cast<int32_t>(i)) continue;
        if (o.classid == kCarClass) {
          entry.hasCar = true;
          entry.carBox = {o.x, o.y, o.width, o.height};
        }
        // The first object linked to the plate decides. If it is not a car, a car further on in
        // the list is not considered.
        break;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

CrossingLines computeCrossingLines(int32_t frameWidth, int32_t frameHeight, float linesY,
                                   float lineAlfa, float lineDist) {
  // Single precision throughout, as the settings are: 1080 x 0.1 is then exactly 108.
  constexpr float kPi = 3.14159265f;
  const float W = static_cast<float>(frameWidth);
  const float H = static_cast<float>(frameHeight);
  // sin(alfa + 90) equals cos(alfa), so this turns half the distance between the lines, measured
  // at right angles, into a vertical offset. At angle 0 and height 1080 with distance 0.1 it is 54
  // rows either side of the centre.
  const float c = H * lineDist / (2.0f * std::sin((lineAlfa + 90.0f) * kPi / 180.0f));
  const float yc = H * linesY;
  // Half the rise over the full width. Rows grow downwards, so a positive angle puts the left end
  // higher.
  const float d = W * std::tan(lineAlfa * kPi / 180.0f) * 0.5f;
  const float yl = yc - d;
  const float yr = yc + d;
  const cv::Point a1(0, static_cast<int>(yl - c)), a2(frameWidth, static_cast<int>(yr - c));
  const cv::Point b1(0, static_cast<int>(yl + c)), b2(frameWidth, static_cast<int>(yr + c));

  CrossingLines lines;
  // Tested before the slopes, which divide by the width. The early returns leave all points at
  // zero.
  if (frameWidth == 0) return lines;
  const double sa = std::abs(a1.y - a2.y) / std::abs(static_cast<double>(W));
  const double sb = std::abs(b1.y - b2.y) / std::abs(static_cast<double>(W));
  // A line steeper than three rows a column is no counting line.
  if (sa > 3.0 || sb > 3.0) return lines;
  // The end rows are truncated separately, so parallel lines can differ by a row. One row weighs
  // 1/W: 1/640 passes, 1/50 does not.
  if (std::abs(sa - sb) > 0.01) {
    lines.status = 2;
    return lines;
  }
  lines.a1 = a1;
  lines.a2 = a2;
  lines.b1 = b1;
  lines.b2 = b2;
  lines.status = 0;
  return lines;
}

int crossDirection(const CrossingLines& lines, const TrajectoryResult& track) {
  // Lines that were never set have both ends at x 0, where the slope below would divide by zero.
  // Accepted lines end at the frame width, which is not 0.
  if (lines.a1.x == 0 && lines.a2.x == 0) return 0;
  auto lineAt = [](cv::Point p1, cv::Point p2, double x) {
    const double slope = static_cast<double>(p2.y - p1.y) / static_cast<double>(p2.x - p1.x);
    const double intercept = p1.y - slope * p1.x;
    return slope * x + intercept;
  };
  bool above = false;
  bool below = false;
  int value = 0;
  for (const PositionSample& p : track.points) {
    // Both comparisons are strict, so a point on a line counts as in the band and leaves value as
    // the last outside point set it.
    if (lineAt(lines.a1, lines.a2, p.x) > p.y) {
      above = true;
      value = 2;
    } else if (p.y > lineAt(lines.b1, lines.b2, p.x)) {
      below = true;
      value = 1;
    }
  }
  return above && below ? value : 0;
}

}  // namespace tessaly
