/*
 * Draws CP1251 text with a shadow into 8-bit BGR images and copies images into bottom-up bitmaps.
 * drawTextToImage takes the current glyph renderer, turns the requested height into a character
 * height, splits the text into lines and has the renderer blend them in glyph by glyph, shadow
 * first. The built-in renderer uses FreeType and keeps its library, loaded faces and private fonts
 * under one lock; a second lock guards the optional replacement renderer. A private font must be
 * added before its name is drawn with, since an unknown name falls back on the default font files.
 */
#include "common/text_image.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <system_error>

#include "common/platform/mutex.h"
#include "common/text.h"

namespace qoks {
namespace {

// Applied both to the names stored for private fonts and to the name looked up, which makes the
// lookup ignore case. The unsigned cast is needed because std::tolower is undefined for negative
// values.
std::string lowerAscii(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Where "arial" is found on this platform, in order of preference.
const std::array<const char*, 4> kDefaultFontFiles = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};

// The FreeType renderer: one library, faces loaded once per file, all under one lock
// (FreeType objects are not thread-safe).
class FreeTypeRenderer final : public GlyphRenderer {
 public:
  FreeTypeRenderer() {
    // A failed start leaves a null library, which resolve and addFont test for; the renderer then
    // has no metrics and draws nothing.
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~FreeTypeRenderer() override {
    // Faces go before the library, because FT_Done_FreeType destroys the faces that still belong
    // to it.
    for (auto& [path, face] : faces_) FT_Done_Face(face);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  // Ascent and descent are fractions of the em, so the caller multiplies them by the character
  // height. Empty only when neither a private font nor a default file can be loaded.
  std::optional<FaceMetrics> faceMetrics(const std::string& face) override {
    MutexLock lock(mutex_);
    FT_Face f = resolve(face);
    if (f == nullptr) return std::nullopt;
    return metricsOf(f);
  }

  int advance(const std::string& face, char32_t ch, int height) override {
    MutexLock lock(mutex_);
    FT_Face f = resolve(face);
    if (f == nullptr || height <= 0 || ch < 0x20) return 0;
    // The pixel size is stored in the shared face, so it is set before every load; an earlier call
    // may have left another height. A width of 0 means the same as the height.
    if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(height)) != 0) return 0;
    if (FT_Load_Char(f, ch, FT_LOAD_DEFAULT) != 0) return 0;
    // FreeType gives the advance in 1/64 pixel; adding 32 before the shift rounds to the nearest
    // pixel: 680 is 10.6 pixels and gives 11.
    return static_cast<int>((f->glyph->advance.x + 32) >> 6);
  }

