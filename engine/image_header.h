#pragma once
// The size an encoded image claims in its header, read before anything is decoded, so that a
// small file claiming a huge picture is refused before the decoder allocates for it.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zorvik {

// The engine decodes JPEG, PNG and BMP files only.
enum class ImageFormat { jpeg, png, bmp };

struct ImageHeader {
  ImageFormat format = ImageFormat::jpeg;
  int64_t width = 0;
  int64_t height = 0;
};

// Largest picture the engine decodes, in pixels: far above any camera frame (a 12-megapixel
// camera gives 12 million), far below what would exhaust the memory of a server running
// several engines (50 million pixels decode to 150 MB).
inline constexpr int64_t kMaxImagePixels = 50'000'000;

// The format and size from the header of `bytes`; nothing when the bytes are not a JPEG, PNG
// or BMP file, or their header is cut short or names no size (a width or height of 0).
std::optional<ImageHeader> readImageHeader(const unsigned char* bytes, std::size_t length);

// True when `bytes` are a JPEG, PNG or BMP file whose picture is within kMaxImagePixels.
bool imageWithinBudget(const unsigned char* bytes, std::size_t length);

}  // namespace zorvik
