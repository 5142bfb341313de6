// libtessaly_videoio.so: the image library's video capture behind the plain functions of
// library_capture_module.h.
#include "stream/camera/videoio/library_capture_module.h"

#include <opencv2/videoio.hpp>

// C linkage keeps the names unmangled, so a loader can find them by plain name; default visibility
// keeps them exported when the rest is built hidden.
#define TESSALY_VIDEO_EXPORT extern "C" __attribute__((visibility("default")))

TESSALY_VIDEO_EXPORT void* tessalyVideoOpenAddress(const char* address, int openMs, int readMs) {
  auto capture = std::make_unique<cv::VideoCapture>();
  // The unique_ptr owns the capture until opening succeeds, so a failed open frees it and gives
  // null. On success release() hands ownership to the caller, who must return the handle to
  // tessalyVideoRelease.
  const bool opened = capture->open(
      address, cv::CAP_FFMPEG,
      {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, openMs, cv::CAP_PROP_READ_TIMEOUT_MSEC, readMs});
  return opened ? capture.release() : nullptr;
}

TESSALY_VIDEO_EXPORT void* tessalyVideoOpenCamera(int index) {
  auto capture = std::make_unique<cv::VideoCapture>();
  return capture->open(index, cv::CAP_ANY) ? capture.release() : nullptr;
}

TESSALY_VIDEO_EXPORT int tessalyVideoRead(void* capture, cv::Mat* frame) {
  return static_cast<cv::VideoCapture*>(capture)->read(*frame) ? 1 : 0;
}

TESSALY_VIDEO_EXPORT void tessalyVideoSize(void* capture, int* width, int* height) {
  const auto* video = static_cast<cv::VideoCapture*>(capture);
  *width = static_cast<int>(video->get(cv::CAP_PROP_FRAME_WIDTH));
  *height = static_cast<int>(video->get(cv::CAP_PROP_FRAME_HEIGHT));
}

TESSALY_VIDEO_EXPORT void tessalyVideoRelease(void* capture) {
  // The cast must name the type that was allocated; a null handle is harmless to delete.
  delete static_cast<cv::VideoCapture*>(capture);
}
