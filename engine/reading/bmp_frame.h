#pragma once
// Frames that arrive as uncompressed 24-bit BMP files (as the camera programs send them) are
// read without the image library's decoder: the header is checked against the bytes at hand and
// the rows are copied, in top-down order, into a colour image that the caller keeps from frame
// to frame, so a frame of the same size needs no new buffer.
#include <cstdint>

#include <opencv2/core.hpp>

namespace zorvik {

enum class BmpRead {
  notBmp,       // the bytes do not start like a BMP file: decode them as any other image
  otherLayout,  // a BMP file of a layout read here only by the decoder (bit depth, compression)
  broken,       // a 24-bit BMP header that does not describe an image within the bytes given
  read,         // `image` holds the frame
};

// Reads `length` bytes as a BMP frame into `image` (8-bit, 3 channels, BGR like the decoder
// gives it). `image` is reused when its size and type already match and no one else holds its
// pixels; otherwise it gets a buffer of its own. On any outcome but `read` it is left as it was.
// The header is read once, so bytes that change while they are read can spoil the pixels but
// never make the reader step outside `length`.
[[nodiscard]] BmpRead readBmpFrame(const unsigned char* bytes, int64_t length, cv::Mat& image);

}  // namespace zorvik
