/*
 * Turns the texts and image bytes of one posted result into a ResultRecord. The image checks run
 * from cheap to costly: byte count, claimed dimensions, then the decode itself, with the fields
 * read after it. Bad images and plates return false, whereas a malformed number leaves as an
 * exception from the parse helpers, so callers must expect both. A rectangle with the wrong item
 * count is neither: it becomes zeros.
 */
#include "control/result_decoding.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"
#include "common/image_header.h"

namespace qoks {

int32_t parseLeadingInt(const std::string& text) { return std::stoi(text); }

float parseLeadingFloat(const std::string& text) {
  const float value = std::stof(text);
  // "nan" and "inf" read as numbers, but no field of a result can hold them.
  if (!std::isfinite(value)) throw std::invalid_argument("not a finite number: " + text);
  return value;
}

PixelRect parseRect(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(item);
  if (items.size() != 4) return {};
  return {parseLeadingInt(items[0]), parseLeadingInt(items[1]), parseLeadingInt(items[2]),
          parseLeadingInt(items[3])};
}

bool decodeDataInput(ResultRecord& record, const std::string& imageBytes,
                     const DataInputFields& values, const std::string& resultKey) {
  record.valid = false;
  if (imageBytes.size() <= kMinImageBytes) return false;
  // A small file may claim a huge picture: its header is held to the budget before decoding.
  const auto* bytes = reinterpret_cast<const unsigned char*>(imageBytes.data());
  if (!imageWithinBudget(bytes, imageBytes.size())) return false;
  // Wraps the string's bytes without copying, so imageBytes must outlive the decode; the cast only
  // satisfies cv::Mat, as imdecode just reads.
  const cv::Mat encoded(1, static_cast<int>(imageBytes.size()), CV_8UC1,
                        const_cast<char*>(imageBytes.data()));
  try {
    record.image = cv::imdecode(encoded, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    // The decoder refuses some headers by throwing (a side over its own width limit).
    return false;
  }
  if (record.image.empty()) return false;

  record.cameraId = parseLeadingInt(values[0]);
  // Seventeen digits leave 17 % 16 = 1 and stop here; an empty text gives 0 and passes on to the
  // empty check below.
  if (values[1].size() % kCipherHexBlock != 0) return false;
  record.number = decryptFromHex(values[1], resultKey);
  if (record.number.empty()) return false;

  const PixelRect plate = parseRect(values[2]);
  record.x = plate.x;
  record.y = plate.y;
  record.width = plate.width;
  record.height = plate.height;
  record.templateName = values[3];
  record.zone = values[4];
  record.confidence = parseLeadingFloat(values[5]);
  record.score = parseLeadingFloat(values[6]);
  record.objectType = parseLeadingInt(values[7]);
  const PixelRect object = parseRect(values[8]);
  record.xO = object.x;
  record.yO = object.y;
  record.widthO = object.width;
  record.heightO = object.height;
  record.direction = parseLeadingInt(values[9]);
  record.widthImg = record.image.cols;
  record.heightImg = record.image.rows;
  // Copies of the record share this one object through the pointer.
  record.frameJpeg = std::make_shared<FrameJpeg>();
  // Set last, so a throw above leaves the record invalid.
  record.valid = true;
  return true;
}

}  // namespace qoks
