#pragma once
// Reading the fields of a "/DataInput" form into a ResultRecord.
#include <array>
#include <cstdint>
#include <string>

#include "control/result_record.h"

namespace qoks {

// The ten parts a result carries besides "image", in the order they are read.
inline constexpr std::array<const char*, 10> kDataInputFieldNames = {
    "cameraid",   "number", "xywh",        "template",   "zone",
    "confidence", "score",  "classobject", "xywhobject", "direction"};
using DataInputFields = std::array<std::string, kDataInputFieldNames.size()>;

// Images of this many bytes or fewer cannot hold a picture.
inline constexpr std::size_t kMinImageBytes = 9;
// The encrypted plate is whole cipher blocks of 8 bytes, 16 hex digits each.
inline constexpr std::size_t kCipherHexBlock = 16;

// A leading decimal number: leading blanks, an optional sign, digits; the rest is ignored.
// Throws std::invalid_argument when there are no digits and std::out_of_range beyond 32 bits.
int32_t parseLeadingInt(const std::string& text);
// A leading floating-point number (C locale); throws like parseLeadingInt, and
// std::invalid_argument for "nan" and "inf" (a non-finite value).
float parseLeadingFloat(const std::string& text);

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// "x,y,w,h": exactly four items (a trailing "," adds no empty item) read with
// parseLeadingInt, which throws on a non-number; any other count gives all zeros.
PixelRect parseRect(const std::string& text);

// Fills `record` from the image bytes and the ten field texts. False when the result is
// unusable: an image of kMinImageBytes or fewer, one that is no JPEG, PNG or BMP file
// within kMaxImagePixels (checked before decoding), or one that does not decode, a "number" whose
// length is no multiple of kCipherHexBlock, or one that decrypts to nothing. A number field
// that holds no number throws (the request then ends with status 500).
bool decodeDataInput(ResultRecord& record, const std::string& imageBytes,
                     const DataInputFields& values, const std::string& resultKey);

}  // namespace qoks
