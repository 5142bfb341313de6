#include "engine/tracker/tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace zorvik {

int64_t steadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t editDistance(const std::string& a, const std::string& b) {
  std::vector<int32_t> previous(b.size() + 1);
  std::vector<int32_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int32_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int32_t>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int32_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace zorvik

namespace {

const std::string kNoText;

// Plates reach the tracker only with at least one reading (see matchTracks).
const std::string& firstText(const PlateResult& plate) { return plate.strings.front(); }

// A template or zone list shorter than the readings counts as "".
const std::string& firstOr(const std::vector<std::string>& texts) {
  return texts.empty() ? kNoText : texts.front();
}

PositionSample sampleOf(const TrackPoint& point) {
  PositionSample sample;
  sample.x = point.plate.x;
  sample.y = point.plate.y;
  sample.weight = point.weight;
  sample.timeMs = point.timeMs;
  return sample;
}

// Overlap of [a, a + aw) and [b, b + bw).
// The tracker's matching rules: design values given with the tracker and not retuned since.
// The tracker tests pin the tracks they give (IDs, merged points, votes): change one only with a
// recorded video to compare against.
//
// Two observations are at the same place when their boxes overlap by more than this share of
// the earlier box's width and height.
constexpr double kSamePlaceOverlap = 0.9;
// Scores at or below this much count as zero (votes and position scores are sums of doubles).
constexpr double kScoreEpsilon = 0.01;
// Text likeness: texts at most kMaxTextDistance edits apart score kTextScoreBase minus the
// distance; farther texts score nothing.
constexpr int32_t kMaxTextDistance = 3;
constexpr double kTextScoreBase = 4.0;
// Position likeness: a plate within kNearShare of its width of the predicted position (in both
// directions) scores kNearScore, within kCloseShare kCloseScore.
constexpr double kNearShare = 0.25;
constexpr double kNearScore = 4.0;
constexpr double kCloseShare = 0.5;
constexpr double kCloseScore = 1.5;

int64_t overlap1d(int32_t a, int32_t aw, int32_t b, int32_t bw) {
  return std::min<int64_t>(int64_t{a} + aw, int64_t{b} + bw) - std::max<int64_t>(a, b);
}

// Point `next` lies where point `k` was seen: their boxes overlap by more than kSamePlaceOverlap
// of k's width and height.
bool samePlace(const TrackPoint& k, const TrackPoint& next) {
  const PlateResult& a = k.plate;
  const PlateResult& b = next.plate;
  int64_t dx = overlap1d(a.x, a.width, b.x, b.width);
  int64_t dy = overlap1d(a.y, a.height, b.y, b.height);
  if (dx <= 0 || dy <= 0) dx = dy = 0;
  return static_cast<double>(dx) > kSamePlaceOverlap * a.width &&
         static_cast<double>(dy) > kSamePlaceOverlap * a.height;
}

// Points k and k + 1 show the same plate: the same first text at the same place.
bool samePlate(const TrackPoint& k, const TrackPoint& next) {
  return firstText(k.plate) == firstText(next.plate) && samePlace(k, next);
}

// A plate's reading is compared with at most this many of a track's latest readings (runs of
// one text count once): a misread resembles what the plate read lately, and a track of
// flickering junk costs a plate a few edit distances, not one per point.
constexpr int32_t kComparedReadings = 8;

// No frame: every point is compared.
constexpr int32_t kAnyFrame = -1;

// One of the readings from `point` back to `end` (the latest kComparedReadings of them, runs of
// one text counted once, the points of frame `skipped` left out) is at most `distance` edits
// from `text`.
bool readLately(std::vector<TrackPoint>::const_reverse_iterator point,
                std::vector<TrackPoint>::const_reverse_iterator end, const std::string& text,
                int32_t distance, int32_t skipped = kAnyFrame) {
  const std::string* compared = nullptr;
  int32_t left = kComparedReadings;
  for (; point != end && left > 0; ++point) {
    const std::string& read = firstText(point->plate);
    if (point->frame == skipped || (compared != nullptr && *compared == read)) continue;
    compared = &read;
    --left;
    if (zorvik::editDistance(read, text) <= distance) return true;
  }
  return false;
}

// The track read lately `text`, or a text at most kMaxTextDistance edits from it: a misread of
// one of the track's own readings, not another plate.
bool readsLike(const Track& track, const std::string& text) {
  return readLately(track.points.crbegin(), track.points.crend(), text, kMaxTextDistance);
}

// The points' reading `text` was read in two frames or more. A merged point holds sightings of
// more than one frame (the engine never finds one plate twice in a frame).
bool readInTwoFrames(const std::vector<TrackPoint>& points, const std::string& text) {
  const TrackPoint* first = nullptr;
  for (const TrackPoint& point : points) {
    if (firstText(point.plate) != text) continue;
    if (point.weight > 1) return true;
    if (first == nullptr) {
      first = &point;
    } else if (first->frame != point.frame) {
      return true;
    }
  }
  return false;
}

// Readings of one plate read over frames differ by a symbol now and then (one dropped, one
// taken for another); a bad misread is farther from what the track read.
constexpr int32_t kFlickerDistance = 1;

// A point of frame `frame` (the newest) read within kFlickerDistance edits of a point of another
// frame, compared with at most kComparedReadings of the readings before it, or merges sightings
// of two frames. The points of earlier frames were compared when they were the newest.
bool agreesWithAnotherFrame(const std::vector<TrackPoint>& points, int32_t frame) {
  for (auto point = points.crbegin(); point != points.crend() && point->frame == frame; ++point) {
    if (point->weight > 1) return true;
    if (readLately(point + 1, points.crend(), firstText(point->plate), kFlickerDistance, frame)) {
      return true;
    }
  }
  return false;
}

struct Vote {
  std::string text;
  std::string templateName;
  std::string zone;
  int64_t votes = 0;
};

}  // namespace

Trajectory::Trajectory(int32_t height, int32_t width, int32_t maxAge, int32_t maxGap,
                       int32_t frameCount, TrackerClock clock)
    : maxAgeMs(maxAge),
      maxFrameGap(static_cast<uint32_t>(maxGap)),
      frameHeight(height),
      frameWidth(width),
      useFrameCount(frameCount),
      clock_(clock ? std::move(clock) : TrackerClock(zorvik::steadyClockNs)) {
  createdNs = clock_();
}

void Trajectory::updateTrajectory(std::vector<PlateResult> plates, std::vector<ObjectBox> objects) {
  elapsedMs = static_cast<int32_t>(clock_() / 1000000 - createdNs / 1000000);
  matchTracks(plates, objects);
  mergeTrackPoints();
  refreshTracks();
  ageTracks();
  ++frameNumber;
}

void Trajectory::matchTracks(const std::vector<PlateResult>& plates,
                             const std::vector<ObjectBox>& objects) {
  for (std::size_t i = 0; i < plates.size(); ++i) {
    const PlateResult& plate = plates[i];
    // A plate without any reading cannot be voted on nor matched by text, and one beyond the
    // engine's bounds is junk: ignore it. Its index still counts for the vehicles' plate links.
    if (plate.strings.empty() || plate.strings.size() > kMaxPlateReadings) continue;
    const bool overlong =
        std::any_of(plate.strings.begin(), plate.strings.end(),
                    [](const std::string& text) { return text.size() > kMaxPlateTextBytes; });
    if (overlong) continue;

    TrackPoint point;
    point.plate = plate;
    const auto vehicle = std::find_if(objects.begin(), objects.end(), [i](const ObjectBox& o) {
      return o.imagenum >= 0 && static_cast<std::size_t>(o.imagenum) == i;
    });
    if (vehicle != objects.end()) {
      point.vehicle =
          TrackVehicle{vehicle->x,     vehicle->y,       vehicle->width,         vehicle->height,
                       vehicle->score, vehicle->classid, static_cast<int32_t>(i)};
    }
    point.frame = static_cast<int32_t>(frameNumber);
    point.timeMs = elapsedMs;
    point.weight = 1;

    bool otherPlateOnPath = false;
    const int32_t t = findTrack(point, &otherPlateOnPath);
    if (t >= 0) {
      tracks[static_cast<std::size_t>(t)].points.push_back(std::move(point));
      continue;
    }
    if (tracks.size() >= kMaxTracks) continue;

    Track track;
    track.createdFrame = matchedFrames;
    track.history.push_back(sampleOf(point));
    track.strNumber = firstText(plate);
    track.templateNumber = firstOr(plate.templates);
    track.zone = firstOr(plate.zones);
    track.ID = nextTrackId++;
    track.onProbation = otherPlateOnPath;
    track.points.push_back(std::move(point));
    tracks.push_back(std::move(track));
  }
  ++matchedFrames;
}

int32_t Trajectory::findTrack(const TrackPoint& point, bool* otherPlateOnPath) const {
  const PlateResult& plate = point.plate;
  if (otherPlateOnPath != nullptr) *otherPlateOnPath = false;

  // Text stage: the last track that already read one of the plate's texts.
  int32_t result = -1;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    double sum = 0.0;
    for (const TrackPoint& seen : tracks[t].points) {
      for (const std::string& a : seen.plate.strings) {
        for (const std::string& b : plate.strings) {
          if (a == b) sum += seen.weight;
        }
      }
    }
    if (sum > kScoreEpsilon) result = static_cast<int32_t>(t);
  }
  if (result >= 0) return result;

  // Position stage: text likeness plus closeness to the predicted position. Each track is
  // compared with the score of the track just before it. A plate on a track's path (where it
  // was heading, or where a track of one sighting was seen in the last frame) that reads
  // clearly otherwise than the track (more edits from every text it read than a misread of the
  // same plate) gets no position score from it: it is another vehicle on the track's path (cars
  // queued back to back follow each other's path), or a bad misread that the probation of the
  // track it starts keeps from being reported.
  double previous = 0.0;
  bool onPath = false;
  const std::string& text = firstText(plate);
  const double width = plate.width;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const Track& track = tracks[t];
    const int32_t d = zorvik::editDistance(track.strNumber, text);
    double score = d <= kMaxTextDistance ? kTextScoreBase - d : 0.0;
    double near = 0.0;
    if (track.velocityValid && !track.points.empty() && !track.history.empty()) {
      const TrackPoint& last = track.points.back();
      const double gap = useFrameCount != 0 ? static_cast<double>(int64_t{frameNumber} - last.frame)
                                            : static_cast<double>(int64_t{elapsedMs} - last.timeMs);
      const PositionSample& sample = track.history.back();
      const double dx = std::fabs(sample.x + gap * track.velocityX - plate.x);
      const double dy = std::fabs(sample.y + gap * track.velocityY - plate.y);
      if (dx < kNearShare * width && dy < kNearShare * width) {
        near = kNearScore;
      } else if (dx < kCloseShare * width && dy < kCloseShare * width) {
        near = kCloseScore;
      }
    }
    // A track with one sighting yet has no heading: its path is where it was just seen.
    const bool justSeenHere = !track.velocityValid && !track.points.empty() &&
                              int64_t{frameNumber} - track.points.back().frame <= 1 &&
                              samePlace(track.points.back(), point);
    if ((near > 0.0 || justSeenHere) && d > kMaxTextDistance && !readsLike(track, text)) {
      onPath = true;
    } else {
      score += near;
    }
    if (score > previous + kScoreEpsilon) result = static_cast<int32_t>(t);
    previous = score;
  }
  if (otherPlateOnPath != nullptr) *otherPlateOnPath = result < 0 && onPath;
  return result;
}

