#include "stream/camera/video_stream.h"

#include <algorithm>

#include <gst/gst.h>

#include "common/platform/program_dir.h"
#include "stream/camera/data_sender.h"
#include "stream/camera/overlay.h"
#include "stream/camera/recognition_client.h"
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

StreamParts cameraParts(const StreamSettings& settings, std::shared_ptr<ConsolePrint> console,
                        const std::string& resultKey) {
  StreamParts parts;
  parts.recognizer = std::make_unique<RecognitionClient>(console, settings.ID, settings.portServer,
                                                         settings.timeoutServerRecog, resultKey);
  parts.sender = std::make_unique<DataSender>(settings.ControlPortServer, settings.delaySendSame,
                                              console, resultKey);
  parts.makeRecorder = [](const StreamSettings& s) -> std::unique_ptr<FrameRecorder> {
    if (!s.writeVideo) return nullptr;
    return std::make_unique<VideoRecorder>(recorderSettingsOf(s));
  };
  return parts;
}

VideoStream::VideoStream(StreamSettings settings, std::shared_ptr<ConsolePrint> console,
                         StreamParts parts, const std::string& fontsFolder)
    : settings_(std::move(settings)),
      console_(std::move(console)),
      capture_(qoks::platform::programDir()),
      recognizer_(std::move(parts.recognizer)),
      sender_(std::move(parts.sender)),
      recorder_(parts.makeRecorder && settings_.writeVideo ? parts.makeRecorder(settings_)
                                                           : nullptr),
      processor_(settings_, *recognizer_, *sender_) {
  lastFrameTime_ = std::chrono::steady_clock::now();
  if (settings_.method < kMethodVoteOne || settings_.method > kMethodCrossing) {
    console_->print(qoks::kLogWarning, "Unknown method %d: no results will be decided.",
                    settings_.method);
  }
  frameRateGate_.rate = settings_.fps > 0 ? settings_.fps : kDefaultDisplayRate;
  frameRateGate_.minInterval = 1.0 / frameRateGate_.rate;
  plateImages_ = qoks::render::initPlateImageGenerator(settings_.plateTemplatesPath, fontsFolder);
  menu_ = std::make_unique<SettingsMenu>(settings_.drawOptionsButtons, settings_);
}

VideoStream::~VideoStream() {
  stop();
  disconnect();
  if (recorder_) recorder_->stop();
  qoks::render::deletePlateImageGenerator(plateImages_);
}

