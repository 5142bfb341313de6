#pragma once
// A GStreamer pipeline text read through its appsink, with the pipeline's whole life in one
// place: every wait on the camera has a deadline and can be cut short from another thread,
// and a pipeline that failed or is let go is taken down to the NULL state and released before
// anything else is tried. Nothing of a released pipeline (threads, sockets, files) runs on.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "common/platform/thread_annotations.h"

typedef struct _GstElement GstElement;
typedef struct _GstAppSink GstAppSink;

namespace tessaly {

// Cuts the capture's waits short: the stream's stop interrupts whatever the capture thread
// waits on (a connection, a frame, a camera's description), and every later wait ends at once
// until the capture thread resets it. One waiter at a time (the capture thread).
class CaptureInterrupt {
 public:
  // Any thread.
  void interrupt();
  // Capture thread, before it starts again after a stop.
  void reset();
  bool interrupted() const;

  // While one lives, interrupt() calls `wake` (under the interrupt's own lock: `wake` may take
  // the waiter's lock, the waiter never calls into the interrupt while holding it).
  class Waiting {
   public:
    Waiting(CaptureInterrupt* interrupt, std::function<void()> wake);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    CaptureInterrupt* interrupt_;
  };

 private:
  mutable qoks::Mutex mutex_;
  bool interrupted_ QOKS_GUARDED_BY(mutex_) = false;
  std::function<void()> wake_ QOKS_GUARDED_BY(mutex_);
};

// Frame formats the appsink is offered: the ones a hand-written pipeline commonly ends with (a
// decoder's I420 or NV12, a webcam's YUY2) and the colour ones; each is turned into 8-bit BGR,
// at any size (a converter before the appsink passes them through at odd sizes too).
inline constexpr char kAppSinkCaps[] =
    "video/x-raw, format=(string){ BGR, BGRx, BGRA, RGB, GRAY8, I420, NV12, YUY2 }";

class PipelineCapture {
 public:
  // `interrupt` (may be null) cuts open() and read() short; it outlives the capture.
  explicit PipelineCapture(CaptureInterrupt* interrupt = nullptr);
  // Releases the pipeline.
  ~PipelineCapture();
  PipelineCapture(const PipelineCapture&) = delete;
  PipelineCapture& operator=(const PipelineCapture&) = delete;

  // Builds the pipeline of `text` (its last appsink is the one read), starts it and waits for
  // its first frame, at most `timeout`. Fails with the pipeline's own error, at the end of the
  // stream, at the deadline (timedOut) or when interrupted (unavailable); the pipeline is then
  // already down and released. A capture that is open is released first.
  [[nodiscard]] qoks::Status open(const std::string& text, std::chrono::milliseconds timeout);
  // The next frame (8-bit BGR, its own pixels), waiting at most `timeout` for it. Fails as
  // open() does, and on a capture that is not open; the pipeline then stays until release().
  [[nodiscard]] qoks::Status read(cv::Mat& frame, std::chrono::milliseconds timeout);
  bool isOpened() const { return pipeline_ != nullptr; }
  // The size of the last frame read (of the first one right after open()).
  int width() const { return width_; }
  int height() const { return height_; }
  // Takes the pipeline down to NULL and releases it; safe when nothing is open.
  void release();

  // What the pipeline's bus and appsink report, on their own threads.
  struct Events;

 private:
  [[nodiscard]] qoks::Status waitForSample(std::chrono::steady_clock::time_point deadline,
                                           cv::Mat& frame);

  CaptureInterrupt* interrupt_;
  GstElement* pipeline_ = nullptr;
  GstAppSink* sink_ = nullptr;
  std::unique_ptr<Events> events_;
  cv::Mat first_;  // the frame open() waited for, handed out by the first read()
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tessaly
