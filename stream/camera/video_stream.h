#pragma once
// The camera's stream: the video capture, the state machine that connects, reads, reconnects
// and gives up, the capture thread that drives it, and the per-frame work (recognition
// through the inference server, the result decision, the hand-over to the sender).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/mutex.h"
#include "engine/exports/zorvik.h"
#include "stream/camera/console_print.h"
#include "stream/camera/frame_processor.h"
#include "stream/camera/frame_recorder.h"
#include "stream/camera/library_capture.h"
#include "stream/camera/pipeline_capture.h"
#include "stream/camera/result_decision.h"
#include "stream/camera/settings_menu.h"
#include "stream/camera/stream_parts.h"
#include "stream/camera/stream_settings.h"
#include "stream/camera/video_source.h"

namespace qoks::render {
struct PlateImageGenerator;
}

namespace tessaly {

enum class StreamState : int32_t {
  starting = 0,
  attemptingConnect = 1,
  connectedToStream = 2,
  errorConnect = 3,  // gave up: the program ends with exit code 4
  paused = 4,
};

// "Starting", "AttemptingConnect", "ConnectedToStream", "ErrorConnect", "Paused".
const char* stateName(StreamState state);

// At the end of the stream the results still waiting get this long to be sent. A stop is to
// end the program within 2 s in every state, and the manager terminates a camera program a
// little after that: the stop's bounded waits (this drain, then the recording's close, 500 ms)
// add up to 1.5 s, leaving the rest for the pipelines' and the window's teardown.
inline constexpr std::chrono::milliseconds kSendAtTheEnd{1000};
// Processed frames the display may fall behind by before the oldest is dropped.
inline constexpr size_t kDisplayQueueFrames = 5;
// How long a connection attempt waits for the source's first frame: a camera sends one within
// a key-frame interval or two and a file at once; the rest is room for a busy machine.
inline constexpr std::chrono::seconds kOpenTimeout{10};
// A connected source that sends no frame for this long is lost (a camera whose network went
// away without a word): the read fails as a broken connection does.
inline constexpr std::chrono::seconds kReadTimeout{10};

class VideoStream {
 public:
  // Works with `parts` (the camera program's own: cameraParts). `fontsFolder` holds the
  // plate font of the overlay's plate pictures.
  VideoStream(StreamSettings settings, std::shared_ptr<ConsolePrint> console, StreamParts parts,
              const std::string& fontsFolder);
  // Stops the capture thread, then disconnects.
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // Starts the capture thread unless it runs.
  void start();
  // Stops the capture thread, then gives the sender kSendAtTheEnd to send what waits; safe to
  // call at any time, any number of times. Whatever the capture thread waits on (a connection,
  // a frame, a camera's description, the inference server's answer) is cut short, so the
  // capture thread ends promptly in every state.
  void stop();

  StreamState state() const { return state_.load(); }
  int32_t frameWidth() const { return frameWidth_.load(); }
  int32_t frameHeight() const { return frameHeight_.load(); }

  // The oldest processed frame waiting for the display; empty when none.
  cv::Mat popDisplayFrame();
  // Whether processed frames go to a display (they do at first). Without one (no video
  // window) nothing is drawn or queued for it.
  void setDisplayed(bool displayed) { displayed_.store(displayed); }
  // A copy of the last frame read (for "getimage"); empty before the first.
  cv::Mat lastFrame();
  // A frame once read is never written to: the last frame, processing, the results, the
  // display and the recorder share it, and the capture reads into a buffer again only when
  // nothing holds it any more.

  // Pauses the capture after its current step; resume puts back the state it replaced.
  void pause();
  void resume();
  bool paused() const { return paused_.load(); }

  // Settings edited elsewhere, taken over by the next processed frame.
  void setEditedSettings(const StreamSettings& edited);
  // A copy of the settings the stream works with now (any thread).
  StreamSettings currentSettings();

  // The on-video menu (drawn by the capture thread, fed by the window thread).
  SettingsMenu& menu() { return *menu_; }

