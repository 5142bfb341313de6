/*
 * Draws rows of symbols into blocks, copies the blocks onto a plate and, while a
 * PlateLayoutRecorder exists on the thread, notes where each symbol's ink ended up.
 * drawSymbolBlock draws through drawTextGdiIndirect, which leaves glyph boxes pending in block
 * coordinates; placeBlock moves them into plate coordinates and the layout. A recorded block must
 * therefore be placed before the next is drawn. Frames come last, since drawFrame marks only
 * symbols already placed. Separate helpers count a structure's symbols and turn it into a pattern.
 */
#include "stream/render/plate_draw.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "common/text_image.h"

namespace qoks::render {
namespace {

// The recording of symbol boxes for the drawing on this thread, when asked for.
struct Pending {
  std::size_t index = 0;  // position in the block's character list
  std::uint8_t symbol = 0;
  cv::Rect box;  // in the coordinates of the block being drawn
  int fontHeight = 0;
  int drawnHeight = 0;
  bool clipped = false;
};

// The size of a glyph's whole ink, drawn where nothing cuts it.
cv::Size fullInk(GlyphRenderer& renderer, const std::string& face, char32_t ch, int height,
                 const cv::Scalar& bgr) {
  // For height 20 this is 62 rows by 82 columns with the glyph at (20, 20), which leaves room for
  // ink that overhangs its origin.
  cv::Mat scratch(3 * height + 2, 4 * height + 2, CV_8UC3, cv::Scalar::all(0));
  return renderer.drawGlyph(scratch, face, ch, height, height, height, bgr).size();
}

// Whether a symbol's ink lost a tenth or more of its width or height (a pixel of anti-aliased
// edge is no loss).
bool cutShort(const cv::Size& kept, const cv::Size& whole) {
  return kept.width < 0.9 * whole.width || kept.height < 0.9 * whole.height;
}

struct RecorderState {
  PlateLayout* layout = nullptr;
  int lineHeight = 0;
  std::vector<Pending> pending;  // glyphs of the block drawn last, not yet placed
};

// Null means nothing is recorded, which also spares the second rendering of each glyph that
// measures its whole ink.
thread_local RecorderState* tlsRecorder = nullptr;

bool isMarkup(unsigned char c) { return c == '[' || c == ']' || c == '|' || c == '*'; }

}  // namespace

PlateDraw::PlateDraw(PlateTemplate t) : template_(std::move(t)) {
  // The region background follows the main one, whatever the given template held.
  template_.regionBackgroundColor = template_.backgroundColor;
}

// Counts all symbols, those of the first group and those of a bracketed second group, then the
// same with the optional '1' left out. "000[01]" gives 5, 3, 2 and then 4, 3, 1. Several '1's
// still take off only one.
StructCounts analyseStruct(const std::string& text) {
  int n = 0, f = 0, s = 0;
  bool o = false;
  for (unsigned char c : text) {
    if (c == '[') {
      // A bracket at the very start leaves f at 0, so the closing one sets the first group
      // instead: "[00]000" gives n = 5, f = 2, s = 0.
      if (n > 0) f = n;
    } else if (c == ']') {
      if (f == 0) {
        f = n;
      } else if (f > 0) {
        s = n - f;
      }
    } else if (c == '|') {
      f = n;
    } else if (c == '*') {
      // line break: no symbol
    } else {
      ++n;
      if (c == '1') o = true;
    }
  }
  if (f == 0 && s == 0) f = n;
  const int oi = o ? 1 : 0;
  return StructCounts{n, f, s, n - oi, f, s - oi};
}

std::vector<PlateSymbol> makeSymbols(const std::string& text, int fontHeight) {
  std::vector<PlateSymbol> out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(PlateSymbol{fontHeight, 0, 0, c});
  return out;
}

// In mode 0, y is the bottom of the glyph cell, in mode 1 its top; other modes draw no ink but
// still advance. An empty list leaves drawnWidth untouched, and a face without metrics sets it to
// 0.
void drawTextGdiIndirect(cv::Mat& image, const std::string& fontFace,
                         const std::vector<std::pair<char32_t, int>>& characters, int y,
                         std::uint32_t colour, int& drawnWidth, int mode) {
  if (characters.empty()) return;
  const std::shared_ptr<GlyphRenderer> shared = glyphRenderer();
  GlyphRenderer& renderer = *shared;
  const std::string face =
      fontFace.substr(0, 31);  // a font record holds at most 31 characters of a name
  int height = 0;
  // The tallest height serves the whole row: symbols of 20 and 30 are both drawn at 30, and their
  // own heights are only recorded.
  for (const auto& [ch, h] : characters) height = std::max(height, h);
  const cv::Scalar bgr = colorRefToBgr(colour);
  const bool canDraw = renderer.faceMetrics(face).has_value();
  int x = 0;
  for (std::size_t i = 0; canDraw && i < characters.size(); ++i) {
    const char32_t ch = characters[i].first;
    const int advance = renderer.advance(face, ch, height);
    cv::Rect ink;
    if (mode == 0) {
      ink = renderer.drawGlyph(image, face, ch, height, x, y - height, bgr);
    } else if (mode == 1) {
      ink = renderer.drawGlyph(image, face, ch, height, x, y, bgr);
    }
    if (tlsRecorder != nullptr && ink.area() > 0) {
      const bool cut =
          cutShort(ink.size(), fullInk(renderer, face, ch, height, cv::Scalar::all(255)));
      tlsRecorder->pending.push_back(Pending{i, 0, ink, characters[i].second, height, cut});
    }
    x += advance;
  }
  drawnWidth = x;
}

cv::Mat drawSymbolBlock(const PlateDraw& drawer, int blockWidth, int blockHeight,
                        std::vector<PlateSymbol> symbols, const Colour& background,
                        const Colour& textColor, int alignTop) {
  // Cleared ahead of the early returns, so an empty block cannot pass an earlier block's symbols
  // to placeBlock.
  if (tlsRecorder != nullptr) tlsRecorder->pending.clear();
  if (blockWidth <= 0 || blockHeight <= 0) return cv::Mat();
  cv::Mat block(blockHeight, blockWidth, CV_8UC3, background);
  if (symbols.empty()) return block;

  std::vector<std::pair<char32_t, int>> characters;
  characters.reserve(symbols.size());
  std::string bytes;
  for (const PlateSymbol& s : symbols) bytes.push_back(static_cast<char>(s.symbol));
  const std::u32string chars = cp1251ToCodePoints(bytes);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    characters.emplace_back(i < chars.size() ? chars[i] : U'\0', symbols[i].fontHeight);
  }
  const int y = alignTop != 0 ? 0 : blockHeight - 1;
  auto channel = [](double v) {
    return static_cast<std::uint32_t>(static_cast<long long>(v) & 0xFF);
  };
  // The packed colour has red in its low byte while the channels run blue, green, red: (10, 20,
  // 30) becomes 0x0A141E.
  const std::uint32_t colour =
      channel(textColor[2]) | channel(textColor[1]) << 8 | channel(textColor[0]) << 16;
  int w = 0;
  drawTextGdiIndirect(block, drawer.plateTemplate().fontFace, characters, y, colour, w, alignTop);

