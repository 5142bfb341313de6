/*
 * Checks the BMP reader against images whose pixels are known. Files come either from the image
 * library's encoder or from writeBmp, which lays out the header fields by hand so that one of them
 * can contradict the pixels. The tests compare the pixels read with the source image, the outcome
 * with the one expected for each header, and buffer addresses to see when the caller's image is
 * reused. Outcomes other than a read must also leave that image unchanged.
 */
#include "engine/reading/bmp_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/exports/zorvik.h"

namespace zorvik {
namespace {

// A colour image whose every byte differs from its neighbours, so a row or a channel out of
// place shows.
cv::Mat pattern(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The casts keep the low 8 bits, so values wrap in wide images: at x = 40, y = 0 the first
      // channel is 280 and is stored as 24.
      image.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 7 + y), static_cast<uchar>(y * 13 + x),
                    static_cast<uchar>(x * y + 101));
    }
  }
  return image;
}

// The fields of a BMP file written by hand, with the pixels of `image` stored as `height` says.
struct BmpFields {
  int32_t width = 0;
  int32_t height = 0;  // negative: rows top-down
  uint16_t planes = 1;
  uint16_t bitsPerPixel = 24;
  uint32_t compression = 0;
  uint32_t infoBytes = 40;
  int64_t pixelOffset = -1;  // -1: right after the headers
};

// BMP fields are little-endian, so the low byte goes first. The vector must already reach past the
// field; nothing is appended.
void put16(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  out[at] = static_cast<unsigned char>(v);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// The buffer and the row copies are sized from the image, not from the width and height in the
// fields. A case can therefore claim a size that the bytes do not hold.
std::vector<unsigned char> writeBmp(const cv::Mat& image, BmpFields f) {
  const size_t headers = 14 + f.infoBytes;
  const size_t offset = f.pixelOffset < 0 ? headers : static_cast<size_t>(f.pixelOffset);
  // Rounds a row up to a multiple of 4: 5 pixels are 15 bytes, (15 + 3) / 4 * 4 = 16.
  const size_t stride = (static_cast<size_t>(image.cols) * 3 + 3) / 4 * 4;
  // The larger of the two keeps room for the header fields when the pixel offset points inside the
  // headers, and for the gap when it points beyond them.
  std::vector<unsigned char> out(
      std::max(headers, offset) + stride * static_cast<size_t>(image.rows), 0);
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(out.size()));
  put32(out, 10, static_cast<uint32_t>(offset));
  put32(out, 14, f.infoBytes);
  put32(out, 18, static_cast<uint32_t>(f.width));
  put32(out, 22, static_cast<uint32_t>(f.height));
  put16(out, 26, f.planes);
  put16(out, 28, f.bitsPerPixel);
  put32(out, 30, f.compression);
  // The pixels go in after the fields and may cover them. With a 12-byte information header they
  // start at 26, over planes and bit depth, but the reader decides that case from the header size
  // at 14 alone.
  for (int r = 0; r < image.rows; ++r) {
    // Bottom-up files start with the last image row: with 4 rows, stored row 0 is image row 3.
    const int source = f.height < 0 ? r : image.rows - 1 - r;
    std::memcpy(out.data() + offset + stride * static_cast<size_t>(r), image.ptr(source),
                static_cast<size_t>(image.cols) * 3);
  }
  return out;
}

