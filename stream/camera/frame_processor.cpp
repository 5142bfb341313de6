/*
 * Takes each frame through recognition, filtering and either voting or tracking, then pushes the
 * outcome to the sink. beginStream has to come before the first process call, because it supplies
 * the frame size for the filter and counting lines and creates the tracker. process works on
 * member lists that it refills per frame, and handOver sees only that frame's fresh results. What
 * process returns for display may instead be older results still being held.
 */
#include "stream/camera/frame_processor.h"

#include <utility>

namespace tessaly {

FrameProcessor::FrameProcessor(const StreamSettings& settings, PlateRecognizer& recognizer,
                               ResultSink& sender)
    : settings_(settings), recognizer_(recognizer), sender_(sender) {
  if (settings_.useMemory) voteHistory_.emplace(settings_.memoryRepeats, settings_.memoryFrames);
}

FrameProcessor::~FrameProcessor() {
  if (tracker_ != nullptr) ZorvikTrajectoryRelease(tracker_);
}

bool FrameProcessor::tracking() const {
  return settings_.method == kMethodTracks || settings_.method == kMethodCrossing;
}

void FrameProcessor::computeCrossingLines() {
  if (settings_.method == kMethodCrossing) {
    // The qualification is needed: inside the class the bare name finds this member function,
    // which hides the free one.
    crossingLines_ = tessaly::computeCrossingLines(frameWidth_, frameHeight_, settings_.linesY,
                                                   settings_.lineAlfa, settings_.lineDist);
  } else {
    crossingLines_.reset();
  }
}

void FrameProcessor::beginStream(int32_t width, int32_t height) {
  frameWidth_ = width;
  frameHeight_ = height;
  if (tracker_ != nullptr) ZorvikTrajectoryRelease(tracker_);
  // Height goes before width in this call. The old tracker is released first because tracker_
  // holds the processor's only pointer to it.
  tracker_ = ZorvikTrajectory(height, width, settings_.tLimitTime * 1000, settings_.tLimitFrames,
                              settings_.trajTypeSpeed);
  // Sent crossings are keyed by track ID, so an entry left from the old tracker could suppress the
  // crossing of a new track with the same ID.
  trackSendState_.clear();
  trackResults_.clear();
  computeCrossingLines();
  frameNumber_ = 0;
  shownVotes_.clear();
  shownTracks_.clear();
}

void FrameProcessor::setSettings(const StreamSettings& settings) {
  settings_ = settings;
  if (settings_.method == kMethodCrossing) computeCrossingLines();
}

FrameResults FrameProcessor::process(const cv::Mat& frame) {
  crop_ = computeCropRegion(frame.cols, frame.rows, settings_.useZone, settings_.x, settings_.y,
                            settings_.width, settings_.height);
  // A cropped region is a view into the frame's pixels, not a copy.
  const cv::Mat region =
      crop_.whole() ? frame : frame(cv::Rect(crop_.x, crop_.y, crop_.width, crop_.height));

  // A recognizer may leave the lists untouched when it finds nothing; without clearing, the
  // previous frame's plates would count again.
  plates_.clear();
  objects_.clear();
  (void)recognizer_.recognize(region, plates_, objects_);  // empty lists say it all
  // Boxes are relative to the region and must be shifted before the filter, tracker and results
  // use them. With a zone starting at column 100, a plate at x = 10 moves to 110. One picture was
  // recognized, so only the front list is shifted.
  if (!crop_.whole()) {
    if (!plates_.empty()) {
      for (PlateResult& p : plates_.front()) {
        p.x += crop_.x;
        p.y += crop_.y;
      }
    }
    if (!objects_.empty()) {
      for (ObjectBox& o : objects_.front()) {
        o.x += crop_.x;
        o.y += crop_.y;
      }
    }
  }
  const PlateFilter filter{settings_.deleteNumbersWidthoutTemplate,
                           settings_.minConf,
                           settings_.Square,
                           settings_.minSquare,
                           settings_.maxSquare,
                           settings_.deleteBorderNumbers};
  filterPlates(plates_, objects_, filter, frameWidth_, frameHeight_, crop_);

  FrameResults results;
  results.frameNumber = frameNumber_;
  if (voteHistory_) {
    // Frames without plates are pushed too, so gaps count: with two repeats needed in two frames,
    // a plate read in every other frame is never confirmed.
    voteHistory_->push(plates_);
    results.votes = voteHistory_->voteText();
  } else if (tracking() && tracker_ != nullptr) {
    (void)ZorvikTrajectoryProcess(tracker_,
                                  plates_.empty() ? std::vector<PlateResult>{} : plates_.front(),
                                  objects_.empty() ? std::vector<ObjectBox>{} : objects_.front());
    results.tracks = ZorvikTrajectoryGetResult(tracker_);
    if (!plates_.empty()) {
      for (TrackedPlate& entry : makeTrackedPlates(plates_, objects_, frame, frameNumber_)) {
        trackResults_.update(std::move(entry));
      }
    }
    trackResults_.prune(results.tracks, frameNumber_);
  }

  // Results kept on screen while no new ones come, for at most kHoldFrames frames.
  const bool nothingNew = tracking() ? results.tracks.empty() : results.votes.empty();
  // If the last votes come in frame 2, frames 3 to 12 raise the counter to 10 and keep them; frame
  // 13 fails the test, resets the counter and copies the empty lists. New results replace held
  // ones at once.
  if (nothingNew && holdCounter_ < kHoldFrames) {
    ++holdCounter_;
  } else {
    holdCounter_ = 0;
    shownTracks_ = results.tracks;
    shownVotes_ = results.votes;
  }

  results.plates = plates_;
  results.objects = objects_;
  // Must run before the held results are copied in below, or they would be sent again on each held
  // frame.
  handOver(frame, results);
  // The overlay shows the results held on screen.
  results.votes = shownVotes_;
  results.tracks = shownTracks_;
  ++frameNumber_;
  return results;
}

void FrameProcessor::handOver(const cv::Mat& frame, const FrameResults& results) {
  if (settings_.useMemory) {
    if (results.votes.empty()) return;
    for (const VotedPlate& v : results.votes.front()) {
      auto r = std::make_shared<CResultRecog>();
      // Copying a cv::Mat shares its pixels, so the frame must not be written to while a result
      // holds it.
      r->image = frame;
      r->cameraId = settings_.ID;
      r->number = v.text;
      r->templateName = v.templateName;
      r->zone = v.zone;
      // A text can be confirmed by earlier frames and be absent from this one; the result then
      // goes out without a box.
      const FoundPlate found = findPlateByText(results.plates, v.text);
      if (found.kind >= 0) {
        const PlateResult& p = results.plates.front()[found.index];
        r->box = {p.x, p.y, p.width, p.height};
        const size_t reading = static_cast<size_t>(found.kind);
        r->confidence = reading < p.confidence.size() ? p.confidence[reading] : -1.0f;
        r->score = p.score;
        if (!results.objects.empty()) {
          for (const ObjectBox& o : results.objects.front()) {
            // imagenum is matched against the plate's index in the filtered list, so filtering
            // must keep the two in step.
            if (o.imagenum != found.index) continue;
            r->objectBox = {o.x, o.y, o.width, o.height};
            r->objectClass = o.classid;
            break;
          }
        }
      }
      sender_.push(std::move(r));
    }
    return;
  }
  const bool crossing = settings_.method == kMethodCrossing;
  if (settings_.method != kMethodTracks && !crossing) return;
  for (const TrajectoryResult& t : results.tracks) {
    int32_t direction = -1;
    if (crossing) {
      if (!crossingLines_) continue;
      const int d = crossDirection(*crossingLines_, t);
      if (d == 0) continue;
      // A d of 1 becomes direction 0 and 2 becomes 1; invert swaps them. Plain tracks keep -1.
      direction = d - 1;
      if (settings_.invert) direction = 1 - direction;
      // The key holds the direction after inversion, so a track is sent at most once per direction
      // on a connection. Plain tracks skip this check and can be pushed on each frame that reports
      // them.
      if (trackSendState_.contains({t.ID, direction})) continue;
    }
    const int at = trackResults_.findForTrack(t.strNumber);
    // Without a picture the control server cannot take the result; a later frame with one
    // still sends it (and only then uses up the track's crossing).
    if (at < 0) continue;
    const TrackedPlate& entry = trackResults_.entries()[at];
    auto r = std::make_shared<CResultRecog>();
    r->cameraId = settings_.ID;
    r->number = t.strNumber;
    r->templateName = t.templateNumber;
    r->zone = t.zone;
    r->direction = direction;
    // Picture, box and scores come from the stored plate, which may date from an earlier frame
    // than the current one.
    r->image = entry.image;
    r->box = entry.box;
    r->confidence = entry.confidences.empty() ? -1.0f : entry.confidences.front();
    r->score = entry.score;
    if (entry.hasCar) {
      r->objectClass = kCarClass;
      r->objectBox = entry.carBox;
    }
    if (crossing) trackSendState_.insert({t.ID, direction});
    sender_.push(std::move(r));
  }
}

}  // namespace tessaly
