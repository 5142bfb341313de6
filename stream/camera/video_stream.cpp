#include "stream/camera/video_stream.h"

#include "stream/camera/overlay.h"
#include "stream/camera/video_recorder.h"
#include "stream/render/plate_image_generator.h"

namespace tessaly {

namespace {

// Frame-rate default of the display-only gate when the settings give none.
constexpr double kDefaultDisplayRate = 30.0;

// How long a camera gets to describe its streams before each connection: a camera on the
// network answers in milliseconds; one that does not answer in time is connected to as if
// its codec were unknown.
constexpr std::chrono::milliseconds kRtspProbeTimeout{5000};

// True when `frame` owns its pixels and no other header refers to them, so reading into it
// changes no frame handed out. Other holders only drop their references meanwhile; none can
// take a new one without a header of ours.
bool soleOwner(const cv::Mat& frame) {
  return frame.u != nullptr && __atomic_load_n(&frame.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace

const char* stateName(StreamState state) {
  switch (state) {
    case StreamState::starting:
      return "Starting";
    case StreamState::attemptingConnect:
      return "AttemptingConnect";
    case StreamState::connectedToStream:
      return "ConnectedToStream";
    case StreamState::errorConnect:
      return "ErrorConnect";
    case StreamState::paused:
      return "Paused";
  }
  return "";
}

VideoStream::VideoStream(StreamSettings settings, std::shared_ptr<ConsolePrint> console,
                         std::string resultKey, const std::string& fontsFolder)
    : settings_(std::move(settings)), console_(std::move(console)) {
  lastFrameTime_ = std::chrono::steady_clock::now();
  if (settings_.useMemory) voteHistory_.emplace(settings_.memoryRepeats, settings_.memoryFrames);
  if (settings_.method < kMethodVoteOne || settings_.method > kMethodCrossing) {
    console_->print(qoks::kLogWarning, "Unknown method %d: no results will be decided.",
                    settings_.method);
  }
  recognitionClient_ = std::make_unique<RecognitionClient>(
      console_, settings_.ID, settings_.portServer, settings_.timeoutServerRecog, resultKey);
  if (settings_.writeVideo)
    recorder_ = std::make_unique<VideoRecorder>(recorderSettingsOf(settings_));
  sender_ = std::make_unique<DataSender>(settings_.ControlPortServer, settings_.delaySendSame,
                                         console_, resultKey);
  frameRateGate_.rate = settings_.fps > 0 ? settings_.fps : kDefaultDisplayRate;
  frameRateGate_.minInterval = 1.0 / frameRateGate_.rate;
  plateImages_ = qoks::render::initPlateImageGenerator(settings_.plateTemplatesPath, fontsFolder);
  menu_ = std::make_unique<SettingsMenu>(settings_.drawOptionsButtons, settings_);
}

VideoStream::~VideoStream() {
  stop();
  disconnect();
  if (recorder_) recorder_->stop();
  if (tracker_ != nullptr) ZorvikTrajectoryRelease(tracker_);
  qoks::render::deletePlateImageGenerator(plateImages_);
}

void VideoStream::start() {
  if (captureThread_.joinable()) return;
  captureRunning_.store(true);
  captureThread_ = std::thread([this] { threadCapture(); });
}

void VideoStream::stop() {
  {
    qoks::MutexLock lock(waitMutex_);
    captureRunning_.store(false);
    paused_.store(false);
    wakeUp_.signalAll();
  }
  // The thread may have ended by itself (it gave up); it is joined all the same.
  if (captureThread_.joinable()) captureThread_.join();
  sender_->stop();
}

cv::Mat VideoStream::popDisplayFrame() {
  qoks::MutexLock lock(displayMutex_);
  if (displayQueue_.empty()) return {};
  cv::Mat frame = std::move(displayQueue_.front());
  displayQueue_.pop_front();
  return frame;
}

cv::Mat VideoStream::lastFrame() {
  qoks::MutexLock lock(frameMutex_);
  return lastFrame_.clone();
}

void VideoStream::pause() {
  qoks::MutexLock lock(waitMutex_);
  if (paused_.load()) return;
  stateBeforePause_ = state_.load();
  paused_.store(true);
  state_.store(StreamState::paused);
}

void VideoStream::resume() {
  qoks::MutexLock lock(waitMutex_);
  if (!paused_.load()) return;
  state_.store(stateBeforePause_);
  paused_.store(false);
  wakeUp_.signalAll();
}

void VideoStream::setEditedSettings(const StreamSettings& edited) {
  qoks::MutexLock lock(settingsMutex_);
  editedSettings_ = edited;
  settingsChanged_ = true;
}

StreamSettings VideoStream::currentSettings() {
  qoks::MutexLock lock(settingsMutex_);
  return settings_;
}

cv::Mat VideoStream::drawZones(const cv::Mat& frame, const FrameResults& results) {
  if (!settings_.showVideo || frame.empty()) return frame;
  cv::Mat drawn = menu_->draw(frame);
  const OverlayParams params{frameWidth_.load(), frameHeight_.load(), settings_.aspect,
                             overlayFlagsFor(settings_.method, settings_.debugModeRecog)};
  drawn = drawResults(
      drawn, params, results,
      [this](const std::string& text, const std::string& templateName, int32_t L, int32_t W) {
        std::string error;
        cv::Mat picture = drawPlateOverlay(plateImages_, text, templateName, L, W, &error);
        if (!error.empty()) console_->print(qoks::kLogError, "%s", error.c_str());
        return picture;
      });
  if (settings_.method == kMethodCrossing && crossingLines_) {
    drawCrossingLines(drawn, *crossingLines_, results.tracks);
  }
  return drawn;
}

bool VideoStream::waitUnlessStopped(std::chrono::microseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  qoks::MutexLock lock(waitMutex_);
  while (captureRunning_.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    (void)wakeUp_.waitFor(deadline - now);
  }
  return false;
}

void VideoStream::pushDisplay(cv::Mat frame) {
  qoks::MutexLock lock(displayMutex_);
  displayQueue_.push_back(std::move(frame));
  while (displayQueue_.size() > kDisplayQueueFrames) displayQueue_.pop_front();
}

bool VideoStream::connect() {
  console_->print(qoks::kLogDebug, "Starting of the process of connecting to the stream.");
  const CaptureRequest request{settings_.captureSource, static_cast<int32_t>(0), settings_.tcp,
                               settings_.decodeNvidia, settings_.decodeDirectX};
  std::string text;
  DecoderChoice decoder;
  sourceKind_ = makeCaptureString(request, 0, text, gstreamerElementExists, &decoder);
  bool opened = false;
  if (sourceKind_ == kSourceFfmpeg) {
    opened = capture_.open(text, cv::CAP_FFMPEG);
  } else if (sourceKind_ == kSourceWebCamera) {
    int index = 0;
    opened = parseCameraIndex(text, index) && capture_.open(index, cv::CAP_ANY);
  } else {
    // An RTSP attempt whose pipeline cannot take the camera's codec is not opened (see
    // rtspAttemptCanTake): it fails as it would have, without the risk of an abort. The
    // camera's description is held until both attempts are over.
    std::optional<RtspDescription> description;
    if (sourceKind_ == kSourceRtsp) description.emplace(settings_.captureSource, kRtspProbeTimeout);
    const RtspCodec codec = description ? description->codec() : RtspCodec::unknown;
    opened = rtspAttemptCanTake(0, codec) && capture_.open(text, cv::CAP_GSTREAMER);
    if (!opened) {
      console_->print(
          qoks::kLogDebug,
          "Ending first attempte the process of connecting to the stream. Second attempte.");
      (void)makeCaptureString(request, 1, text, gstreamerElementExists, &decoder);
      opened = rtspAttemptCanTake(1, codec) && capture_.open(text, cv::CAP_GSTREAMER);
    }
    console_->print(qoks::kLogDebug, "Connection string GSTREAMER:%s",
                    maskCredentials(text).c_str());
  }
  if (decoder.fellBack && !decoderWarned_) {
    decoderWarned_ = true;
    console_->print(qoks::kLogWarning,
                    "The asked hardware decoder is missing here;%sdecodes instead.",
                    decoder.text.c_str());
  }
  console_->print(qoks::kLogDebug, "Ending the process of connecting to the stream.");
  if (!opened) return false;

  connected_ = true;
  frameWidth_.store(static_cast<int32_t>(capture_.get(cv::CAP_PROP_FRAME_WIDTH)));
  frameHeight_.store(static_cast<int32_t>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT)));
  menu_->setFrameSize(frameWidth_.load(), frameHeight_.load());
  state_.store(StreamState::connectedToStream);
  failedAttempts_ = 0;
  if (tracker_ != nullptr) ZorvikTrajectoryRelease(tracker_);
  tracker_ = ZorvikTrajectory(frameHeight_.load(), frameWidth_.load(), settings_.tLimitTime * 1000,
                              settings_.tLimitFrames, settings_.trajTypeSpeed);
  trackSendState_.clear();
  if (settings_.method == kMethodCrossing) {
    crossingLines_ = computeCrossingLines(frameWidth_.load(), frameHeight_.load(), settings_.linesY,
                                          settings_.lineAlfa, settings_.lineDist);
  } else {
    crossingLines_.reset();
  }
  sender_->start();
  if (settings_.writeVideo && recorder_ && !recorder_->armed()) recorder_->arm();
  console_->print(qoks::kLogInfo, "Connected to stream.");
  trackResults_.clear();
  if (settings_.onlyVideoStream) frameRateGate_.lastAccepted = std::chrono::steady_clock::now();
  justConnected_ = true;
  return true;
}

void VideoStream::disconnect() {
  sender_->stop();
  capture_.release();
  connected_ = false;
  console_->print(qoks::kLogInfo, "Disconnected to stream.");
}

bool VideoStream::step() {
  switch (state_.load()) {
    case StreamState::starting:
    case StreamState::attemptingConnect: {
      if (connect()) {
        frameCounter_ = 0;
        shownVotes_.clear();
        shownTracks_.clear();
        return true;
      }
      console_->print(qoks::kLogError, "Error attempting connect to video stream");
      ++failedAttempts_;
      if (!settings_.reconnect ||
          (settings_.attempts != 0 && failedAttempts_ >= settings_.attempts)) {
        state_.store(StreamState::errorConnect);
        console_->print(qoks::kLogError, "Error connect to videostream");
        return false;
      }
      (void)waitUnlessStopped(std::chrono::seconds(
          std::max(settings_.secondsToReconnect, static_cast<int32_t>(kMinReconnectSeconds))));
      return true;
    }
    case StreamState::connectedToStream: {
      // A 1920x1080 frame is 6 MB: reading into the same buffer spares its allocation and
      // page faults each frame; a buffer still held elsewhere is left to its holders.
      if (!soleOwner(captureBuffer_)) captureBuffer_.release();
      if (connected_ && capture_.read(captureBuffer_) && !captureBuffer_.empty()) {
        const cv::Mat frame = keepAsLastFrame();
        if (!settings_.onlyVideoStream) {
          processFrame(frame);
        } else {
          showOnly(frame);
        }
        if (settings_.writeVideo && recorder_ && recorder_->armed()) {
          recorder_->push(frame, !framePlates_.empty(),
                          frameObjects_.empty() ? std::vector<ObjectBox>{} : frameObjects_.front());
        }
        justConnected_ = false;
        return true;
      }
      console_->print(qoks::kLogError, "Error get frame");
      disconnect();
      if (settings_.reconnect) {
        state_.store(StreamState::attemptingConnect);
        if (settings_.secondsToReconnect > 0) {
          (void)waitUnlessStopped(std::chrono::seconds(settings_.secondsToReconnect));
        }
      } else {
        state_.store(StreamState::errorConnect);
      }
      return false;
    }
    case StreamState::errorConnect:
      captureRunning_.store(false);
      return true;
    case StreamState::paused:
      return true;
  }
  return true;
}

void VideoStream::threadCapture() {
  while (captureRunning_.load()) {
    (void)step();
    if (state_.load() == StreamState::errorConnect) captureRunning_.store(false);
    qoks::MutexLock lock(waitMutex_);
    while (paused_.load() && captureRunning_.load()) wakeUp_.wait();
  }
}

cv::Mat VideoStream::keepAsLastFrame() {
  // "getimage" answers with the last frame in both modes.
  qoks::MutexLock lock(frameMutex_);
  std::swap(lastFrame_, captureBuffer_);
  return lastFrame_;
}

void VideoStream::showOnly(const cv::Mat& frame) {
  if (!displayed_.load()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!justConnected_) {
    const double since = std::chrono::duration<double>(now - frameRateGate_.lastAccepted).count();
    if (since < frameRateGate_.minInterval) return;
  }
  frameRateGate_.lastAccepted = now;
  pushDisplay(settings_.showVideo ? menu_->draw(frame) : frame);
}

void VideoStream::processFrame(const cv::Mat& frame) {
  failedAttempts_ = 0;
  {
    qoks::MutexLock lock(settingsMutex_);
    if (settingsChanged_) {
      settingsChanged_ = false;
      settings_ = editedSettings_;
      if (settings_.method == kMethodCrossing) {
        crossingLines_ =
            computeCrossingLines(frameWidth_.load(), frameHeight_.load(), settings_.linesY,
                                 settings_.lineAlfa, settings_.lineDist);
      }
    }
  }

  crop_ = computeCropRegion(frame.cols, frame.rows, settings_.useZone, settings_.x, settings_.y,
                            settings_.width, settings_.height);
  const cv::Mat region =
      crop_.whole() ? frame : frame(cv::Rect(crop_.x, crop_.y, crop_.width, crop_.height));

  framePlates_.clear();
  frameObjects_.clear();
  (void)recognitionClient_->recognize(region, framePlates_,
                                      frameObjects_);  // empty lists say it all
  if (!crop_.whole()) {
    if (!framePlates_.empty()) {
      for (PlateResult& p : framePlates_.front()) {
        p.x += crop_.x;
        p.y += crop_.y;
      }
    }
    if (!frameObjects_.empty()) {
      for (ObjectBox& o : frameObjects_.front()) {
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
  filterPlates(framePlates_, frameObjects_, filter, frameWidth_.load(), frameHeight_.load(), crop_);

  FrameResults results;
  results.frameNumber = frameCounter_;
  const bool tracking = settings_.method == kMethodTracks || settings_.method == kMethodCrossing;
  if (voteHistory_) {
    voteHistory_->push(framePlates_);
    results.votes = voteHistory_->voteText();
  } else if (tracking && tracker_ != nullptr) {
    (void)ZorvikTrajectoryProcess(
        tracker_, framePlates_.empty() ? std::vector<PlateResult>{} : framePlates_.front(),
        frameObjects_.empty() ? std::vector<ObjectBox>{} : frameObjects_.front());
    results.tracks = ZorvikTrajectoryGetResult(tracker_);
    if (!framePlates_.empty()) {
      for (TrackedPlate& entry :
           makeTrackedPlates(framePlates_, frameObjects_, frame, frameCounter_)) {
        trackResults_.update(std::move(entry));
      }
    }
    trackResults_.prune(results.tracks, frameCounter_);
  }

  // Results kept on screen while no new ones come, for at most kHoldFrames frames.
  const bool nothingNew = tracking ? results.tracks.empty() : results.votes.empty();
  if (nothingNew && holdCounter_ < kHoldFrames) {
    ++holdCounter_;
  } else {
    holdCounter_ = 0;
    shownTracks_ = results.tracks;
    shownVotes_ = results.votes;
  }

  results.plates = framePlates_;
  results.objects = frameObjects_;
  handleResults(frame, results);
  // The overlay shows the results held on screen.
  results.votes = shownVotes_;
  results.tracks = shownTracks_;
  if (displayed_.load()) pushDisplay(drawZones(frame, results));

  // Pacing: the inference round trip counts toward the frame period.
  const auto now = std::chrono::steady_clock::now();
  if (settings_.fps > 0) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now - lastFrameTime_);
    const auto target = std::chrono::microseconds(static_cast<int64_t>(1000000.0 / settings_.fps));
    if (target > elapsed) (void)waitUnlessStopped(target - elapsed);
  }
  lastFrameTime_ = std::chrono::steady_clock::now();
  ++frameCounter_;
}

void VideoStream::handleResults(const cv::Mat& frame, const FrameResults& results) {
  if (settings_.useMemory) {
    if (results.votes.empty()) return;
    for (const VotedPlate& v : results.votes.front()) {
      auto r = std::make_shared<CResultRecog>();
      r->image = frame;
      r->cameraId = settings_.ID;
      r->number = v.text;
      r->templateName = v.templateName;
      r->zone = v.zone;
      const FoundPlate found = findPlateByText(results.plates, v.text);
      if (found.kind >= 0) {
        const PlateResult& p = results.plates.front()[found.index];
        r->box = {p.x, p.y, p.width, p.height};
        const size_t reading = static_cast<size_t>(found.kind);
        r->confidence = reading < p.confidence.size() ? p.confidence[reading] : -1.0f;
        r->score = p.score;
        if (!results.objects.empty()) {
          for (const ObjectBox& o : results.objects.front()) {
            if (o.imagenum != found.index) continue;
            r->objectBox = {o.x, o.y, o.width, o.height};
            r->objectClass = o.classid;
            break;
          }
        }
      }
      sender_->push(std::move(r));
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
      direction = d - 1;
      if (settings_.invert) direction = 1 - direction;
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
    r->image = entry.image;
    r->box = entry.box;
    r->confidence = entry.confidences.empty() ? -1.0f : entry.confidences.front();
    r->score = entry.score;
    if (entry.hasCar) {
      r->objectClass = kCarClass;
      r->objectBox = entry.carBox;
    }
    if (crossing) trackSendState_.insert({t.ID, direction});
    sender_->push(std::move(r));
  }
}

}  // namespace tessaly
