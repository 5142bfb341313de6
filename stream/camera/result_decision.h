#pragma once
// The result decision of one camera: the recognition region, the plate filter, the votes of
// the frame memory (methods 0-2), the tracked-plate bookkeeping and the counting lines of
// the tracking methods (3, 4), and the result record handed to the sender.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"

namespace tessaly {

// Plates and objects per image, as the inference client returns them (one image a frame).
using PlateLists = std::vector<std::vector<PlateResult>>;
using ObjectLists = std::vector<std::vector<ObjectBox>>;

struct Box {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Box&) const = default;
};

// One finished result: what the sender posts.
struct CResultRecog {
  cv::Mat image;  // shares pixels with its frame; empty when the result has no picture
  int32_t cameraId = 0;
  std::string number;  // code page 1251
  Box box;
  std::string templateName;
  std::string zone;
  float confidence = -1.0f;
  float score = -1.0f;
  int32_t objectClass = -1;
  Box objectBox;
  int32_t direction = -1;
};

struct VotedPlate {
  std::string text;
  std::string templateName;
  std::string zone;
  bool operator==(const VotedPlate&) const = default;
};
using VoteLists = std::vector<std::vector<VotedPlate>>;

struct FrameResults {
  PlateLists plates;
  ObjectLists objects;
  int32_t frameNumber = 0;
  VoteLists votes;
  std::vector<TrajectoryResult> tracks;
};

// ---- recognition region ----

// The region of the frame given to recognition; x -1 means the whole frame.
struct CropRegion {
  int32_t x = -1;
  int32_t y = -1;
  int32_t width = 0;
  int32_t height = 0;
  bool whole() const { return x == -1; }
  bool operator==(const CropRegion&) const = default;
};

// The zone (fractions of the frame, truncated to pixels) when `useZone` is set and it lies
// inside a W x H frame with a positive size; otherwise the whole frame (-1, -1, 0, 0).
CropRegion computeCropRegion(int32_t frameWidth, int32_t frameHeight, bool useZone, float x,
                             float y, float width, float height);

// ---- plate filter ----

struct PlateFilter {
  bool deleteNumbersWidthoutTemplate = false;
  float minConf = 0.0f;
  bool Square = false;
  float minSquare = 0.0f;
  float maxSquare = 1.0f;
  bool deleteBorderNumbers = false;
};

// Closest a plate may come to the region's border, in pixels, and stay.
inline constexpr int32_t kBorderMargin = 3;

// Removes from the first image's list every plate that fails the filter, in this order: its
// first template is "none" (when asked), its first confidence is below minConf, its share
// of the frame's area lies outside [minSquare, maxSquare] (when asked), it lies within two
// pixels of the region's border (when asked; a whole-frame region becomes (0, 0, W, H) in
// `region`). The objects' plate indices follow the plates that stay (a removed plate's
// objects get -1). A first list left empty empties `plates` altogether.
void filterPlates(PlateLists& plates, ObjectLists& objects, const PlateFilter& filter,
                  int32_t frameWidth, int32_t frameHeight, CropRegion& region);

// ---- votes (methods 0-2) ----

// The plate lists of the last F frames, oldest first.
class VoteHistory {
 public:
  VoteHistory(int32_t repeats, int32_t frames) : repeats_(repeats), frames_(frames) {}
  // Appends a frame's plates, dropping the oldest frame beyond F.
  void push(PlateLists plates);
  // Per image of the oldest frame: every text read at least R times (first readings make
  // candidates, second readings only count for existing ones), in order of first
  // appearance, with the template and zone of its first sighting.
  VoteLists voteText() const;
  size_t size() const { return history_.size(); }

 private:
  int32_t repeats_;
  int32_t frames_;
  std::deque<PlateLists> history_;
};

// In the first image's list: the first plate whose first reading is `text` (kind 0), else
// the first whose second reading is (kind 1), else kind -1. `index` is the plate's index.
struct FoundPlate {
  int kind = -1;
  int index = -1;
};
FoundPlate findPlateByText(const PlateLists& plates, const std::string& text);

// ---- tracked plates (methods 3, 4) ----

struct TrackedPlate {
  std::vector<std::string> texts;
  cv::Mat image;
  Box box;
  bool hasCar = false;
  Box carBox;
  std::vector<float> confidences;
  float score = 0.0f;
  int32_t frameNumber = 0;
};

// Object class of a car.
inline constexpr int32_t kCarClass = 2;
// Least share of equal characters for a track's text to take a tracked plate's picture.
inline constexpr double kTrackSimilarityFloor = 0.66;
// Frames after which a tracked plate no track names any more is forgotten.
inline constexpr int32_t kTrackedPlateFrames = 10;

class TrackedPlates {
 public:
  explicit TrackedPlates(int32_t capacity = 100) : capacity_(capacity) {}
  // An entry with the same first reading takes the new picture, box and car; otherwise the
  // entry is appended (the oldest dropped at capacity).
  void update(TrackedPlate entry);
  int findExact(const std::string& text) const;
  // First reading, then second reading, then the most similar entry (at least 0.66).
  int findForTrack(const std::string& text) const;
  // Forgets entries older than 10 frames that no track names.
  void prune(const std::vector<TrajectoryResult>& tracks, int32_t frameNumber);
  void clear() { entries_.clear(); }
  const std::vector<TrackedPlate>& entries() const { return entries_; }

 private:
  int32_t capacity_;
  std::vector<TrackedPlate> entries_;
};

// Share of positions with the same character over the longer length (1 for two empties).
double textSimilarity(const std::string& a, const std::string& b);

// The entries of the first image's plates, each with its car (class 2) when linked.
std::vector<TrackedPlate> makeTrackedPlates(const PlateLists& plates, const ObjectLists& objects,
                                            const cv::Mat& frame, int32_t frameNumber);

// ---- counting lines (method 4) ----

struct CrossingLines {
  cv::Point a1, a2;    // line A (upper), left and right point
  cv::Point b1, b2;    // line B (lower)
  int32_t status = 1;  // 0 valid, 1 no lines, 2 lines rejected
};

CrossingLines computeCrossingLines(int32_t frameWidth, int32_t frameHeight, float linesY,
                                   float lineAlfa, float lineDist);

// 0 unless the track was seen both above line A and below line B; then 2 when its last point
// outside the band was above, 1 when below.
int crossDirection(const CrossingLines& lines, const TrajectoryResult& track);

// The (track, direction) pairs sent since the last connection.
using TrackSendState = std::set<std::pair<int32_t, int32_t>>;

}  // namespace tessaly
