#include "stream/camera/library_capture.h"

namespace tessaly {

LibraryCapture::LibraryCapture(std::filesystem::path moduleFolder)
    : moduleFolder_(std::move(moduleFolder)) {}

LibraryCapture::~LibraryCapture() { release(); }

qoks::Status LibraryCapture::load() {
  if (module_) return {};
  // The module stays loaded for the life of the process: the media libraries behind it keep
  // thread pools and caches until exit, which must not lose their code under them, and a leak
  // report of what they keep must still name the library it came from.
  auto module = qoks::platform::DynamicLibrary::open(moduleFolder_ / kVideoModuleFile,
                                                     qoks::platform::DynamicLibrary::Unload::never);
  if (!module) return module.status();
  const auto& library = **module;
  openAddress_ = library.function<TessalyVideoOpenAddress>("tessalyVideoOpenAddress");
  openCamera_ = library.function<TessalyVideoOpenCamera>("tessalyVideoOpenCamera");
  read_ = library.function<TessalyVideoRead>("tessalyVideoRead");
  size_ = library.function<TessalyVideoSize>("tessalyVideoSize");
  release_ = library.function<TessalyVideoRelease>("tessalyVideoRelease");
  if (!openAddress_ || !openCamera_ || !read_ || !size_ || !release_) {
    return qoks::Status::unavailable(std::string(kVideoModuleFile) + " lacks its functions");
  }
  module_ = std::move(module).value();
  return {};
}

qoks::Status LibraryCapture::openAddress(const std::string& address, int openMs, int readMs) {
  release();
  if (qoks::Status loaded = load(); !loaded.ok()) return loaded;
  capture_ = openAddress_(address.c_str(), openMs, readMs);
  return capture_ != nullptr ? qoks::Status()
                             : qoks::Status::unavailable("the address did not open");
}

qoks::Status LibraryCapture::openCamera(int index) {
  release();
  if (qoks::Status loaded = load(); !loaded.ok()) return loaded;
  capture_ = openCamera_(index);
  return capture_ != nullptr ? qoks::Status()
                             : qoks::Status::unavailable("the camera did not open");
}

bool LibraryCapture::read(cv::Mat& frame) {
  return capture_ != nullptr && read_(capture_, &frame) != 0;
}

int LibraryCapture::width() const {
  int width = 0, height = 0;
  if (capture_ != nullptr) size_(capture_, &width, &height);
  return width;
}

int LibraryCapture::height() const {
  int width = 0, height = 0;
  if (capture_ != nullptr) size_(capture_, &width, &height);
  return height;
}

void LibraryCapture::release() {
  if (capture_ == nullptr) return;
  release_(capture_);
  capture_ = nullptr;
}

}  // namespace tessaly
