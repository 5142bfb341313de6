#pragma once
// The size an encoded image claims in its header, read before anything is decoded, so that a
// small file claiming a huge picture is refused before the decoder allocates for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qoks {

// Pictures from outside are decoded only from JPEG, PNG and BMP files.
enum class ImageFormat { jpeg, png, bmp };

struct ImageHeader {
  ImageFormat format = ImageFormat::jpeg;
  int64_t width = 0;
  int64_t height = 0;
};

// Largest picture decoded from outside input, in pixels: far above any camera frame (a 12-megapixel
// camera gives 12 million), far below what would exhaust the memory of a server running
// several engines (50 million pixels decode to 150 MB).
inline constexpr int64_t kMaxImagePixels = 50'000'000;

namespace image_header_detail {

inline uint32_t bigEndian16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t bigEndian32(const unsigned char* p) {
  return (bigEndian16(p) << 16) | bigEndian16(p + 2);
}
inline uint32_t littleEndian16(const unsigned char* p) { return (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t littleEndian32(const unsigned char* p) {
  return (littleEndian16(p + 2) << 16) | littleEndian16(p);
}

inline std::optional<ImageHeader> sized(ImageFormat format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return ImageHeader{format, width, height};
}

// PNG: the signature, then the IHDR chunk: length, "IHDR", width and height (big-endian).
inline std::optional<ImageHeader> readPng(const unsigned char* bytes, std::size_t length) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length < 24 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return std::nullopt;
  if (std::memcmp(bytes + 12, "IHDR", 4) != 0) return std::nullopt;
  return sized(ImageFormat::png, bigEndian32(bytes + 16), bigEndian32(bytes + 20));
}

// BMP: "BM", the file header (14 bytes), then the bitmap header: its size, then the width and
// height (16-bit in the oldest form, else 32-bit signed, a negative height meaning top-down).
inline std::optional<ImageHeader> readBmp(const unsigned char* bytes, std::size_t length) {
  if (length < 26 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const uint32_t headerSize = littleEndian32(bytes + 14);
  if (headerSize == 12) {
    return sized(ImageFormat::bmp, littleEndian16(bytes + 18), littleEndian16(bytes + 20));
  }
  const auto width = static_cast<int32_t>(littleEndian32(bytes + 18));
  const auto height = static_cast<int32_t>(littleEndian32(bytes + 22));
  return sized(ImageFormat::bmp, width, height < 0 ? -int64_t{height} : height);
}

// Start-of-frame markers: every one that carries the picture's size (not DHT C4, JPG C8, DAC CC).
inline bool isStartOfFrame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// JPEG: the start-of-image marker, then segments up to the first start of frame, which holds
// the precision, the height and the width (big-endian).
inline std::optional<ImageHeader> readJpeg(const unsigned char* bytes, std::size_t length) {
  if (length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 1 < length) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    at += 2;
    // Markers without a segment.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The image's data or its end before any frame: there is no size to go by.
    if (marker == 0xDA || marker == 0xD9 || at + 2 > length) return std::nullopt;
    const uint32_t segment = bigEndian16(bytes + at);
    if (segment < 2) return std::nullopt;
    if (isStartOfFrame(marker)) {
      if (segment < 7 || at + 7 > length) return std::nullopt;
      return sized(ImageFormat::jpeg, bigEndian16(bytes + at + 5), bigEndian16(bytes + at + 3));
    }
    at += segment;
  }
  return std::nullopt;
}

}  // namespace image_header_detail

// The format and size from the header of `bytes`; nothing when the bytes are not a JPEG, PNG
// or BMP file, or their header is cut short or names no size (a width or height of 0).
inline std::optional<ImageHeader> readImageHeader(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr) return std::nullopt;
  if (auto header = image_header_detail::readJpeg(bytes, length)) return header;
  if (auto header = image_header_detail::readPng(bytes, length)) return header;
  return image_header_detail::readBmp(bytes, length);
}

// True when `bytes` are a JPEG, PNG or BMP file whose picture is within kMaxImagePixels.
inline bool imageWithinBudget(const unsigned char* bytes, std::size_t length) {
  const std::optional<ImageHeader> header = readImageHeader(bytes, length);
  // A side may be up to 2^32 - 1 (PNG): each is held to the budget before they are multiplied.
  return header && header->width <= kMaxImagePixels && header->height <= kMaxImagePixels &&
         header->width * header->height <= kMaxImagePixels;
}

}  // namespace qoks
