#pragma once
// Text-to-image helpers: drawing code page 1251 text with an outline font straight into image
// pixels, and the bitmap copy of an image that windows paint.
//
// Glyphs come from FreeType. The face name "arial" resolves to Liberation Sans (then DejaVu
// Sans); a font file added with addPrivateFont is found under its file stem and its family
// name. Any other unknown face falls back to the "arial" chain, as the system font mapper does.
//
// The glyph renderer is replaceable (setGlyphRenderer) so that layouts built on it can be
// checked exactly, independent of the font and the rasteriser.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace qoks {

// A colour value as the text functions take it: 0x00BBGGRR (red in the low byte).
using ColorRef = std::uint32_t;

// The BGR image colour of a colour value.
inline cv::Scalar colorRefToBgr(ColorRef c) {
  return cv::Scalar(static_cast<double>((c >> 16) & 0xFF), static_cast<double>((c >> 8) & 0xFF),
                    static_cast<double>(c & 0xFF), 0.0);
}

// Text-drawing flags of drawTextToImage (the values of the classic DrawText flags).
inline constexpr unsigned kTextLeft = 0x0000;
inline constexpr unsigned kTextCenter = 0x0001;
inline constexpr unsigned kTextRight = 0x0002;
inline constexpr unsigned kTextVCenter = 0x0004;
inline constexpr unsigned kTextBottom = 0x0008;
inline constexpr unsigned kTextWordBreak = 0x0010;
inline constexpr unsigned kTextSingleLine = 0x0020;
inline constexpr unsigned kTextNoClip = 0x0100;

// Vertical metrics of a face, as fractions of its character height (em size).
struct FaceMetrics {
  double ascent = 0.0;   // cell top to baseline
  double descent = 0.0;  // baseline to cell bottom
};

// Draws single characters of a named face at a character height in pixels.
// Implementations must be safe to call from several threads.
class GlyphRenderer {
 public:
  virtual ~GlyphRenderer() = default;
  // The face's metrics, or nothing when the face cannot be made (no font to draw with).
  virtual std::optional<FaceMetrics> faceMetrics(const std::string& face) = 0;
  // Horizontal advance of `ch` in whole pixels at character height `height`.
  virtual int advance(const std::string& face, char32_t ch, int height) = 0;
  // Blends `ch` in `bgr` into the 8-bit 3-channel `image` with the top of its character cell
  // at (x, cellTop). Returns the rectangle of image pixels that received ink (empty if none).
  virtual cv::Rect drawGlyph(cv::Mat& image, const std::string& face, char32_t ch, int height,
                             int x, int cellTop, const cv::Scalar& bgr) = 0;
};

// The characters of a code page 1251 text, one per byte (0 for a byte without a character).
std::u32string cp1251ToCodePoints(const std::string& text);

// The renderer in use (the FreeType one unless replaced). The caller shares it: a renderer
// replaced meanwhile lives on until the caller lets it go.
std::shared_ptr<GlyphRenderer> glyphRenderer();
// Replaces the renderer in use; null restores the FreeType renderer. Returns the previous one
// (null when it was the FreeType renderer). Meant for tests and tools, not for concurrent use.
std::shared_ptr<GlyphRenderer> setGlyphRenderer(std::shared_ptr<GlyphRenderer> renderer);

// Makes the faces of a font file available to this process under the file's stem
// ("RoadNumbers2.0" for ".../RoadNumbers2.0.ttf") and its family name. Returns the number of
// faces added (0 when the file cannot be read as a font).
int addPrivateFont(const std::filesystem::path& file);
// Removes what addPrivateFont added for this file; false when nothing was added.
bool removePrivateFont(const std::filesystem::path& file);

// A device-independent bitmap copy of an image: rows bottom-up, 24 bits a pixel (32 for a
// four-channel image), each row padded to a multiple of 4 bytes.
struct ImageDib {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;
  int stride = 0;  // bytes a row, a multiple of 4
  std::vector<std::uint8_t> pixels;
};

// The bitmap of an 8-bit gray, BGR or BGRA image (gray spread to equal blue, green and red).
// Null for an empty image; other image kinds give a bitmap of the right size left black.
// When `pixels` is given it receives the address of the bitmap's first stored row.
std::unique_ptr<ImageDib> makeImageDib(const cv::Mat& image, std::uint8_t** pixels = nullptr);

// Draws `text` (code page 1251) into an 8-bit three-channel image: first in `shadowColor` with
// its area moved 2 pixels right and down, then in `textColor`; the area runs from `origin` to
// the image's last column and row. `fontHeight` > 0 is the cell height, < 0 the character
// height. `textSize` receives the extent of the whole text measured as one line. Other image
// kinds, or a face that cannot be made, leave the image unchanged (the size is still written,
// as 0 x 0 when no face).
void drawTextToImage(cv::Mat image, const std::string& fontFace, int fontHeight,
                     const std::string& text, cv::Point origin, ColorRef textColor,
                     ColorRef shadowColor, unsigned format, cv::Size* textSize);

}  // namespace qoks
