/*
 * Feeds OpenCV frames into a GStreamer pipeline built from text and gives them evenly spaced time
 * stamps. open builds the pipeline, looks up its source, sets the caps and starts it; write copies
 * a frame into a fresh buffer and pushes it; close ends the stream, waits for the outcome and
 * releases. Errors and the end of the stream arrive through the PipelineEvents handed to the bus
 * watch, so they are read under its mutex. release serves open, close and the destructor, and
 * leaves the writer ready for another open.
 */
#include "stream/camera/pipeline_writer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "stream/camera/gst_pipeline.h"

namespace tessaly {

PipelineWriter::PipelineWriter() = default;

PipelineWriter::~PipelineWriter() { release(); }

qoks::Status PipelineWriter::open(const std::string& text, double fps, cv::Size frameSize) {
  release();
  // Written as !(fps > 0) so that a NaN rate is refused too; fps <= 0 would let it through.
  if (!(fps > 0) || frameSize.width <= 0 || frameSize.height <= 0) {
    return qoks::Status::invalidArgument("a frame rate and a frame size above 0 are needed");
  }
  GstElement* element = nullptr;
  if (qoks::Status launched = launchPipeline(text, &element); !launched.ok()) return launched;
  pipeline_ = element;
  events_ = std::make_unique<PipelineEvents>();
  // The reference found here is held by source_ until release() gives it back.
  source_ = GST_APP_SRC(findElement(pipeline_, GST_TYPE_APP_SRC));
  if (source_ == nullptr) {
    release();
    return qoks::Status::invalidArgument("pipeline without an appsrc");
  }
  int numerator = 0;
  int denominator = 1;
  gst_util_double_to_fraction(fps, &numerator, &denominator);
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                          frameSize.width, "height", G_TYPE_INT, frameSize.height, "framerate",
                          GST_TYPE_FRACTION, numerator, denominator, nullptr);
  gst_app_src_set_caps(source_, caps);
  gst_caps_unref(caps);
  // A stream in time, not live; a push blocks while the source's queue is full, so a slow
  // encoder holds the writer back instead of queueing every frame.
  g_object_set(G_OBJECT(source_), "stream-type", GST_APP_STREAM_TYPE_STREAM, "format",
               GST_FORMAT_TIME, "block", TRUE, "is-live", FALSE, nullptr);
  watchBus(pipeline_, events_.get());
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string error;
    {
      // The message is copied and the lock dropped before release(), which destroys the events
      // together with this mutex.
      qoks::MutexLock lock(events_->mutex);
      error = events_->error;
    }
    release();
    return qoks::Status::unavailable(error.empty() ? "the pipeline did not start" : error);
  }
  frameSize_ = frameSize;
  // Nanoseconds a frame: 25 fps gives the fraction 25/1 and 1000000000 * 1 / 25 = 40000000.
  frameDuration_ = gst_util_uint64_scale_int(GST_SECOND, denominator, numerator);
  framesWritten_ = 0;
  return qoks::Status();
}

qoks::Status PipelineWriter::write(const cv::Mat& frame) {
  if (pipeline_ == nullptr) return qoks::Status::unavailable("no pipeline is open");
  if (frame.type() != CV_8UC3 || frame.size() != frameSize_) {
    return qoks::Status::invalidArgument("a frame of another kind or size than the file's");
  }
  {
    qoks::MutexLock lock(events_->mutex);
    if (!events_->error.empty()) return qoks::Status::ioError(events_->error);
  }
  const size_t rowBytes = frame.cols * frame.elemSize();
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * frame.rows, nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    return qoks::Status::ioError("no buffer for the frame");
  }
  // The target Mat only wraps the mapped memory; its size and type already match, so copyTo fills
  // it without allocating, also from a frame whose rows are not adjacent.
  frame.copyTo(cv::Mat(frame.rows, frame.cols, CV_8UC3, map.data, rowBytes));
  gst_buffer_unmap(buffer, &map);
  // Time follows from the count, not from a clock: at 25 fps the frame with index 3 is stamped 120
  // ms.
  GST_BUFFER_PTS(buffer) = framesWritten_ * frameDuration_;
  GST_BUFFER_DURATION(buffer) = frameDuration_;
  GST_BUFFER_OFFSET(buffer) = framesWritten_;
  // The source takes the buffer, whatever the push returns.
  const GstFlowReturn flow = gst_app_src_push_buffer(source_, buffer);
  if (flow != GST_FLOW_OK) {
    std::string error;
    {
      qoks::MutexLock lock(events_->mutex);
      error = events_->error;
    }
    return qoks::Status::ioError(error.empty() ? std::string("the pipeline took no frame (") +
                                                     gst_flow_get_name(flow) + ")"
                                               : error);
  }
  // Counted only after an accepted push, so a refused frame leaves no gap in the time stamps.
  ++framesWritten_;
  return qoks::Status();
}

qoks::Status PipelineWriter::close(std::chrono::milliseconds timeout) {
  if (pipeline_ == nullptr) return qoks::Status();
  // Fixed once, so that repeated wake-ups in the loop below do not stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  qoks::Status status;
  if (gst_app_src_end_of_stream(source_) != GST_FLOW_OK) {
    status = qoks::Status::unavailable("the pipeline took no end of the stream");
  } else {
    PipelineEvents* events = events_.get();
    qoks::MutexLock lock(events->mutex);
    while (!events->ended && events->error.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      (void)events->changed.waitFor(deadline - now);
    }
    // An error wins over an end that was also seen. The lock's scope closes before release()
    // destroys the events.
    if (!events->error.empty()) {
      status = qoks::Status::ioError(events->error);
    } else if (!events->ended) {
      status = qoks::Status::timedOut("the end of the stream did not reach the sink in time");
    }
  }
  release();
  return status;
}

void PipelineWriter::release() {
  // The pipeline goes first and the events last, because the bus watch was given a raw pointer to
  // them.
  releasePipeline(pipeline_);
  if (source_ != nullptr) gst_object_unref(source_);
  pipeline_ = nullptr;
  source_ = nullptr;
  events_.reset();
}

}  // namespace tessaly
