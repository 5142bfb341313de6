/*
 * Encodes frames as JPEG, turning OpenCV failures into empty byte vectors.
 */
#include "control/frame_jpeg.h"

#include <opencv2/imgcodecs.hpp>

namespace qoks {

std::vector<uchar> encodeJpeg(const cv::Mat& image) {
  std::vector<uchar> bytes;
  try {
    if (image.empty() || !cv::imencode(".jpg", image, bytes)) bytes.clear();
  } catch (const cv::Exception&) {
    bytes.clear();
  }
  return bytes;
}

const FrameJpeg::Bytes& FrameJpeg::of(const cv::Mat& frame) {
  // An encode that fails inside OpenCV still returns normally, so its empty result is kept and not
  // retried.
  std::call_once(once_,
                 [&] { bytes_ = std::make_shared<const std::vector<uchar>>(encodeJpeg(frame)); });
  return bytes_;
}

}  // namespace qoks