  // Blends one glyph into the image with its pen position at `x` and the top of its line cell at
  // `cellTop`. Returns the box of the pixels it touched, empty when nothing was drawn. The pen is
  // not moved; the caller adds advance() itself.
  cv::Rect drawGlyph(cv::Mat& image, const std::string& face, char32_t ch, int height, int x,
                     int cellTop, const cv::Scalar& bgr) override {
    MutexLock lock(mutex_);
    FT_Face f = resolve(face);
    if (f == nullptr || height <= 0 || ch < 0x20 || image.type() != CV_8UC3) return {};
    // Without this test FreeType would draw its missing-character glyph. advance() has no such
    // test, so a character that the font lacks leaves a gap.
    if (FT_Get_Char_Index(f, ch) == 0) return {};
    if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(height)) != 0) return {};
    if (FT_Load_Char(f, ch, FT_LOAD_RENDER) != 0) return {};
    const FT_Bitmap& bm = f->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return {};
    const int baseline = cellTop + static_cast<int>(std::lround(metricsOf(f).ascent * height));
    const int left = x + f->glyph->bitmap_left;
    // bitmap_top counts upwards from the baseline while image rows count downwards. With cellTop
    // 5, ascent 0.9 and height 20 the baseline is 23, and a bitmap_top of 14 puts the first row at
    // 9.
    const int top = baseline - f->glyph->bitmap_top;
    // The box starts inside out, so the first touched pixel sets all four sides, and maxX still
    // below 0 afterwards means that none was touched.
    int minX = image.cols, minY = image.rows, maxX = -1, maxY = -1;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int py = top + static_cast<int>(r);
      if (py < 0 || py >= image.rows) continue;
      // Rows are `pitch` bytes apart, which can differ from the width; the signed type keeps a
      // negative pitch correct.
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      auto* row = image.ptr<cv::Vec3b>(py);
      for (unsigned c = 0; c < bm.width; ++c) {
        const int px = left + static_cast<int>(c);
        const unsigned a = src[c];
        if (a == 0 || px < 0 || px >= image.cols) continue;
        cv::Vec3b& d = row[px];
        for (int k = 0; k < 3; ++k) {
          // Coverage `a` weighs the text colour against what is already there: 200 under colour 0
          // with a = 51 becomes 200 * 204 / 255 = 160.
          const double v = (d[k] * (255.0 - a) + bgr[k] * a) / 255.0;
          d[k] = cv::saturate_cast<uchar>(v);
        }
        minX = std::min(minX, px);
        maxX = std::max(maxX, px);
        minY = std::min(minY, py);
        maxY = std::max(maxY, py);
      }
    }
    if (maxX < 0) return {};
    return cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
  }

  // Makes a font file available under its file stem and its family name. Each call adds a
  // reference that one removeFont call takes back. Returns the number of faces the file reports,
  // at least 1, or 0 when it cannot be loaded; in that case no entry is created.
  int addFont(const std::filesystem::path& file) {
    MutexLock lock(mutex_);
    if (library_ == nullptr) return 0;
    FT_Face f = load(file.string());
    if (f == nullptr) return 0;
    const std::string key = file.string();
    auto& entry = privateFonts_[key];
    ++entry.refs;
    // The names are rebuilt on each call, so adding a file twice does not list them twice.
    entry.names.clear();
    entry.names.push_back(lowerAscii(file.stem().string()));
    if (f->family_name != nullptr) entry.names.push_back(lowerAscii(f->family_name));
    // A name already taken by another file now leads to this one.
    for (const std::string& n : entry.names) privateNames_[n] = key;
    return static_cast<int>(std::max<FT_Long>(1, f->num_faces));
  }

  bool removeFont(const std::filesystem::path& file) {
    MutexLock lock(mutex_);
    // The key is the path as text, so the file must be spelled as it was in addFont.
    const std::string key = file.string();
    auto it = privateFonts_.find(key);
    if (it == privateFonts_.end()) return false;
    if (--it->second.refs > 0) return true;
    for (const std::string& n : it->second.names) {
      auto p = privateNames_.find(n);
      // Another file may have taken the name over since; its entry must stay.
      if (p != privateNames_.end() && p->second == key) privateNames_.erase(p);
    }
    privateFonts_.erase(it);
    // Closing the face is possible here because face pointers are used only under the lock and
    // never handed out. If a default file had been added this way, load() opens it again when it
    // is next needed.
    auto f = faces_.find(key);
    if (f != faces_.end()) {
      FT_Done_Face(f->second);
      faces_.erase(f);
    }
    return true;
  }

 private:
  struct PrivateFont {
    // Calls of addFont not yet matched by removeFont; the entry goes when this reaches 0.
    int refs = 0;
    std::vector<std::string> names;
  };

  static FaceMetrics metricsOf(FT_Face f) {
    FaceMetrics m;
    // Guards the divisions below against a font that reports no em size.
    const double em = f->units_per_EM > 0 ? f->units_per_EM : 2048.0;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    // The OS/2 table is preferred; fonts without it, or with zeros in it, use the general ascender
    // and descender. A usWinAscent of 1536 with an em of 2048 gives 0.75.
    if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
      m.ascent = os2->usWinAscent / em;
      m.descent = os2->usWinDescent / em;
    } else {
      m.ascent = f->ascender / em;
      // FreeType's descender is negative below the baseline, while usWinDescent is already
      // positive, so only this one changes sign.
      m.descent = -f->descender / em;
    }
    // drawTextToImage divides by the sum of the two, so it must stay above zero.
    if (m.ascent + m.descent <= 0.0) {
      m.ascent = 0.9;
      m.descent = 0.2;
    }
    return m;
  }

  // Returns the cached face or opens the file and caches it. The cache owns the face, so callers
  // must not release it. Failures are not remembered: a file that appears later is found on the
  // next call. The caller must have checked that the library exists.
  FT_Face load(const std::string& path) QOKS_REQUIRES(mutex_) {
    auto it = faces_.find(path);
    if (it != faces_.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    FT_Face f = nullptr;
    if (FT_New_Face(library_, path.c_str(), 0, &f) != 0) return nullptr;
    // A font without a Unicode table is still kept when it has some other character map; only one
    // with no map at all is refused.
    if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0 && f->num_charmaps == 0) {
      FT_Done_Face(f);
      return nullptr;
    }
    faces_[path] = f;
    return f;
  }

  // Looks for a private font of that name first, then goes through the default files, so an
  // unknown name or a private file that no longer loads still gives a usable face.
  FT_Face resolve(const std::string& face) QOKS_REQUIRES(mutex_) {
    if (library_ == nullptr) return nullptr;
    auto p = privateNames_.find(lowerAscii(face));
    if (p != privateNames_.end()) {
      if (FT_Face f = load(p->second)) return f;
    }
    for (const char* path : kDefaultFontFiles) {
      if (FT_Face f = load(path)) return f;
    }
    return nullptr;
  }

  // FreeType objects are not thread-safe: one lock for the library, its faces and the fonts.
  Mutex mutex_;
  FT_Library library_ QOKS_GUARDED_BY(mutex_) = nullptr;
  // Open faces by file path, private and default fonts alike; each is released by removeFont or
  // the destructor.
  std::map<std::string, FT_Face> faces_ QOKS_GUARDED_BY(mutex_);
  std::map<std::string, PrivateFont> privateFonts_ QOKS_GUARDED_BY(mutex_);
  // Lower-case font name to the key of its file in privateFonts_.
  std::map<std::string, std::string> privateNames_ QOKS_GUARDED_BY(mutex_);
};

