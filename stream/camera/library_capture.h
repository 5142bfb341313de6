#pragma once
// The image library's video capture (FFmpeg addresses and camera devices) through its module,
// loaded from beside the program the first time a source needs it (see
// videoio/library_capture_module.h for why it is a module). Capture thread only.
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "common/platform/dynamic_library.h"
#include "common/platform/status.h"
#include "stream/camera/videoio/library_capture_module.h"

namespace tessaly {

class LibraryCapture {
 public:
  // The module is looked for in `moduleFolder` (the program's folder).
  explicit LibraryCapture(std::filesystem::path moduleFolder);
  // Releases the capture; the module, once loaded, stays loaded until the process ends.
  ~LibraryCapture();
  LibraryCapture(const LibraryCapture&) = delete;
  LibraryCapture& operator=(const LibraryCapture&) = delete;

  // An FFmpeg address, waiting at most `openMs` to open it and `readMs` for each frame.
  // Fails with the module's load error, or unavailable when the source did not open.
  [[nodiscard]] qoks::Status openAddress(const std::string& address, int openMs, int readMs);
  // Camera device `index`.
  [[nodiscard]] qoks::Status openCamera(int index);
  bool isOpened() const { return capture_ != nullptr; }
  // The next frame; false at the end or on an error (the library tells no reason).
  bool read(cv::Mat& frame);
  int width() const;
  int height() const;
  // Safe when nothing is open.
  void release();

 private:
  [[nodiscard]] qoks::Status load();

  std::filesystem::path moduleFolder_;
  std::unique_ptr<qoks::platform::DynamicLibrary> module_;
  TessalyVideoOpenAddress openAddress_ = nullptr;
  TessalyVideoOpenCamera openCamera_ = nullptr;
  TessalyVideoRead read_ = nullptr;
  TessalyVideoSize size_ = nullptr;
  TessalyVideoRelease release_ = nullptr;
  void* capture_ = nullptr;
};

}  // namespace tessaly
