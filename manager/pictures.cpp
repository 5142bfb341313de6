/*
 * Reads image files with OpenCV and turns grey, BGR or BGRA pixels into the packed 8-bit RGBA
 * bytes of a ui::Picture.
 */
#include "manager/pictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace qoks::manager {

std::filesystem::path picturesFolder(const std::filesystem::path& programFolder) {
  return programFolder / "images";
}

cv::Mat readImage(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return cv::imread(path.string(), cv::IMREAD_UNCHANGED);
}

ui::Picture loadPicture(const std::filesystem::path& path) {
  ui::Picture picture;
  const cv::Mat image = readImage(path);
  if (image.empty()) return picture;
  cv::Mat rgba;
  switch (image.channels()) {
    case 1:
      cv::cvtColor(image, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 3:
      cv::cvtColor(image, rgba, cv::COLOR_BGR2RGBA);
      break;
    default:
      cv::cvtColor(image, rgba, cv::COLOR_BGRA2RGBA);
      break;
  }
  // Scales 16-bit samples down: 65535 / 256 is 255.996, rounded to 256 and saturated to 255.
  if (rgba.depth() != CV_8U) rgba.convertTo(rgba, CV_8U, 1.0 / 256);
  picture.width = rgba.cols;
  picture.height = rgba.rows;
  // The conversion above allocated rgba without gaps between rows, so one run holds it: 64 x 64
  // pixels are 16384 bytes.
  picture.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
  return picture;
}

}  // namespace qoks::manager