  // The picture to display for a processed frame: the menu, the overlay of `results` and, in
  // method 4, the counting lines, drawn on a copy. The frame itself when the video is not
  // shown. Capture thread.
  cv::Mat drawZones(const cv::Mat& frame, const FrameResults& results);

  // One state-machine step (the capture thread's loop body).
  bool step();

 private:
  bool connect();
  // Opens the capture text of GStreamer sources: `attempt` 0, then 1 when that fails.
  bool openPipeline(const CaptureRequest& request, std::string& text, DecoderChoice& decoder);
  // Reads the next frame into captureBuffer_ from whichever capture is open.
  qoks::Status readFrame();
  // The log line of a read that failed, by its kind.
  void logReadFailure(const qoks::Status& failure);
  // Releases the capture; logs the end of a connection when there was one.
  void disconnect();
  void threadCapture();
  void processFrame(const cv::Mat& frame);
  // Queues the frame for the display when the gate lets it through; returns what the recorder
  // gets: the frame with the menu when the menu was drawn on it, else the frame as read.
  cv::Mat showOnly(const cv::Mat& frame);
  void pushDisplay(cv::Mat frame);
  // Makes the frame just read in captureBuffer_ the last frame (the two buffers swap, no
  // copy) and returns it.
  cv::Mat keepAsLastFrame();
  // Waits up to `duration` unless the stream is being stopped; false when it is.
  bool waitUnlessStopped(std::chrono::microseconds duration);

  // Written by the capture thread under settingsMutex_ (read there without it).
  StreamSettings settings_;
  std::shared_ptr<ConsolePrint> console_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> displayed_{true};
  std::atomic<StreamState> state_{StreamState::starting};
  StreamState stateBeforePause_ = StreamState::starting;  // under waitMutex_
  SourceKind sourceKind_ = kSourceEmpty;
  std::atomic<int32_t> frameWidth_{0};
  std::atomic<int32_t> frameHeight_{0};
  // Cuts the capture thread's waits short when the stream stops.
  CaptureInterrupt interrupt_;
  // GStreamer sources are read through the pipeline; FFmpeg addresses and camera indexes
  // through the image library's capture, loaded when first needed.
  PipelineCapture pipeline_{&interrupt_};
  LibraryCapture capture_;
  bool connected_ = false;
  int32_t failedAttempts_ = 0;
  bool decoderWarned_ = false;
  std::atomic<bool> captureRunning_{false};
  std::thread captureThread_;

  // Wakes the capture thread from its pause and from its timed waits.
  qoks::Mutex waitMutex_;
  qoks::CondVar wakeUp_{&waitMutex_};

  qoks::Mutex frameMutex_;
  cv::Mat lastFrame_ QOKS_GUARDED_BY(frameMutex_);

  qoks::Mutex settingsMutex_;
  bool settingsChanged_ QOKS_GUARDED_BY(settingsMutex_) = false;
  StreamSettings editedSettings_ QOKS_GUARDED_BY(settingsMutex_);

  qoks::Mutex displayMutex_;
  std::deque<cv::Mat> displayQueue_ QOKS_GUARDED_BY(displayMutex_);

  // Capture thread only from here on.
  // What the capture reads into: the last frame but one, when nothing holds it any more.
  cv::Mat captureBuffer_;
  std::chrono::steady_clock::time_point lastFrameTime_;
  std::unique_ptr<PlateRecognizer> recognizer_;
  std::unique_ptr<ResultSink> sender_;
  std::unique_ptr<FrameRecorder> recorder_;  // none: frames are not recorded
  FrameProcessor processor_;                 // works with recognizer_ and sender_
  struct FrameRateGate {
    double rate = 30.0;
    double minInterval = 1.0 / 30.0;  // seconds
    std::chrono::steady_clock::time_point lastAccepted;
  } frameRateGate_;
  bool justConnected_ = false;
  qoks::render::PlateImageGenerator* plateImages_ = nullptr;
  std::unique_ptr<SettingsMenu> menu_;
};

}  // namespace tessaly