std::vector<unsigned char> encode(const char* extension, const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  cv::imencode(extension, image, bytes);
  return bytes;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws on images that do not match. NORM_INF
  // is the largest difference of any byte, so 0 means equal pixels.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(BmpFrame, ReadsWhatTheDecoderReads) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  // Widths whose rows need 0, 1, 2 and 3 bytes of padding.
  const Case cases[] = {{"1x1", 1, 1},        {"4x3 unpadded", 4, 3}, {"3x2 padded", 3, 2},
                        {"5x7 padded", 5, 7}, {"2x9 padded", 2, 9},   {"1920x1080", 1920, 1080}};
  for (const Case& c : cases) {
    const cv::Mat image = pattern(c.width, c.height);
    const std::vector<unsigned char> bmp = encode(".bmp", image);  // bottom-up rows
    cv::Mat read;
    ASSERT_EQ(readBmpFrame(bmp.data(), static_cast<int64_t>(bmp.size()), read), BmpRead::read)
        << c.name;
    EXPECT_TRUE(samePixels(read, cv::imdecode(bmp, cv::IMREAD_COLOR))) << c.name;
    EXPECT_TRUE(samePixels(read, image)) << c.name;

    // The negated height marks the rows as top-down. The unpadded widths, 4 and 1920, then take
    // the reader's single block copy, while the padded ones still go row by row.
    const std::vector<unsigned char> topDown = writeBmp(image, {c.width, -c.height});
    ASSERT_EQ(readBmpFrame(topDown.data(), static_cast<int64_t>(topDown.size()), read),
              BmpRead::read)
        << c.name << " top-down";
    EXPECT_TRUE(samePixels(read, image)) << c.name << " top-down";
  }
}

TEST(BmpFrame, TellsOtherFormatsLayoutsAndBrokenHeaders) {
  const cv::Mat image = pattern(5, 4);  // rows of 15 bytes, padded to 16
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    BmpRead expected;
  };
  // Starts from a header that fits the 5 by 4 image and lets the case spoil one thing; the pixels
  // stay the same.
  auto with = [&](auto change) {
    BmpFields f{5, 4};
    change(f);
    return writeBmp(image, f);
  };
  auto cut = [](std::vector<unsigned char> bytes, size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
  };
  const std::vector<unsigned char> whole = writeBmp(image, {5, 4});
  // Unlike setting pixelOffset in the fields, which moves the pixels along with it, this leaves
  // them at 54, so header and bytes disagree.
  auto offsetAt = [&](uint32_t offset) {  // the pixels' offset changed, the bytes not
    std::vector<unsigned char> bytes = whole;
    put32(bytes, 10, offset);
    return bytes;
  };
  // The whole file has 54 + 4 * 16 = 118 bytes. The reader needs 54 + 3 * 16 + 15 = 117 of them,
  // so cutting one byte still reads and cutting two does not. Width 6 makes the stride 20 and the
  // need 54 + 60 + 18 = 132, which is too much; the lowest height negates to 2147483648 rows, one
  // more than an int32_t holds.
  const Case cases[] = {
      {"JPEG", encode(".jpg", image), BmpRead::notBmp},
      {"PNG", encode(".png", image), BmpRead::notBmp},
      {"one byte", {'B'}, BmpRead::notBmp},
      {"8-bit palette", encode(".bmp", cv::Mat(4, 5, CV_8UC1, cv::Scalar(9))),
       BmpRead::otherLayout},
      {"32-bit", with([](BmpFields& f) { f.bitsPerPixel = 32; }), BmpRead::otherLayout},
      {"16-bit", with([](BmpFields& f) { f.bitsPerPixel = 16; }), BmpRead::otherLayout},
      {"compressed", with([](BmpFields& f) { f.compression = 1; }), BmpRead::otherLayout},
      {"bit fields", with([](BmpFields& f) { f.compression = 3; }), BmpRead::otherLayout},
      {"core header", with([](BmpFields& f) { f.infoBytes = 12; }), BmpRead::otherLayout},
      {"version 5 header", with([](BmpFields& f) { f.infoBytes = 124; }), BmpRead::read},
      {"last row without padding", cut(whole, whole.size() - 1), BmpRead::read},
      {"last row one byte short", cut(whole, whole.size() - 2), BmpRead::broken},
      {"no pixels", cut(whole, 54), BmpRead::broken},
      {"file header only", cut(whole, 14), BmpRead::broken},
      {"information header cut", cut(whole, 30), BmpRead::broken},
      {"width 0", with([](BmpFields& f) { f.width = 0; }), BmpRead::broken},
      {"negative width", with([](BmpFields& f) { f.width = -5; }), BmpRead::broken},
      {"height 0", with([](BmpFields& f) { f.height = 0; }), BmpRead::broken},
      {"lowest height", with([](BmpFields& f) { f.height = INT32_MIN; }), BmpRead::broken},
      {"two planes", with([](BmpFields& f) { f.planes = 2; }), BmpRead::broken},
      {"wider than the bytes", with([](BmpFields& f) { f.width = 6; }), BmpRead::broken},
      {"taller than the bytes", with([](BmpFields& f) { f.height = 5; }), BmpRead::broken},
      {"huge", with([](BmpFields& f) { f.width = f.height = 100000; }), BmpRead::broken},
      {"widest", with([](BmpFields& f) { f.width = INT32_MAX; }), BmpRead::broken},
      {"pixels inside the header", with([](BmpFields& f) { f.pixelOffset = 40; }), BmpRead::broken},
      {"pixels beyond the bytes", offsetAt(4000), BmpRead::broken},
      {"pixels one row late", offsetAt(54 + 16), BmpRead::broken},
  };
  for (const Case& c : cases) {
    // Differs in size from the 5 by 4 frames, so a reader that touched it before failing would
    // show.
    cv::Mat read = pattern(2, 2);
    // A deep copy: a plain Mat copy would share the pixels and change along with them.
    const cv::Mat before = read.clone();
    EXPECT_EQ(readBmpFrame(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), read), c.expected)
        << c.name;
    if (c.expected != BmpRead::read) {
      EXPECT_TRUE(samePixels(read, before)) << c.name << " left as it was";
    }
  }
  // The pixels may start after a gap.
  const std::vector<unsigned char> gap = with([](BmpFields& f) { f.pixelOffset = 80; });
  cv::Mat read;
  // The offset of 80 skips the 26 unused bytes after the 54 bytes of headers.
  ASSERT_EQ(readBmpFrame(gap.data(), static_cast<int64_t>(gap.size()), read), BmpRead::read);
  EXPECT_TRUE(samePixels(read, image));
}