void VideoStream::start() {
  if (captureThread_.joinable()) return;
  interrupt_.reset();
  recognizer_->resume();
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
  interrupt_.interrupt();
  // A recognition request under way ends without its answer, and none is made after it.
  recognizer_->cancel();
  // The thread may have ended by itself (it gave up); it is joined all the same.
  if (captureThread_.joinable()) captureThread_.join();
  sender_->finish(kSendAtTheEnd);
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
  if (settings_.method == kMethodCrossing && processor_.crossingLines()) {
    drawCrossingLines(drawn, *processor_.crossingLines(), results.tracks);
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
  if (sourceKind_ == kSourceFfmpeg || sourceKind_ == kSourceWebCamera) {
    qoks::Status status;
    int index = 0;
    if (sourceKind_ == kSourceFfmpeg) {
      // The image library's own deadlines bound the FFmpeg attempt and its reads.
      status = capture_.openAddress(text, static_cast<int>(kOpenTimeout.count() * 1000),
                                    static_cast<int>(kReadTimeout.count() * 1000));
    } else if (parseCameraIndex(text, index)) {
      status = capture_.openCamera(index);
    } else {
      status = qoks::Status::invalidArgument("not a camera index: " + text);
    }
    if (!status.ok()) {
      console_->print(qoks::kLogDebug, "The capture did not open: %s",
                      maskCredentials(status.toString()).c_str());
    }
    opened = status.ok();
  } else {
    opened = openPipeline(request, text, decoder);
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
  if (pipeline_.isOpened()) {
    frameWidth_.store(pipeline_.width());
    frameHeight_.store(pipeline_.height());
  } else {
    frameWidth_.store(capture_.width());
    frameHeight_.store(capture_.height());
  }
  menu_->setFrameSize(frameWidth_.load(), frameHeight_.load());
  state_.store(StreamState::connectedToStream);
  failedAttempts_ = 0;
  processor_.beginStream(frameWidth_.load(), frameHeight_.load());
  sender_->start();
  if (settings_.writeVideo && recorder_ && !recorder_->armed()) recorder_->arm();
  console_->print(qoks::kLogInfo, "Connected to stream.");
  if (settings_.onlyVideoStream) frameRateGate_.lastAccepted = std::chrono::steady_clock::now();
  justConnected_ = true;
  return true;
}

bool VideoStream::openPipeline(const CaptureRequest& request, std::string& text,
                               DecoderChoice& decoder) {
  // An RTSP attempt whose pipeline cannot take the camera's codec is not opened (see
  // rtspAttemptCanTake): it fails as it would have, without the risk of an abort. The
  // camera's description is held until both attempts are over. Each attempt's pipeline is
  // down and released before the next one starts.
  //
  // The description and the pipelines share the connection's one deadline: a camera that
  // never answers costs kOpenTimeout, not the probe's time and each pipeline's again.
  // GStreamer's first start (its plug-in registry: seconds on a busy machine) is no wait on
  // the camera: it comes before the deadline.
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
  std::optional<RtspDescription> description;
  if (sourceKind_ == kSourceRtsp) {
    description.emplace(settings_.captureSource, kRtspProbeTimeout, &interrupt_);
  }
  const RtspCodec codec = description ? description->codec() : RtspCodec::unknown;
  // A camera silent to the description is tried with the pipeline the default codec takes
  // only: a second pipeline would wait on the same silence.
  const bool silent = description && !description->answered() && !interrupt_.interrupted();
  if (silent) {
    console_->print(qoks::kLogDebug,
                    "The camera did not describe its streams within %lld ms: only the first "
                    "pipeline is tried.",
                    static_cast<long long>(kRtspProbeTimeout.count()));
  }
  const auto attempt = [&](int number) {
    // A stop during the description makes no attempt at all.
    if (interrupt_.interrupted() || !rtspAttemptCanTake(number, codec)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    console_->print(
        qoks::kLogDebug, "Opening the capture with %lld ms left of the connection's %lld ms.",
        static_cast<long long>(std::max<long long>(left.count(), 0)),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kOpenTimeout).count()));
    if (left.count() <= 0) return false;
    const qoks::Status status = pipeline_.open(text, left);
    if (!status.ok()) {
      console_->print(qoks::kLogDebug, "The capture did not open: %s",
                      maskCredentials(status.toString()).c_str());
    }
    return status.ok();
  };
  bool opened = attempt(0);
  // A stop cuts the first attempt short: the second one is not made.
  if (!opened && !interrupt_.interrupted() && !silent) {
    console_->print(
        qoks::kLogDebug,
        "Ending first attempte the process of connecting to the stream. Second attempte.");
    (void)makeCaptureString(request, 1, text, gstreamerElementExists, &decoder);
    opened = attempt(1);
  }
  console_->print(qoks::kLogDebug, "Connection string GSTREAMER:%s", maskCredentials(text).c_str());
  return opened;
}

qoks::Status VideoStream::readFrame() {
  if (pipeline_.isOpened()) return pipeline_.read(captureBuffer_, kReadTimeout);
  // The image library tells no reason: its source ended or failed.
  if (!capture_.read(captureBuffer_) || captureBuffer_.empty()) {
    return qoks::Status::ioError("the capture gave no frame");
  }
  return {};
}

void VideoStream::logReadFailure(const qoks::Status& failure) {
  using Code = qoks::Status::Code;
  // A clip or a finite pipeline that reached its end ended normally; a camera that ends its
  // stream has failed.
  if (failure.is(Code::notFound) &&
      (sourceKind_ == kSourceFile || sourceKind_ == kSourceGstreamer)) {
    console_->print(qoks::kLogInfo, "The stream ended.");
    return;
  }
  std::string kind;
  switch (failure.code()) {
    case Code::notFound:
      kind = "the stream ended";
      break;
    case Code::timedOut:
      kind = "no frame within " + std::to_string(kReadTimeout.count()) + " s";
      break;
    case Code::ioError:
      kind = maskCredentials(failure.message());
      break;
    default:
      kind = failure.toString();
      break;
  }
  console_->print(qoks::kLogError, "Error get frame: %s", kind.c_str());
}

void VideoStream::disconnect() {
  sender_->stop();
  pipeline_.release();
  capture_.release();
  // One line for each connection that ends; none when there was none.
  if (!connected_) return;
  connected_ = false;
  console_->print(qoks::kLogInfo, "Disconnected to stream.");
}

bool VideoStream::step() {
  switch (state_.load()) {
    case StreamState::starting:
    case StreamState::attemptingConnect: {
      if (connect()) return true;
      // An attempt cut short by a stop is no failure of the source.
      if (interrupt_.interrupted()) return false;
      console_->print(qoks::kLogError, "Error attempting connect to video stream");
      ++failedAttempts_;
      if (!settings_.reconnect ||
          (settings_.attempts != 0 && failedAttempts_ >= settings_.attempts)) {
        state_.store(StreamState::errorConnect);
        console_->print(qoks::kLogError, "Error connect to videostream");
        return false;
      }
      // Tried again at once: each attempt has its own deadline.
      return true;
    }
    case StreamState::connectedToStream: {
      // A 1920x1080 frame is 6 MB: reading into the same buffer spares its allocation and
      // page faults each frame; a buffer still held elsewhere is left to its holders.
      if (!soleOwner(captureBuffer_)) captureBuffer_.release();
      const qoks::Status read =
          connected_ ? readFrame() : qoks::Status::unavailable("not connected");
      if (read.ok() && !captureBuffer_.empty()) {
        const cv::Mat frame = keepAsLastFrame();
        cv::Mat recorded = frame;
        if (!settings_.onlyVideoStream) {
          processFrame(frame);
        } else {
          recorded = showOnly(frame);
        }
        if (settings_.writeVideo && recorder_ && recorder_->armed()) {
          const ObjectLists& objects = processor_.objects();
          recorder_->push(recorded, !processor_.plates().empty(),
                          objects.empty() ? std::vector<ObjectBox>{} : objects.front());
        }
        justConnected_ = false;
        return true;
      }
      // A read cut short by a stop leaves the connection to the stream's end.
      if (interrupt_.interrupted()) return false;
      logReadFailure(read.ok() ? qoks::Status::corruption("an empty frame") : read);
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

cv::Mat VideoStream::showOnly(const cv::Mat& frame) {
  if (!displayed_.load()) return frame;
  const auto now = std::chrono::steady_clock::now();
  if (!justConnected_) {
    const double since = std::chrono::duration<double>(now - frameRateGate_.lastAccepted).count();
    if (since < frameRateGate_.minInterval) return frame;
  }
  frameRateGate_.lastAccepted = now;
  cv::Mat shown = settings_.showVideo ? menu_->draw(frame) : frame;
  pushDisplay(shown);
  return shown;
}

void VideoStream::processFrame(const cv::Mat& frame) {
  failedAttempts_ = 0;
  {
    qoks::MutexLock lock(settingsMutex_);
    if (settingsChanged_) {
      settingsChanged_ = false;
      settings_ = editedSettings_;
      processor_.setSettings(settings_);
    }
  }

  const FrameResults results = processor_.process(frame);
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
}

}  // namespace tessaly
