#pragma once
// A glyph renderer for tests (face "missing" cannot be made): every character is a filled box H/2
// wide and H high at the top of its cell, in the text colour (a blank draws nothing). Layouts
// become exactly checkable.
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>

#include "common/text_image.h"

namespace qoks::testing {

class BoxGlyphRenderer final : public GlyphRenderer {
 public:
  std::optional<FaceMetrics> faceMetrics(const std::string& face) override {
    if (face == "missing") return std::nullopt;
    return FaceMetrics{0.75, 0.25};
  }
  int advance(const std::string&, char32_t, int height) override { return height / 2; }
  cv::Rect drawGlyph(cv::Mat& image, const std::string&, char32_t ch, int height, int x,
                     int cellTop, const cv::Scalar& bgr) override {
    if (ch == U' ' || ch == 0) return {};
    const cv::Rect box =
        cv::Rect(x, cellTop, height / 2, height) & cv::Rect(0, 0, image.cols, image.rows);
    if (box.area() <= 0) return {};
    image(box).setTo(bgr);
    return box;
  }
};

// Installs the box renderer for the life of the object.
class ScopedBoxGlyphs {
 public:
  ScopedBoxGlyphs() { previous_ = setGlyphRenderer(std::make_shared<BoxGlyphRenderer>()); }
  ~ScopedBoxGlyphs() { setGlyphRenderer(previous_); }
  ScopedBoxGlyphs(const ScopedBoxGlyphs&) = delete;
  ScopedBoxGlyphs& operator=(const ScopedBoxGlyphs&) = delete;

 private:
  std::shared_ptr<GlyphRenderer> previous_;
};

}  // namespace qoks::testing
