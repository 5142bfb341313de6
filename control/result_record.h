#pragma once
// One decoded result of "/DataInput", as the intake hands it to the journal, the database and
// the forwarder.
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "control/frame_jpeg.h"

namespace qoks {

struct ResultRecord {
  int32_t cameraId = 0;  // the camera document's Common "ID"
  std::string number;    // plate text, code page 1251 (markup "*[]|" kept)
  int32_t x = 0;         // plate rectangle in image pixels
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string templateName;  // "template": plate template name
  std::string zone;          // plate zone (country) name
  float confidence = 0.0f;   // recognition confidence
  float score = 0.0f;        // detection score
  int32_t objectType = -1;   // vehicle class, -1 = no object
  int32_t xO = 0;            // vehicle rectangle
  int32_t yO = 0;
  int32_t widthO = 0;
  int32_t heightO = 0;
  int32_t direction = 0;  // 0 IN, 1 OUT, any other value none
  int32_t widthImg = 0;   // columns and rows of the decoded image
  int32_t heightImg = 0;
  cv::Mat image;  // 8-bit BGR
  // The frame's full-size JPEG, shared by every copy of the record (null: none made).
  std::shared_ptr<FrameJpeg> frameJpeg;
  bool valid = false;  // set when decoding succeeded
};

}  // namespace qoks
