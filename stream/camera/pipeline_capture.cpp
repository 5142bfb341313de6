#include "stream/camera/pipeline_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "stream/camera/gst_pipeline.h"

namespace tessaly {

void CaptureInterrupt::interrupt() {
  qoks::MutexLock lock(mutex_);
  interrupted_ = true;
  if (wake_) wake_();
}

void CaptureInterrupt::reset() {
  qoks::MutexLock lock(mutex_);
  interrupted_ = false;
}

bool CaptureInterrupt::interrupted() const {
  qoks::MutexLock lock(mutex_);
  return interrupted_;
}

CaptureInterrupt::Waiting::Waiting(CaptureInterrupt* interrupt, std::function<void()> wake)
    : interrupt_(interrupt) {
  if (interrupt_ == nullptr) return;
  qoks::MutexLock lock(interrupt_->mutex_);
  interrupt_->wake_ = std::move(wake);
  // An interrupt that came before the wait ends it at once.
  if (interrupt_->interrupted_) interrupt_->wake_();
}

CaptureInterrupt::Waiting::~Waiting() {
  if (interrupt_ == nullptr) return;
  qoks::MutexLock lock(interrupt_->mutex_);
  interrupt_->wake_ = nullptr;
}

struct PipelineCapture::Events : PipelineEvents {
  bool sampleReady QOKS_GUARDED_BY(mutex) = false;
  bool interrupted QOKS_GUARDED_BY(mutex) = false;
};

namespace {

using Events = PipelineCapture::Events;

GstFlowReturn onNewSample(GstAppSink* /*sink*/, gpointer data) {
  auto* events = static_cast<Events*>(data);
  qoks::MutexLock lock(events->mutex);
  events->sampleReady = true;
  events->changed.signalAll();
  return GST_FLOW_OK;
}

void onEndOfStream(GstAppSink* /*sink*/, gpointer data) {
  auto* events = static_cast<Events*>(data);
  qoks::MutexLock lock(events->mutex);
  events->ended = true;
  events->changed.signalAll();
}

// `source` turned into BGR by `code`; `cut` when it was made even by a repeated last column or
// row, which is cut off again.
void convertCut(const cv::Mat& source, int code, bool cut, int width, int height, cv::Mat& frame) {
  if (!cut) {
    cv::cvtColor(source, frame, code);
    return;
  }
  thread_local cv::Mat even;
  cv::cvtColor(source, even, code);
  even(cv::Rect(0, 0, width, height)).copyTo(frame);
}

// A mapped 4:2:0 frame as BGR: I420 (three planes) or NV12 (luma, then chroma pairs). The
// converter takes NV12 as two planes of any stride, I420 as its three planes one after the
// other, rows without padding; both at an even size only. A frame laid out otherwise (padded
// I420 rows, an odd size, whose last column and row are repeated to make it even and cut off
// again) is packed so first.
qoks::Status yuv420ToBgr(GstVideoFrame& video, cv::Mat& frame) {
  const bool nv12 = GST_VIDEO_FRAME_FORMAT(&video) == GST_VIDEO_FORMAT_NV12;
  const int width = GST_VIDEO_FRAME_WIDTH(&video);
  const int height = GST_VIDEO_FRAME_HEIGHT(&video);
  const auto plane = [&video](int index) {
    return static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&video, index));
  };
  const auto stride = [&video](int index) { return GST_VIDEO_FRAME_PLANE_STRIDE(&video, index); };
  const int evenWidth = (width + 1) & ~1;
  const int evenHeight = (height + 1) & ~1;
  const bool even = evenWidth == width && evenHeight == height;
  const int code = nv12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_I420;
  if (even && nv12) {
    const auto planeMat = [&](int index, int rows, int columns, int type) {
      return cv::Mat(rows, columns, type, const_cast<unsigned char*>(plane(index)),
                     static_cast<size_t>(stride(index)));
    };
    cv::cvtColorTwoPlane(planeMat(0, height, width, CV_8UC1),
                         planeMat(1, height / 2, width / 2, CV_8UC2), frame, code);
    return {};
  }
  const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (even && stride(0) == width && stride(1) == width / 2 && stride(2) == width / 2 &&
      plane(1) == plane(0) + lumaBytes && plane(2) == plane(1) + lumaBytes / 4) {
    cv::cvtColor(cv::Mat(height * 3 / 2, width, CV_8UC1, const_cast<unsigned char*>(plane(0))),
                 frame, code);
    return {};
  }
  thread_local cv::Mat planes;
  planes.create(evenHeight * 3 / 2, evenWidth, CV_8UC1);
  unsigned char* out = planes.data;
  // Rows of `bytes` (the plane's own width) into rows of `evenBytes`, then up to `evenRows`
  // rows: the last byte of a row and the last row repeated.
  const auto copyPlane = [&out](const unsigned char* from, int rows, int bytes, int fromStride,
                                int evenRows, int evenBytes) {
    for (int row = 0; row < evenRows; ++row, out += evenBytes) {
      const unsigned char* source =
          from + static_cast<ptrdiff_t>(std::min(row, rows - 1)) * fromStride;
      std::memcpy(out, source, static_cast<size_t>(bytes));
      if (evenBytes > bytes) out[bytes] = source[bytes - 1];
    }
  };
  copyPlane(plane(0), height, width, stride(0), evenHeight, evenWidth);
  // Chroma covers the even size already: an odd last column or row has its own.
  const int chromaHeight = evenHeight / 2;
  if (nv12) {
    copyPlane(plane(1), chromaHeight, evenWidth, stride(1), chromaHeight, evenWidth);
  } else {
    const int chromaWidth = evenWidth / 2;
    copyPlane(plane(1), chromaHeight, chromaWidth, stride(1), chromaHeight, chromaWidth);
    copyPlane(plane(2), chromaHeight, chromaWidth, stride(2), chromaHeight, chromaWidth);
  }
  convertCut(planes, code, !even, width, height, frame);
  return {};
}

