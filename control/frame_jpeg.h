#pragma once
// A result's frame as one full-size JPEG, encoded at most once however many need it: the
// journal's picture at full size and every send that posts the frame whole share these bytes,
// and a send keeps them (not the decoded frame) while it waits.
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

namespace qoks {

class FrameJpeg {
 public:
  using Bytes = std::shared_ptr<const std::vector<uchar>>;
  // The JPEG of `frame` (the encoder's default parameters), encoded by the first caller;
  // later callers wait for it and get the same bytes, which they may keep. Empty when it
  // cannot be encoded. Every caller passes the same frame.
  const Bytes& of(const cv::Mat& frame);

 private:
  std::once_flag once_;
  Bytes bytes_;  // written once, under once_
};

// The JPEG of `image` with the encoder's default parameters; empty when it cannot be encoded.
std::vector<uchar> encodeJpeg(const cv::Mat& image);

}  // namespace qoks