  cv::Rect kept(0, 0, blockWidth, blockHeight);
  int shift = 0;
  cv::Mat result = block;
  // The text was drawn from column 0 and is now centred: 61 columns in a block of 100 move right
  // by 19. Text as wide as the block or wider stays at the left and loses what passes the right
  // edge.
  if (w < blockWidth) {
    result = cv::Mat(blockHeight, blockWidth, CV_8UC3, background);
    shift = (blockWidth - w) / 2;
    if (w > 0)
      block(cv::Rect(0, 0, w, blockHeight)).copyTo(result(cv::Rect(shift, 0, w, blockHeight)));
    kept = cv::Rect(shift, 0, std::max(0, w), blockHeight);
  }
  if (tlsRecorder != nullptr) {
    std::vector<Pending> moved;
    for (Pending p : tlsRecorder->pending) {
      p.symbol = p.index < symbols.size() ? symbols[p.index].symbol : 0;
      const cv::Rect whole = p.box + cv::Point(shift, 0);
      // Boxes follow the same shift and are cut to the copied columns, so ink reaching past the
      // last advance counts as lost.
      p.box = whole & kept;
      p.clipped = p.clipped || cutShort(p.box.size(), whole.size());
      if (p.box.area() > 0) moved.push_back(p);
    }
    tlsRecorder->pending = std::move(moved);
  }
  return result;
}