// A mapped YUY2 frame as BGR. Its pixels come in pairs sharing their chroma; a row of an odd
// width holds the last pair whole (its second pixel padding), so the frame is converted one
// column wider and the padding cut off.
qoks::Status yuy2ToBgr(GstVideoFrame& video, cv::Mat& frame) {
  const int width = GST_VIDEO_FRAME_WIDTH(&video);
  const int height = GST_VIDEO_FRAME_HEIGHT(&video);
  const int evenWidth = (width + 1) & ~1;
  const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0));
  if (stride < static_cast<size_t>(evenWidth) * 2) {
    return qoks::Status::notSupported("YUY2 rows without their last pixel pair");
  }
  const cv::Mat pairs(height, evenWidth, CV_8UC2, GST_VIDEO_FRAME_PLANE_DATA(&video, 0), stride);
  convertCut(pairs, cv::COLOR_YUV2BGR_YUY2, evenWidth != width, width, height, frame);
  return {};
}

// The sample's picture as 8-bit BGR in `frame` (whose buffer is reused when it fits).
qoks::Status toFrame(GstSample* sample, cv::Mat& frame) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
    return qoks::Status::corruption("a frame without a picture format");
  }
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_READ)) {
    return qoks::Status::corruption("a frame that cannot be mapped");
  }
  const int width = GST_VIDEO_FRAME_WIDTH(&video);
  const int height = GST_VIDEO_FRAME_HEIGHT(&video);
  void* pixels = GST_VIDEO_FRAME_PLANE_DATA(&video, 0);
  const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0));
  qoks::Status status;
  switch (GST_VIDEO_FRAME_FORMAT(&video)) {
    case GST_VIDEO_FORMAT_BGR:
      cv::Mat(height, width, CV_8UC3, pixels, stride).copyTo(frame);
      break;
    case GST_VIDEO_FORMAT_RGB:
      cv::cvtColor(cv::Mat(height, width, CV_8UC3, pixels, stride), frame, cv::COLOR_RGB2BGR);
      break;
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA:
      cv::cvtColor(cv::Mat(height, width, CV_8UC4, pixels, stride), frame, cv::COLOR_BGRA2BGR);
      break;
    case GST_VIDEO_FORMAT_GRAY8:
      cv::cvtColor(cv::Mat(height, width, CV_8UC1, pixels, stride), frame, cv::COLOR_GRAY2BGR);
      break;
    case GST_VIDEO_FORMAT_YUY2:
      status = yuy2ToBgr(video, frame);
      break;
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_NV12:
      status = yuv420ToBgr(video, frame);
      break;
    default:
      status = qoks::Status::notSupported(std::string("frames in ") +
                                          gst_video_format_to_string(info.finfo->format));
      break;
  }
  gst_video_frame_unmap(&video);
  return status;
}