FreeTypeRenderer& freeType() {
  // Never deleted, so code that still draws while static objects are being destroyed finds it
  // intact.
  static auto* r = new FreeTypeRenderer();  // lives to the end of the process
  return *r;
}

Mutex gRendererMutex;
// Null means that the FreeType renderer is in use.
std::shared_ptr<GlyphRenderer> gReplacement QOKS_GUARDED_BY(gRendererMutex);

}  // namespace

std::u32string cp1251ToCodePoints(const std::string& cp1251) {
  std::u32string out;
  out.reserve(cp1251.size());
  for (char b : cp1251) {
    // One byte at a time, so that every byte keeps its place (a zero byte included).
    const std::wstring wide = b == '\0' ? std::wstring() : cp1251ToWide(std::string(1, b));
    out.push_back(wide.empty() ? U'\0' : static_cast<char32_t>(wide[0]));
  }
  return out;
}

// The returned share keeps a replacement alive while the caller draws with it, even if
// setGlyphRenderer swaps it out meanwhile; the lock covers only the copying of the pointer.
std::shared_ptr<GlyphRenderer> glyphRenderer() {
  // The FreeType renderer lives to the end of the process: its share owns nothing.
  static const std::shared_ptr<GlyphRenderer> freeTypeShare(&freeType(), [](GlyphRenderer*) {});
  MutexLock lock(gRendererMutex);
  return gReplacement ? gReplacement : freeTypeShare;
}

// Passing null brings the FreeType renderer back. The previous replacement is returned, null if
// there was none, so the caller can restore it later with the same call.
std::shared_ptr<GlyphRenderer> setGlyphRenderer(std::shared_ptr<GlyphRenderer> renderer) {
  MutexLock lock(gRendererMutex);
  std::shared_ptr<GlyphRenderer> previous = std::move(gReplacement);
  gReplacement = std::move(renderer);
  return previous;
}

// Goes to the FreeType renderer even while a replacement is set; the replacement learns nothing of
// the font.
int addPrivateFont(const std::filesystem::path& file) { return freeType().addFont(file); }

bool removePrivateFont(const std::filesystem::path& file) { return freeType().removeFont(file); }

