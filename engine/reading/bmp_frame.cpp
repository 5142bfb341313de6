#include "engine/reading/bmp_frame.h"

#include <cstring>

namespace zorvik {
namespace {

// The file header (14 bytes) and the fields of the information header read here, which all its
// versions from the 40-byte one onwards share.
constexpr int64_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kUncompressed = 0;  // BI_RGB

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

BmpRead readBmpFrame(const unsigned char* bytes, int64_t length, cv::Mat& image) {
  if (bytes == nullptr || length < 2 || bytes[0] != 'B' || bytes[1] != 'M') return BmpRead::notBmp;
  if (length < kFileHeaderBytes + 4) return BmpRead::broken;
  const uint32_t pixelOffset = le32(bytes + 10);
  const uint32_t infoBytes = le32(bytes + 14);
  // The 12-byte core header (16-bit sizes) and anything unknown go to the decoder.
  if (infoBytes < kInfoHeaderBytes) return BmpRead::otherLayout;
  if (length < kFileHeaderBytes + kInfoHeaderBytes) return BmpRead::broken;
  const unsigned char* info = bytes + kFileHeaderBytes;
  const auto width = static_cast<int32_t>(le32(info + 4));
  const auto height = static_cast<int32_t>(le32(info + 8));
  const uint16_t planes = le16(info + 12);
  const uint16_t bitsPerPixel = le16(info + 14);
  const uint32_t compression = le32(info + 16);
  if (bitsPerPixel != 24 || compression != kUncompressed) return BmpRead::otherLayout;

  // A negative height stores the rows top-down, a positive one bottom-up.
  const bool topDown = height < 0;
  const int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  if (planes != 1 || width <= 0 || rows == 0 || rows > INT32_MAX) return BmpRead::broken;
  const int64_t rowBytes = int64_t{width} * 3;
  const int64_t stride = (rowBytes + 3) / 4 * 4;  // rows are padded to 4 bytes
  if (pixelOffset < kFileHeaderBytes + infoBytes) return BmpRead::broken;
  // Every row read must lie within the bytes (the last row may go without its padding).
  if (int64_t{pixelOffset} + stride * (rows - 1) + rowBytes > length) return BmpRead::broken;

  const int outRows = static_cast<int>(rows);
  if (image.rows != outRows || image.cols != width || image.type() != CV_8UC3 ||
      !image.isContinuous() || image.u == nullptr || image.u->refcount != 1) {
    image = cv::Mat(outRows, width, CV_8UC3);
  }
  const unsigned char* pixels = bytes + pixelOffset;
  if (topDown && stride == rowBytes) {
    std::memcpy(image.data, pixels, static_cast<size_t>(rowBytes * rows));
  } else {
    for (int r = 0; r < outRows; ++r) {
      const int64_t source = topDown ? r : rows - 1 - r;
      std::memcpy(image.ptr(r), pixels + source * stride, static_cast<size_t>(rowBytes));
    }
  }
  return BmpRead::read;
}

}  // namespace zorvik