// After a failed negotiation: what the appsink takes and what the element before it offered,
// so that the log shows why a hand-written pipeline did not link. Empty after other errors.
std::string offeredCaps(GstAppSink* sink, const std::string& error) {
  if (error.find("not-negotiated") == std::string::npos) return {};
  std::string text = "; the appsink takes ";
  text += kAppSinkCaps;
  GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
  GstCaps* offered = pad != nullptr ? gst_pad_peer_query_caps(pad, nullptr) : nullptr;
  if (offered != nullptr) {
    gchar* offeredText = gst_caps_to_string(offered);
    text += ", the pipeline offered ";
    text += offeredText;
    g_free(offeredText);
    gst_caps_unref(offered);
  }
  if (pad != nullptr) gst_object_unref(pad);
  return text;
}

}  // namespace

PipelineCapture::PipelineCapture(CaptureInterrupt* interrupt) : interrupt_(interrupt) {}

PipelineCapture::~PipelineCapture() { release(); }

qoks::Status PipelineCapture::open(const std::string& text, std::chrono::milliseconds timeout) {
  release();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  GstElement* element = nullptr;
  if (qoks::Status launched = launchPipeline(text, &element); !launched.ok()) return launched;
  pipeline_ = element;
  events_ = std::make_unique<Events>();
  sink_ = GST_APP_SINK(findElement(pipeline_, GST_TYPE_APP_SINK));
  if (sink_ == nullptr) {
    release();
    return qoks::Status::invalidArgument("pipeline without an appsink");
  }
  GstCaps* caps = gst_caps_from_string(kAppSinkCaps);
  gst_app_sink_set_caps(sink_, caps);
  gst_caps_unref(caps);
  // Unbounded by default: a file decoded faster than it is read would queue every frame.
  if (gst_app_sink_get_max_buffers(sink_) == 0) gst_app_sink_set_max_buffers(sink_, 1);
  GstAppSinkCallbacks callbacks{};
  callbacks.eos = onEndOfStream;
  callbacks.new_sample = onNewSample;
  gst_app_sink_set_callbacks(sink_, &callbacks, events_.get(), nullptr);
  watchBus(pipeline_, events_.get());

  qoks::Status status;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    qoks::MutexLock lock(events_->mutex);
    status = qoks::Status::unavailable(events_->error.empty() ? "the pipeline did not start"
                                                              : events_->error);
  } else {
    status = waitForSample(deadline, first_);
  }
  if (!status.ok()) {
    release();
    return status;
  }
  width_ = first_.cols;
  height_ = first_.rows;
  return status;
}

qoks::Status PipelineCapture::read(cv::Mat& frame, std::chrono::milliseconds timeout) {
  if (pipeline_ == nullptr) return qoks::Status::unavailable("no pipeline is open");
  if (!first_.empty()) {
    frame = std::move(first_);
    first_.release();
    return qoks::Status();
  }
  qoks::Status status = waitForSample(std::chrono::steady_clock::now() + timeout, frame);
  if (status.ok()) {
    width_ = frame.cols;
    height_ = frame.rows;
  }
  return status;
}

qoks::Status PipelineCapture::waitForSample(std::chrono::steady_clock::time_point deadline,
                                            cv::Mat& frame) {
  Events* events = events_.get();
  {
    qoks::MutexLock lock(events->mutex);
    events->interrupted = false;
  }
  const CaptureInterrupt::Waiting waiting(interrupt_, [events] {
    qoks::MutexLock lock(events->mutex);
    events->interrupted = true;
    events->changed.signalAll();
  });
  for (;;) {
    // Frames already queued are taken before an error or the end is reported.
    GstSample* sample = gst_app_sink_try_pull_sample(sink_, 0);
    if (sample != nullptr) {
      qoks::Status status = toFrame(sample, frame);
      gst_sample_unref(sample);
      return status;
    }
    std::string error;
    {
      qoks::MutexLock lock(events->mutex);
      if (events->interrupted) return qoks::Status::unavailable("interrupted");
      error = events->error;
    }
    if (!error.empty()) return qoks::Status::ioError(error + offeredCaps(sink_, error));
    qoks::MutexLock lock(events->mutex);
    if (events->ended) return qoks::Status::notFound("the end of the stream");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return qoks::Status::timedOut("no frame in time");
    if (!events->sampleReady) (void)events->changed.waitFor(deadline - now);
    events->sampleReady = false;
  }
}

void PipelineCapture::release() {
  first_.release();
  // Down to NULL first: no callback runs on the events once the pipeline is released.
  releasePipeline(pipeline_);
  if (sink_ != nullptr) gst_object_unref(sink_);
  pipeline_ = nullptr;
  sink_ = nullptr;
  events_.reset();
}

}  // namespace tessaly