// Copies the image into a new bitmap of 32 bits for four channels and 24 otherwise. An empty image
// or one of more than two dimensions gives null and leaves `pixels` as it was. `*pixels` points
// into the returned object, so it must not outlive it.
std::unique_ptr<ImageDib> makeImageDib(const cv::Mat& image, std::uint8_t** pixels) {
  if (image.empty() || image.dims != 2) return nullptr;
  auto dib = std::make_unique<ImageDib>();
  dib->width = image.cols;
  dib->height = image.rows;
  dib->bitsPerPixel = image.channels() == 4 ? 32 : 24;
  const int bytes = dib->width * (dib->bitsPerPixel / 8);
  // Each row is padded to a multiple of 4 bytes: five pixels of 24 bits take 15 bytes and get a
  // stride of 16.
  dib->stride = (bytes + 3) / 4 * 4;
  dib->pixels.assign(static_cast<std::size_t>(dib->stride) * dib->height, 0);
  // An image of another depth or channel count yields a bitmap of the right size with all its
  // bytes zero.
  if (image.depth() == CV_8U &&
      (image.channels() == 1 || image.channels() == 3 || image.channels() == 4)) {
    for (int i = 0; i < image.rows; ++i) {
      // Rows are stored bottom-up: with three rows, image row 0 lands at offset 2 * stride. The
      // source is fetched row by row because a cv::Mat need not be contiguous.
      std::uint8_t* dst =
          dib->pixels.data() + static_cast<std::size_t>(dib->height - 1 - i) * dib->stride;
      const std::uint8_t* src = image.ptr<std::uint8_t>(i);
      if (image.channels() == 1) {
        for (int x = 0; x < image.cols; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
      } else {
        std::copy(src, src + bytes, dst);
      }
    }
  }
  if (pixels != nullptr) *pixels = dib->pixels.data();
  return dib;
}

namespace {

struct TextLine {
  std::u32string text;
  // Sum of the glyph advances in pixels; drawLines needs it to centre or right-align the line.
  int width = 0;
};

// Adds the same whole-pixel advances by which drawLines moves the pen, so the measured width and
// the drawn one agree.
int measure(GlyphRenderer& r, const std::string& face, const std::u32string& s, int height) {
  int w = 0;
  for (char32_t c : s) w += r.advance(face, c, height);
  return w;
}

// Splits at line breaks (unless single-line) and, with word breaks, wraps at blanks so that
// each line fits `width` where it can.
std::vector<TextLine> layoutLines(GlyphRenderer& r, const std::string& face,
                                  const std::u32string& text, int height, int width,
                                  unsigned format) {
  std::vector<std::u32string> paragraphs;
  if ((format & kTextSingleLine) != 0) {
    paragraphs.push_back(text);
  } else {
    std::u32string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char32_t c = text[i];
      if (c == U'\r' || c == U'\n') {
        paragraphs.push_back(cur);
        cur.clear();
        // "\r\n" counts as one break, so "a\r\nb" gives two paragraphs and not three.
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      } else {
        cur.push_back(c);
      }
    }
    paragraphs.push_back(cur);
  }
  std::vector<TextLine> lines;
  for (const std::u32string& p : paragraphs) {
    if ((format & kTextWordBreak) == 0 || (format & kTextSingleLine) != 0) {
      lines.push_back({p, measure(r, face, p, height)});
      continue;
    }
    std::u32string cur;
    std::size_t i = 0;
    bool any = false;
    while (i < p.size()) {
      std::size_t j = i;
      while (j < p.size() && p[j] != U' ') ++j;
      std::u32string word = p.substr(i, j - i);
      std::u32string candidate = cur.empty() ? word : cur + U' ' + word;
      // A word wider than the area is not cut but gets a line to itself. With 10 pixels per
      // character and a width of 50, "ab cd efg" gives "ab cd", which just fits, and "efg"; the
      // blank at the break belongs to neither line.
      if (!cur.empty() && measure(r, face, candidate, height) > width) {
        lines.push_back({cur, measure(r, face, cur, height)});
        cur = word;
      } else {
        cur = candidate;
      }
      any = true;
      i = j < p.size() ? j + 1 : j;
    }
    if (any || lines.empty() || !cur.empty()) lines.push_back({cur, measure(r, face, cur, height)});
  }
  return lines;
}

// `area` decides where the lines go, `clip` which pixels may change. Vertical alignment applies to
// single-line text only; several lines start at the top of the area.
void drawLines(cv::Mat& image, GlyphRenderer& r, const std::string& face,
               const std::vector<TextLine>& lines, int height, int lineHeight, const cv::Rect& area,
               unsigned format, const cv::Scalar& bgr) {
  if (area.width <= 0 || area.height <= 0) return;
  cv::Rect clip = area;
  if ((format & kTextNoClip) != 0) clip = cv::Rect(0, 0, image.cols, image.rows);
  // OpenCV throws when a sub-image reaches beyond its image, so the clip is cut to the image
  // first.
  clip &= cv::Rect(0, 0, image.cols, image.rows);
  if (clip.width <= 0 || clip.height <= 0) return;
  // The view shares its pixels with the image, so drawing in it changes the image, and its edges
  // do the clipping in drawGlyph. Its origin is the clip corner, which is why the glyph positions
  // below are shifted by clip.x and clip.y.
  cv::Mat view = image(clip);
  int top = area.y;
  if ((format & kTextSingleLine) != 0) {
    if ((format & kTextBottom) != 0) {
      top = area.y + area.height - lineHeight;
    } else if ((format & kTextVCenter) != 0) {
      top = area.y + (area.height - lineHeight) / 2;
    }
  }
  for (const TextLine& line : lines) {
    int x = area.x;
    if ((format & kTextCenter) != 0) {
      // A line of 40 pixels in an area of 100 starting at 10 begins at 40. A line wider than the
      // area begins left of it and loses both ends to the clip.
      x = area.x + (area.width - line.width) / 2;
    } else if ((format & kTextRight) != 0) {
      x = area.x + area.width - line.width;
    }
    for (char32_t c : line.text) {
      r.drawGlyph(view, face, c, height, x - clip.x, top - clip.y, bgr);
      x += r.advance(face, c, height);
    }
    top += lineHeight;
  }
}

}  // namespace

