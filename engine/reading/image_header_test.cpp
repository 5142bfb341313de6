/*
 * These tests check that an image's size is read from its header alone and that images over the
 * pixel budget are turned away, first through the header functions and then through the engine's
 * addImage. Small real files are made with OpenCV, and claiming then rewrites only their size
 * fields, so a file of a few bytes can pretend to be huge. JPEG, PNG and BMP are the accepted
 * formats; anything else counts as outside the budget.
 */
#include "common/image_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/exports/zorvik.h"
#include "engine/reading/zorvik_object.h"

namespace zorvik {
using qoks::ImageFormat;
using qoks::imageWithinBudget;
using qoks::readImageHeader;
namespace {

using Bytes = std::vector<unsigned char>;

// cv::Mat takes rows before columns, hence height before width. The extension selects the encoder.
Bytes encoded(const std::string& extension, int width, int height) {
  Bytes bytes;
  cv::imencode(extension, cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 200, 30)), bytes);
  return bytes;
}

// Only the low 16 bits are kept: 10000 (0x2710) is stored as 27 10, and 0xFFFFFFFF as FF FF.
void putBigEndian16(Bytes& bytes, std::size_t at, uint32_t value) {
  bytes[at] = static_cast<unsigned char>(value >> 8);
  bytes[at + 1] = static_cast<unsigned char>(value);
}

// The same file with the size fields of its header changed (nothing else).
Bytes claiming(Bytes bytes, ImageFormat format, uint32_t width, uint32_t height) {
  switch (format) {
    case ImageFormat::png:
      // PNG stores its sizes with the high byte first, after the 8-byte signature and the length
      // and type of the first chunk. 32000 (0x7D00) becomes 00 00 7D 00.
      for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
      }
      break;
    case ImageFormat::bmp:
      // BMP stores its sizes with the low byte first, after the 14-byte file header and the 4-byte
      // size of the next header. 32000 becomes 00 7D 00 00.
      for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<unsigned char>(width >> (8 * i));
        bytes[22 + i] = static_cast<unsigned char>(height >> (8 * i));
      }
      break;
    case ImageFormat::jpeg:
      // The search starts after the two-byte start marker and looks for a baseline frame, FF C0.
      // Its length and precision take three bytes, which puts height at 5 and width at 7. The loop
      // bound keeps the last write, at 8, inside the data.
      for (std::size_t at = 2; at + 9 < bytes.size(); ++at) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {
          putBigEndian16(bytes, at + 5, height);
          putBigEndian16(bytes, at + 7, width);
          break;
        }
      }
      break;
  }
  return bytes;
}

TEST(ImageHeader, SizesOfTheThreeFormats) {
  struct Case {
    const char* extension;
    ImageFormat format;
  };
  for (const Case& c : {Case{".jpg", ImageFormat::jpeg}, Case{".png", ImageFormat::png},
                        Case{".bmp", ImageFormat::bmp}}) {
    SCOPED_TRACE(c.extension);
    // The sides differ so that a reader that swapped them would fail.
    const Bytes bytes = encoded(c.extension, 37, 21);
    const auto header = readImageHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, 37);
    EXPECT_EQ(header->height, 21);
    EXPECT_TRUE(imageWithinBudget(bytes.data(), bytes.size()));

    // The same file claiming 32000 x 32000 (a billion pixels), or a size just over the
    // budget, or no size at all.
    const Bytes bomb = claiming(bytes, c.format, 32000, 32000);
    ASSERT_TRUE(readImageHeader(bomb.data(), bomb.size()));
    EXPECT_EQ(readImageHeader(bomb.data(), bomb.size())->width, 32000);
    EXPECT_FALSE(imageWithinBudget(bomb.data(), bomb.size()));
    const Bytes over = claiming(bytes, c.format, 10000, 5001);
    // 10000 x 5001 is 50010000 pixels, just one row more than the 50000000 accepted below, so the
    // budget itself is still allowed.
    EXPECT_FALSE(imageWithinBudget(over.data(), over.size()));
    // Sides whose product passes 64 bits (PNG allows 2^32 - 1 each).
    const Bytes widest = claiming(bytes, c.format, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // The JPEG fields hold 16 bits, so that file claims 65535 x 65535, still 4294836225 pixels.
    EXPECT_FALSE(imageWithinBudget(widest.data(), widest.size()));
    const Bytes atBudget = claiming(bytes, c.format, 10000, 5000);
    EXPECT_TRUE(imageWithinBudget(atBudget.data(), atBudget.size()));
    const Bytes empty = claiming(bytes, c.format, 0, 21);
    // A side of zero gives no header at all, not a header with an empty size.
    EXPECT_FALSE(readImageHeader(empty.data(), empty.size()));

    // Cut inside its header.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{12}, std::size_t{23}}) {
      // Only the length passed is shortened. At 23 bytes the PNG height, bytes 20 to 23, lacks its
      // last byte.
      EXPECT_FALSE(readImageHeader(bytes.data(), cut)) << cut;
    }
  }
}

