#pragma once
// The per-frame work of a camera's stream after the frame is read: the recognition region,
// the recognition itself, the plates' boxes back in frame coordinates, the plate filter, the
// votes (methods 0-2) or the tracks (methods 3, 4), the results held on screen and the
// hand-over of each result to the sender. Capture thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"
#include "stream/camera/result_decision.h"
#include "stream/camera/stream_parts.h"
#include "stream/camera/stream_settings.h"

namespace tessaly {

// Shown results are held this many frames without new ones.
inline constexpr int32_t kHoldFrames = 10;
// Tracked plates kept for the tracks' pictures.
inline constexpr int32_t kTrackedPlatesCapacity = 100;

class FrameProcessor {
 public:
  // The recognizer and the sender outlive the processor.
  FrameProcessor(const StreamSettings& settings, PlateRecognizer& recognizer, ResultSink& sender);
  ~FrameProcessor();
  FrameProcessor(const FrameProcessor&) = delete;
  FrameProcessor& operator=(const FrameProcessor&) = delete;

  // A new connection whose frames are `width` x `height`: a new tracker, no tracked plates,
  // no crossings sent, nothing held on screen, frame number 0. The vote history stays.
  void beginStream(int32_t width, int32_t height);
  // Settings edited while the stream runs (the counting lines follow them).
  void setSettings(const StreamSettings& settings);

  // Processes one frame and hands its results to the sender. Returns the frame's plates and
  // objects with the votes or tracks held on screen, for the overlay.
  FrameResults process(const cv::Mat& frame);

  // The last processed frame's plates and objects (frame coordinates, filtered).
  const PlateLists& plates() const { return plates_; }
  const ObjectLists& objects() const { return objects_; }
  // The counting lines of method 4; none in the other methods.
  const std::optional<CrossingLines>& crossingLines() const { return crossingLines_; }
  // The number the next processed frame gets.
  int32_t frameNumber() const { return frameNumber_; }

 private:
  void handOver(const cv::Mat& frame, const FrameResults& results);
  void computeCrossingLines();
  bool tracking() const;

  StreamSettings settings_;
  PlateRecognizer& recognizer_;
  ResultSink& sender_;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  int32_t frameNumber_ = 0;
  PlateLists plates_;
  ObjectLists objects_;
  CropRegion crop_;
  std::optional<VoteHistory> voteHistory_;  // methods 0-2; spans reconnections
  Trajectory* tracker_ = nullptr;           // methods 3, 4; one per connection
  TrackedPlates trackResults_{kTrackedPlatesCapacity};
  TrackSendState trackSendState_;
  std::optional<CrossingLines> crossingLines_;
  int32_t holdCounter_ = 0;
  VoteLists shownVotes_;
  std::vector<TrajectoryResult> shownTracks_;
};

}  // namespace tessaly