void placeBlock(cv::Mat& plate, const cv::Mat& block, int x, int y, BlockRole role) {
  std::vector<Pending> pending;
  // Taken before any return, so boxes of a block that misses the plate are dropped, not credited
  // to a later one.
  if (tlsRecorder != nullptr) pending.swap(tlsRecorder->pending);
  if (block.empty()) return;
  const cv::Rect target =
      cv::Rect(x, y, block.cols, block.rows) & cv::Rect(0, 0, plate.cols, plate.rows);
  if (target.area() <= 0) return;
  // Subtracting (x, y) gives the part of the block that is visible: at x = -5 the copy starts at
  // block column 5.
  block(target - cv::Point(x, y)).copyTo(plate(target));
  if (tlsRecorder == nullptr || tlsRecorder->layout == nullptr) return;
  PlateLayout& layout = *tlsRecorder->layout;
  const int line = (tlsRecorder->lineHeight > 0 && y >= tlsRecorder->lineHeight) ? 1 : 0;
  for (const Pending& p : pending) {
    const cv::Rect whole = p.box + cv::Point(x, y);
    const cv::Rect box = whole & target;
    if (box.area() <= 0) continue;
    layout.symbols.push_back(SymbolBox{p.symbol, box, line, role, p.fontHeight, p.drawnHeight,
                                       p.clipped || cutShort(box.size(), whole.size())});
    if (role != BlockRole::Text) continue;
    if (layout.lines.size() <= static_cast<std::size_t>(line)) layout.lines.resize(line + 1);
    cv::Rect& l = layout.lines[line];
    // An empty rectangle, such as one resize just added, is replaced, not merged, which keeps the
    // plate's corner out of the line's bounds.
    l = l.area() > 0 ? (l | box) : box;
  }
}

void drawFrame(cv::Mat& plate, int x, int y, int w, int h, const Colour& colour) {
  cv::rectangle(plate, cv::Rect(x, y, w, h), colour, 2, cv::LINE_8);
  if (tlsRecorder == nullptr || tlsRecorder->layout == nullptr || plate.empty()) return;
  // A symbol whose middle the frame's line crosses has lost part of its shape (one that only
  // touches the line at its edge keeps it).
  cv::Mat line(plate.size(), CV_8U, cv::Scalar(0));
  cv::rectangle(line, cv::Rect(x, y, w, h), cv::Scalar(255), 2, cv::LINE_8);
  for (SymbolBox& s : tlsRecorder->layout->symbols) {
    // Tests the central half in each direction: a box 20 wide is checked over its middle 10
    // columns.
    const int mx = s.box.width / 4, my = s.box.height / 4;
    const cv::Rect middle =
        cv::Rect(s.box.x + mx, s.box.y + my, s.box.width - 2 * mx, s.box.height - 2 * my) &
        cv::Rect(0, 0, plate.cols, plate.rows);
    if (middle.area() > 0 && cv::countNonZero(line(middle)) > 0) s.clipped = true;
  }
}

// Turns runs of one repeated character into sized groups and markup into single dots: "AA*000"
// gives "(.{2}).(.{3}).?". On return state is 1 after a symbol and -1 after markup; a call entered
// with 1 begins inside a run of '0'.
std::string buildBlocksText(int& state, const std::string& mandatory) {
  std::string result;
  std::size_t j = 0;
  int k = 0;
  char c = '0';
  while (j < mandatory.size()) {
    const char b = mandatory[j];
    if (state == -1) {
      if (isMarkup(static_cast<unsigned char>(b))) {
        result += '.';
        ++j;
      } else {
        // The character is not consumed here; the next pass counts it as the first of its run.
        c = b;
        k = 0;
        state = 1;
      }
    } else if (state == 1) {
      if (b == c) {
        ++k;
        ++j;
      } else {
        if (k > 0) result += "(.{" + std::to_string(k) + "})";
        state = -1;
      }
    } else {
      state = -1;  // any other starting state behaves as a fresh start
    }
  }
  if (state == 1) result += "(.{" + std::to_string(k) + "})";
  result += ".?";
  return result;
}

PlateLayoutRecorder::PlateLayoutRecorder(PlateLayout& layout, int lineHeight) {
  layout = PlateLayout{};
  // The earlier recorder is kept and restored by the destructor, so recorders may nest but must
  // end in reverse order on the same thread. The layout is held by pointer and must outlive the
  // recorder.
  previous_ = tlsRecorder;
  tlsRecorder = new RecorderState{&layout, lineHeight, {}};
  state_ = tlsRecorder;
}

PlateLayoutRecorder::~PlateLayoutRecorder() {
  delete static_cast<RecorderState*>(state_);
  tlsRecorder = static_cast<RecorderState*>(previous_);
}

}  // namespace qoks::render
