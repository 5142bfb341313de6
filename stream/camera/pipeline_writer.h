#pragma once
// A GStreamer pipeline text fed through its appsrc, the counterpart of the capture's reader: the
// pipeline's whole life is in one place, and its close has a deadline. Closing sends the end
// of the stream and waits for it to reach the sink (so that the file gets its end), at most
// the given time; the pipeline is then taken down to NULL and released whatever happened.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "common/platform/status.h"

typedef struct _GstElement GstElement;
typedef struct _GstAppSrc GstAppSrc;

namespace tessaly {

struct PipelineEvents;

class PipelineWriter {
 public:
  PipelineWriter();
  // Releases the pipeline without waiting for the end of its stream.
  ~PipelineWriter();
  PipelineWriter(const PipelineWriter&) = delete;
  PipelineWriter& operator=(const PipelineWriter&) = delete;

  // Builds the pipeline of `text` (its first appsrc is the one fed), offers it 8-bit BGR frames
  // of `frameSize` at `fps` frames a second, and starts it. Fails with the parser's or the
  // pipeline's error; nothing is left open then. A writer that is open is released first.
  [[nodiscard]] qoks::Status open(const std::string& text, double fps, cv::Size frameSize);
  // Hands a frame (8-bit BGR of the size given to open) to the pipeline, stamped as the next
  // one at the frame rate. Fails on another kind or size of frame, after the pipeline's error,
  // and on a writer that is not open.
  [[nodiscard]] qoks::Status write(const cv::Mat& frame);
  // Ends the stream and waits at most `timeout` for the end to reach the sink, then releases
  // the pipeline. Fails with timedOut when the end did not come in time (the file may then
  // lack its end), or with the pipeline's error; the pipeline is released in every case.
  [[nodiscard]] qoks::Status close(std::chrono::milliseconds timeout);
  bool isOpened() const { return pipeline_ != nullptr; }
  // Takes the pipeline down to NULL and releases it; safe when nothing is open.
  void release();

 private:
  GstElement* pipeline_ = nullptr;
  GstAppSrc* source_ = nullptr;
  std::unique_ptr<PipelineEvents> events_;
  cv::Size frameSize_;
  uint64_t frameDuration_ = 0;  // nanoseconds
  uint64_t framesWritten_ = 0;
};

}  // namespace tessaly
