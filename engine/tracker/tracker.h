#pragma once
// The trajectory tracker: follows the plates of one video stream from frame to frame.
//
// Each update takes the plates (and vehicles) read in one frame, attaches every plate to an
// existing track or starts a new one, merges repeated observations, keeps a vote of the texts
// read along each track, estimates its motion and drops tracks that were not seen for too long.
// A plate joins a track by a text the track read, or near where the track was heading. A plate
// there (or where a track of one sighting was seen in the last frame) that reads clearly
// otherwise than the track (far from every text the track read) is another vehicle on the same
// path, as cars queued back to back are, or a bad misread of the track's own plate: it starts a
// track of its own on probation, reported only once two of its frames read alike (the same
// reading, or readings one symbol apart, as one plate's readings flicker from frame to frame),
// so one misread frame is never reported. Every reading given counts: the caller leaves out the
// readings it does not trust (the camera program drops those below its minimum confidence
// first), so a reading that comes in twice, or nearly so, is a sure one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/exports/zorvik.h"
#include "engine/tracker/line_crossing.h"

// Monotonic clock in nanoseconds; tests replace it to age tracks without sleeping.
using TrackerClock = std::function<int64_t()>;

namespace zorvik {

// The steady clock, in nanoseconds.
int64_t steadyClockNs();

// Levenshtein distance between two texts, counted in bytes.
int32_t editDistance(const std::string& a, const std::string& b);

}  // namespace zorvik

// The vehicle linked to an observed plate.
struct TrackVehicle {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float score = 0.0f;
  int32_t classid = -1;    // -1 when no vehicle is linked
  int32_t plateIndex = 0;  // the plate's index in its frame's list
};

// One observation of a plate.
struct TrackPoint {
  PlateResult plate;
  TrackVehicle vehicle;
  int32_t frame = 0;   // frameNumber at the observation
  int32_t timeMs = 0;  // elapsedMs at the observation
  int32_t weight = 1;  // observations merged into this point
};

struct Track {
  int32_t createdFrame = 0;
  std::vector<TrackPoint> points;       // oldest first
  std::vector<PositionSample> history;  // one sample per point, rebuilt on every update
  std::string strNumber;
  std::string templateNumber;
  std::string zone;
  double velocityX = 0.0;  // pixels per frame or per millisecond (see useFrameCount)
  double velocityY = 0.0;
  bool velocityValid = false;
  int32_t weights = 0;
  int32_t ID = 0;
  // Started by a plate that read clearly otherwise on another track's path: not reported until
  // two of its frames read the same or one symbol apart (then cleared for good).
  bool onProbation = false;
};

struct Trajectory {
  // At most this many live tracks; a plate that would start one more is dropped.
  static constexpr std::size_t kMaxTracks = 1000;
  // Thinning keeps the newest points untouched and looks only at older ones.
  static constexpr std::size_t kThinKeepPoints = 100;
  // Thinning removes old points of texts with at most this many votes ...
  static constexpr int32_t kThinMaxVotes = 2;
  // ... while the track weighs more than this.
  static constexpr int32_t kThinMaxWeight = 100;
  // A track never keeps more points than this after an update: old points that repeat the place
  // of the point before them go first, then the oldest after the first.
  static constexpr std::size_t kMaxTrackPoints = 200;
  // A plate reading longer than this (bytes), or a plate with more readings than this, cannot
  // come from the engine (it reads a few dozen characters, one or two readings): the plate is
  // ignored, so that a caller's junk cannot make the text comparisons take seconds.
  static constexpr std::size_t kMaxPlateTextBytes = 128;
  static constexpr std::size_t kMaxPlateReadings = 8;

  Trajectory(int32_t frameHeight, int32_t frameWidth, int32_t maxAgeMs, int32_t maxFrameGap,
             int32_t useFrameCount, TrackerClock clock = zorvik::steadyClockNs);

  uint32_t frameNumber = 0;
  int32_t matchedFrames = 0;
  int32_t nextTrackId = 0;
  int32_t maxAgeMs = 0;
  uint32_t maxFrameGap = 0;
  int32_t frameHeight = 0;
  int32_t frameWidth = 0;
  std::vector<Track> tracks;  // creation order
  int32_t useFrameCount = 0;
  int32_t elapsedMs = 0;
  std::unique_ptr<LineIntersection> lineIntersection;
  int64_t createdNs = 0;

  // One call per frame: the plates read in the frame and the vehicles found in it.
  void updateTrajectory(std::vector<PlateResult> plates, std::vector<ObjectBox> objects);
  // The tracks worth reporting (history weight at least 2, and off probation), in track order.
  std::vector<TrajectoryResult> getTrajectories() const;

  // The steps of an update.
  void matchTracks(const std::vector<PlateResult>& plates, const std::vector<ObjectBox>& objects);
  // The track the point joins, -1 for none. `otherPlateOnPath` (when given) tells whether the
  // point lay where a track was heading but read clearly otherwise than it.
  int32_t findTrack(const TrackPoint& point, bool* otherPlateOnPath = nullptr) const;
  void mergeTrackPoints();
  void refreshTracks();

 private:
  void refreshTrack(Track& track) const;
  void ageTracks();

  TrackerClock clock_;
};
