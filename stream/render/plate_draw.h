#pragma once
// The plate drawing base: the abstract drawer and the operations every layout shares.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stream/render/plate_template.h"

namespace qoks::render {

// Symbol counts of a text with the markup bytes '[', ']', '|' and '*'.
struct StructCounts {
  int count = 0;
  int firstCount = 0;
  int secondCount = 0;
  int countShort = 0;
  int firstCountShort = 0;
  int secondCountShort = 0;
  bool operator==(const StructCounts&) const = default;
};

// One symbol to draw.
struct PlateSymbol {
  int fontHeight = 0;
  int slotWidth = 0;
  int reserved = 0;
  std::uint8_t symbol = 0;  // code page 1251
};

// The abstract plate drawer: one layout of plate.
class PlateDraw {
 public:
  explicit PlateDraw(PlateTemplate t);
  virtual ~PlateDraw() = default;
  PlateDraw(const PlateDraw&) = default;
  PlateDraw& operator=(const PlateDraw&) = default;

  // Draws `text` (code page 1251, with markup) as a plate of this layout with line height
  // `height`. Returns an 8-bit BGR image. May throw std::out_of_range for too short texts.
  virtual cv::Mat drawPlate(int height, const std::string& text,
                            const std::string& templateName) const = 0;

  const PlateTemplate& plateTemplate() const { return template_; }
  // Used by the zone factories for the one template whose region background differs.
  void setRegionBackgroundColor(const Colour& c) { template_.regionBackgroundColor = c; }

 protected:
  PlateTemplate template_;
};

StructCounts analyseStruct(const std::string& text);
std::vector<PlateSymbol> makeSymbols(const std::string& text, int fontHeight);

// A blockHeight x blockWidth image of `background` holding the symbols at one font height (the
// largest), on the bottom edge (alignTop 0) or the top edge (1), centred when narrower.
cv::Mat drawSymbolBlock(const PlateDraw& drawer, int blockWidth, int blockHeight,
                        std::vector<PlateSymbol> symbols, const Colour& background,
                        const Colour& textColor, int alignTop);

// Renders characters into `image` at the largest of their heights: mode 0 with the cell top at
// y - H, mode 1 at y, other modes measure only. `drawnWidth` receives the sum of the advances
// (left untouched for an empty list). `colour` is a 0x00BBGGRR value.
void drawTextGdiIndirect(cv::Mat& image, const std::string& fontFace,
                         const std::vector<std::pair<char32_t, int>>& characters, int y,
                         std::uint32_t colour, int& drawnWidth, int mode);

// The regular expression of the four-block two-line layout, made of a "mandatory" text.
std::string buildBlocksText(int& state, const std::string& mandatory);

// What a drawn block holds; only for the inspection of drawn plates.
enum class BlockRole { Text, Zone };

// Copies `block` into `plate` with its top-left corner at (x, y); parts outside the plate are
// left out. Every drawer places its blocks through this.
void placeBlock(cv::Mat& plate, const cv::Mat& block, int x, int y,
                BlockRole role = BlockRole::Text);

// A frame (x, y, w, h): rectangle outline of thickness 2, 8-connected lines.
void drawFrame(cv::Mat& plate, int x, int y, int w, int h, const Colour& colour);

// ---- Inspection of drawn plates (for making training data) ----

struct SymbolBox {
  std::uint8_t symbol = 0;  // code page 1251
  cv::Rect box;             // pixels of the plate that received the symbol's ink
  int line = 0;             // 0 first line, 1 second line
  BlockRole role = BlockRole::Text;
  int fontHeight = 0;   // the symbol's own font height
  int drawnHeight = 0;  // the height it was drawn at: the largest of its block
  bool clipped =
      false;  // part of its ink was cut by its block or the plate edge, or a frame covers it
};

struct PlateLayout {
  std::vector<SymbolBox> symbols;  // every drawn symbol with ink, in drawing order
  std::vector<cv::Rect> lines;     // per line, the union of its text symbols (zone text excluded)
};

// While an object of this class lives, plates drawn on this thread record their symbol boxes
// into `layout` (cleared first). Drawing is unchanged.
class PlateLayoutRecorder {
 public:
  PlateLayoutRecorder(PlateLayout& layout, int lineHeight);
  ~PlateLayoutRecorder();
  PlateLayoutRecorder(const PlateLayoutRecorder&) = delete;
  PlateLayoutRecorder& operator=(const PlateLayoutRecorder&) = delete;

 private:
  void* state_ = nullptr;     // this recording
  void* previous_ = nullptr;  // the recording it interrupts, resumed at the end
};

}  // namespace qoks::render
