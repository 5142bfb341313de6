#include "engine/reading/unsure_plates.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/reading/recut.h"

namespace zorvik {

namespace {

int64_t areaOf(const PlateDetection& box) {
  return std::max<int64_t>(box.width, 0) * std::max<int64_t>(box.height, 0);
}

// Whether the overlap of `a` and `b` exceeds kSamePlaceShare of the smaller of them (in integers).
bool samePlace(const PlateDetection& a, const PlateDetection& b) {
  const int64_t width =
      std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max<int64_t>(a.x, b.x);
  const int64_t height =
      std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max<int64_t>(a.y, b.y);
  if (width <= 0 || height <= 0) return false;
  const auto smaller = static_cast<double>(std::min(areaOf(a), areaOf(b)));
  return static_cast<double>(width * height) > kSamePlaceShare * smaller;
}

void clearReading(PlateResult& plate) {
  plate.strings.clear();
  plate.templates.clear();
  plate.zones.clear();
  plate.confidence.clear();
}

}  // namespace

float detectorThreshold(float cameraThreshold) {
  return std::min(kUnsureBoxFloor, cameraThreshold);
}

// The detector keeps scores over its threshold; so does the camera's.
bool isSureBox(float score, float cameraThreshold) { return score > cameraThreshold; }

bool readsAgain(const PlateDetection& box, const PlateResult& reading, float cameraThreshold) {
  return isSureBox(box.score, cameraThreshold) ||
         (!reading.confidence.empty() && reading.confidence.front() >= kUnsureReadAgainConfidence);
}

void dropUnsureBoxesOverSure(std::vector<PlateDetection>& boxes, float cameraThreshold) {
  std::vector<PlateDetection> kept;
  kept.reserve(boxes.size());
  for (const PlateDetection& box : boxes) {
    const auto overSure = [&](const PlateDetection& other) {
      return isSureBox(other.score, cameraThreshold) && samePlace(box, other);
    };
    if (isSureBox(box.score, cameraThreshold) || std::none_of(boxes.begin(), boxes.end(), overSure))
      kept.push_back(box);
  }
  boxes = std::move(kept);
}

void dropUnsureReadings(std::vector<PlateResult>& plates, const std::vector<PlateDetection>& boxes,
                        float cameraThreshold) {
  const std::size_t n = std::min(plates.size(), boxes.size());
  const auto unsure = [&](std::size_t k) { return !isSureBox(boxes[k].score, cameraThreshold); };
  for (std::size_t k = 0; k < n; ++k) {
    const PlateResult& plate = plates[k];
    const bool sure = readsWholly(plate) && !plate.confidence.empty() &&
                      plate.confidence.front() >= kUnsureBoxConfidence;
    if (unsure(k) && !sure) clearReading(plates[k]);
  }
  // Unsure boxes at one place that both read surely: the plate is reported once, from the box
  // whose reading holds more symbols (the other cut some off), else from the higher-scored box.
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = k + 1; j < n && unsure(k) && !plates[k].strings.empty(); ++j) {
      if (!unsure(j) || plates[j].strings.empty() || !samePlace(boxes[k], boxes[j])) continue;
      const std::size_t first = symbolsOf(plates[k].strings.front()).size();
      const std::size_t second = symbolsOf(plates[j].strings.front()).size();
      const bool keepSecond =
          second > first || (second == first && boxes[j].score > boxes[k].score);
      clearReading(keepSecond ? plates[k] : plates[j]);
    }
  }
}

}  // namespace zorvik