TEST(BmpFrame, ReusesTheBufferUnlessSomeoneHoldsIt) {
  const std::vector<unsigned char> first = encode(".bmp", pattern(6, 5));
  const std::vector<unsigned char> second = encode(".bmp", pattern(6, 5) + cv::Scalar::all(1));
  cv::Mat frame;
  ASSERT_EQ(readBmpFrame(first.data(), static_cast<int64_t>(first.size()), frame), BmpRead::read);
  // Only the address is kept. A second Mat would raise the reference count and force the new
  // buffer this check rules out.
  const uchar* buffer = frame.data;
  ASSERT_EQ(readBmpFrame(second.data(), static_cast<int64_t>(second.size()), frame), BmpRead::read);
  EXPECT_EQ(frame.data, buffer) << "same size: same buffer";
  EXPECT_TRUE(samePixels(frame, pattern(6, 5) + cv::Scalar::all(1)));

  // Copying a Mat shares its pixels and brings the count to 2, so the reader has to allocate
  // although size and type match.
  const cv::Mat held = frame;  // e.g. an image still in the batch
  ASSERT_EQ(readBmpFrame(first.data(), static_cast<int64_t>(first.size()), frame), BmpRead::read);
  EXPECT_NE(frame.data, held.data);
  EXPECT_TRUE(samePixels(held, pattern(6, 5) + cv::Scalar::all(1)))
      << "the held image is untouched";

  // Here nobody else holds the frame; the width alone calls for a new buffer.
  const std::vector<unsigned char> other = encode(".bmp", pattern(7, 5));
  ASSERT_EQ(readBmpFrame(other.data(), static_cast<int64_t>(other.size()), frame), BmpRead::read);
  EXPECT_EQ(frame.cols, 7);

  unsigned char outside[6 * 5 * 3] = {};
  // Size, type and continuity match the file, so the missing ownership record (a null u) is all
  // that tells the reader not to write here.
  cv::Mat wrapped(5, 6, CV_8UC3, outside);  // pixels the image does not own
  ASSERT_EQ(readBmpFrame(first.data(), static_cast<int64_t>(first.size()), wrapped), BmpRead::read);
  EXPECT_NE(wrapped.data, outside);
  EXPECT_EQ(outside[0], 0) << "memory the image does not own is never written";
}

}  // namespace
}  // namespace zorvik