// The image is passed as a header that shares its pixels, so the caller's image is changed.
// `textSize` gets the size of the whole text as one line, without regard to breaks or wrapping. It
// is set before the image is checked, so an empty image can be passed just to measure.
void drawTextToImage(cv::Mat image, const std::string& fontFace, int fontHeight,
                     const std::string& text, cv::Point origin, ColorRef textColor,
                     ColorRef shadowColor, unsigned format, cv::Size* textSize) {
  const std::shared_ptr<GlyphRenderer> renderer = glyphRenderer();
  GlyphRenderer& r = *renderer;
  const std::optional<FaceMetrics> m = r.faceMetrics(fontFace);
  if (!m) {
    if (textSize != nullptr) *textSize = cv::Size(0, 0);
    return;
  }
  // Character height from the requested height: negative is the character height itself,
  // positive the cell height (ascent plus descent), 0 a default size.
  const double cellPerEm = m->ascent + m->descent;
  int height = 0;
  if (fontHeight < 0) {
    height = -fontHeight;
  } else {
    const int cell = fontHeight == 0 ? 16 : fontHeight;
    // A cell height of 23 with ascent plus descent of 1.15 gives 20. At least 1, because the
    // renderer refuses a height of 0.
    height = std::max(1, static_cast<int>(std::lround(cell / cellPerEm)));
  }
  // The ascent is rounded on its own, as drawGlyph does for the baseline, so both agree on the
  // pixel: 0.905 and 0.212 at height 20 give 18 + 4 = 22.
  const int lineHeight = static_cast<int>(std::lround(m->ascent * height)) +
                         static_cast<int>(std::lround(m->descent * height));
  const std::u32string wide = cp1251ToCodePoints(text);
  if (textSize != nullptr) *textSize = cv::Size(measure(r, fontFace, wide, height), lineHeight);
  if (image.empty() || image.type() != CV_8UC3) return;

  const int right = image.cols - 1;
  const int bottom = image.rows - 1;
  const cv::Rect textArea(origin.x, origin.y, right - origin.x, bottom - origin.y);
  // The shadow starts two pixels further right and down but ends at the same edges. Its width is
  // therefore two less, and its lines are laid out separately.
  const cv::Rect shadowArea(origin.x + 2, origin.y + 2, right - origin.x - 2,
                            bottom - origin.y - 2);
  const std::vector<TextLine> lines =
      layoutLines(r, fontFace, wide, height, textArea.width, format);
  const std::vector<TextLine> shadowLines =
      layoutLines(r, fontFace, wide, height, shadowArea.width, format);
  // The shadow goes first so that the text covers it where they overlap.
  drawLines(image, r, fontFace, shadowLines, height, lineHeight, shadowArea, format,
            colorRefToBgr(shadowColor));
  drawLines(image, r, fontFace, lines, height, lineHeight, textArea, format,
            colorRefToBgr(textColor));
}

}  // namespace qoks