void Trajectory::mergeTrackPoints() {
  for (Track& track : tracks) {
    auto& points = track.points;
    std::size_t k = 1;  // the first point is never merged
    while (k + 1 < points.size()) {
      TrackPoint& point = points[k];
      const TrackPoint& next = points[k + 1];
      if (!samePlate(point, next)) {
        ++k;
        continue;
      }
      ++point.weight;
      point.frame = next.frame;
      point.timeMs = next.timeMs;
      if (point.vehicle.classid == -1 && next.vehicle.classid >= 0) point.vehicle = next.vehicle;
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
  }
}

void Trajectory::refreshTracks() {
  for (Track& track : tracks) refreshTrack(track);
}

void Trajectory::refreshTrack(Track& track) const {
  auto& points = track.points;

  // History and votes.
  track.history.clear();
  int64_t weight = 0;
  std::vector<Vote> votes;
  for (const TrackPoint& point : points) {
    weight += point.weight;
    track.history.push_back(sampleOf(point));
    const std::string& text = firstText(point.plate);
    auto vote =
        std::find_if(votes.begin(), votes.end(), [&text](const Vote& v) { return v.text == text; });
    if (vote == votes.end()) {
      votes.push_back({text, firstOr(point.plate.templates), firstOr(point.plate.zones), 1});
    } else {
      vote->votes += point.weight;
    }
  }

  // Velocity from the last two points.
  if (points.size() > 1) {
    track.velocityValid = true;
    const TrackPoint& last = points[points.size() - 1];
    const TrackPoint& before = points[points.size() - 2];
    const int64_t gap = useFrameCount != 0 ? int64_t{last.frame} - before.frame
                                           : int64_t{last.timeMs} - before.timeMs;
    if (gap == 0) {
      track.velocityX = 0.0;
      track.velocityY = 0.0;
    } else {
      const PositionSample& a = track.history[track.history.size() - 1];
      const PositionSample& b = track.history[track.history.size() - 2];
      track.velocityX = static_cast<double>(int64_t{a.x} - b.x) / static_cast<double>(gap);
      track.velocityY = static_cast<double>(int64_t{a.y} - b.y) / static_cast<double>(gap);
    }
  }

  // The reading: the most voted text, ties to the first seen.
  std::stable_sort(votes.begin(), votes.end(),
                   [](const Vote& a, const Vote& b) { return a.votes > b.votes; });
  if (!votes.empty()) {
    track.strNumber = votes.front().text;
    track.templateNumber = votes.front().templateName;
    track.zone = votes.front().zone;
  }
  if (track.onProbation && (readInTwoFrames(points, track.strNumber) ||
                            agreesWithAnotherFrame(points, static_cast<int32_t>(frameNumber)))) {
    track.onProbation = false;
  }

  // Thinning keeps a long-lived track (a vehicle standing in view) bounded while keeping the
  // path it took. The newest points are never touched.
  // 1. While the track weighs more than kThinMaxWeight, the old points of the rarely read texts
  //    go, least voted first, stopping at a text read more than kThinMaxVotes times; the old
  //    points of the main reading then merge on the next update.
  // 2. A track that still holds more than kMaxTrackPoints points loses the old points that
  //    repeat the place of the point kept before them: a vehicle standing in view keeps one
  //    point per place, a moving one its path.
  // 3. Should that not be enough, the oldest points after the first go.
  bool thinned = false;
  for (std::size_t e = votes.size(); e-- > 1;) {
    if (votes[e].votes > kThinMaxVotes || weight <= kThinMaxWeight) break;
    if (points.size() < kThinKeepPoints) break;
    for (std::size_t j = points.size() - kThinKeepPoints + 1; j-- > 0;) {
      if (firstText(points[j].plate) != votes[e].text) continue;
      weight -= points[j].weight;
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(j));
      thinned = true;
    }
  }
  if (points.size() > kMaxTrackPoints) {
    const std::size_t oldEnd = points.size() - kThinKeepPoints + 1;
    std::size_t excess = points.size() - kMaxTrackPoints;
    std::vector<TrackPoint> kept;
    kept.reserve(points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (excess > 0 && j > 0 && j < oldEnd && samePlace(kept.back(), points[j])) {
        weight -= points[j].weight;
        --excess;
        continue;
      }
      kept.push_back(std::move(points[j]));
    }
    points = std::move(kept);
    thinned = true;
  }
  if (points.size() > kMaxTrackPoints) {
    const auto first = points.begin() + 1;
    const auto end = first + static_cast<std::ptrdiff_t>(points.size() - kMaxTrackPoints);
    for (auto it = first; it != end; ++it) weight -= it->weight;
    points.erase(first, end);
  }
  if (thinned) {
    // The reported samples follow the points that remain.
    track.history.clear();
    for (const TrackPoint& point : points) track.history.push_back(sampleOf(point));
  }

  track.weights = static_cast<int32_t>(weight);
}

void Trajectory::ageTracks() {
  std::erase_if(tracks, [this](const Track& track) {
    if (track.points.empty()) return true;
    const TrackPoint& last = track.points.back();
    if (int64_t{elapsedMs} - last.timeMs > maxAgeMs) return true;
    const auto lastFrame = static_cast<uint32_t>(last.frame);
    if (frameNumber - lastFrame > maxFrameGap) return true;
    return lastFrame > frameNumber && lastFrame - frameNumber - 1 > maxFrameGap;
  });
}

std::vector<TrajectoryResult> Trajectory::getTrajectories() const {
  std::vector<TrajectoryResult> reported;
  for (const Track& track : tracks) {
    if (track.onProbation) continue;
    int64_t sum = 0;
    for (const PositionSample& sample : track.history) sum += sample.weight;
    if (sum < 2) continue;
    TrajectoryResult result;
    result.points = track.history;
    result.strNumber = track.strNumber;
    result.templateNumber = track.templateNumber;
    result.zone = track.zone;
    result.weights = track.weights;
    result.ID = track.ID;
    reported.push_back(std::move(result));
  }
  return reported;
}