TEST(ImageHeader, OtherFormatsAndTopDownBitmaps) {
  // A bitmap stored top-down has a negative height.
  Bytes topDown = encoded(".bmp", 5, 7);
  // As an unsigned number -7 is 0xFFFFFFF9, stored as F9 FF FF FF. The reader must report the
  // height as 7.
  const int32_t negative = -7;
  for (int i = 0; i < 4; ++i)
    topDown[22 + i] = static_cast<unsigned char>(static_cast<uint32_t>(negative) >> (8 * i));
  ASSERT_TRUE(readImageHeader(topDown.data(), topDown.size()));
  EXPECT_EQ(readImageHeader(topDown.data(), topDown.size())->height, 7);

  const std::string others[] = {
      "GIF89a\x10\x00\x10\x00",                    // GIF
      "II*\x00\x08\x00\x00\x00",                   // TIFF
      "P6\n16 16\n255\n",                          // PPM
      "RIFF\x10\x00\x00\x00WEBPVP8 ",              // WebP
      std::string("\xFF\xD8\xFF\xDA\x00\x02", 6),  // JPEG data with no frame before it
      "",
  };
  for (const std::string& text : others) {
    const Bytes bytes(text.begin(), text.end());
    // For the empty entry the size is zero and data() may be null, so the length has to be checked
    // before any byte is read.
    EXPECT_FALSE(readImageHeader(bytes.data(), bytes.size())) << text;
    EXPECT_FALSE(imageWithinBudget(bytes.data(), bytes.size())) << text;
  }
  // This is a complete image that OpenCV itself wrote, so it is refused for its format and not for
  // damage or size.
  const Bytes ppm = encoded(".ppm", 4, 4);
  EXPECT_FALSE(imageWithinBudget(ppm.data(), ppm.size()));
}

TEST(ImageHeader, EngineRefusesTheBombWithoutDecodingIt) {
  // No network is needed to add images: the configuration is marked valid by hand, and the stage
  // factory returns null.
  DataConfig config = initDataConfig();
  config.valid = true;
  ZorvikObject engine(config, PlateTemplates{},
                      [](const DataConfig&, const EngineOptions&) { return nullptr; });
  engine.batchSize = 8;
  for (const char* extension : {".jpg", ".png", ".bmp"}) {
    SCOPED_TRACE(extension);
    const Bytes bytes = encoded(extension, 16, 16);
    const ImageFormat format = readImageHeader(bytes.data(), bytes.size())->format;
    const Bytes bomb = claiming(bytes, format, 32000, 32000);
    EXPECT_EQ(engine.addImage(bomb.data(), static_cast<int32_t>(bomb.size())),
              ZORVIK_IMAGE_NOT_DECODED);
    // The unchanged file is accepted right after its altered copy was refused, so a refusal does
    // not block the engine.
    EXPECT_EQ(engine.addImage(bytes.data(), static_cast<int32_t>(bytes.size())), ZORVIK_OK);
  }
  const Bytes ppm = encoded(".ppm", 16, 16);
  EXPECT_EQ(engine.addImage(ppm.data(), static_cast<int32_t>(ppm.size())),
            ZORVIK_IMAGE_NOT_DECODED);
  // One image per extension remains; the refused files left nothing in the batch.
  EXPECT_EQ(engine.imageBatch.size(), 3u);
}

}  // namespace
}  // namespace zorvik
