/*
 * Converts text between CP1251, UTF-8 and wide strings, escapes and parses small text values,
 * handles date records and works out window positions. The code-page conversions meet at the
 * single code point: one helper for each encoding reads a code point and another writes it, so
 * every pair of encodings is a short loop over them. Dates travel as DateTime records and turn
 * into std::tm only where the C library has to calculate, which ties those results to the time
 * zone of the process. Window placement works purely on the rectangles it is given and asks the
 * system for nothing.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale>
#include <sstream>
#include <unordered_map>

#include "common/codepage/cp1251.h"
#include "common/platform/program_dir.h"

namespace qoks {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char32_t byteToCodePoint(unsigned char b) { return cp1251::toCodePoint(b); }

// A negative result from the table lookup means that CP1251 has no such character; it becomes '?',
// so the output keeps one byte for each code point.
char codePointToByte(char32_t cp) {
  const int byte = cp1251::fromCodePoint(cp);
  return byte < 0 ? '?' : static_cast<char>(byte);
}

// Decodes UTF-8 up to the first zero byte; every malformed sequence gives U+FFFD and, when
// `malformed` is given, sets it.
std::u32string decodeUtf8(const std::string& text, bool* malformed = nullptr) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && p[i] != 0) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 and above would pass U+10FFFF, so
    // these bytes are refused as lead bytes, just like a continuation byte standing alone.
    // `minimum` is the smallest code point that needs this many bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);
      if (malformed != nullptr) *malformed = true;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      // A zero byte is not a continuation byte either, so a sequence cut short by one ends here
      // and the outer loop then stops at that zero.
      if (j >= n || (p[j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[j] & 0x3F);
    }
    // The bytes may have the right shape and still be invalid: E0 80 80 gives 0, below the minimum
    // of 0x800 for three bytes. Surrogates and values above U+10FFFF are refused too.
    if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      if (malformed != nullptr) *malformed = true;
      // A complete but invalid sequence is skipped whole. A broken one resumes at the byte that
      // broke it, so that this byte is not lost: E2 82 41 gives one U+FFFD and then 'A'.
      i = ok ? j : (j > i + 1 ? j : i + 1);
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

// The lead byte carries the top bits and each following byte six more. U+0416 takes the two-byte
// branch: 0x416 >> 6 is 0x10, giving D0, and the low six bits are 0x16, giving 96. The value is
// not checked, so the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Copies one code point into one element, which relies on a wchar_t wide enough for code points
// above U+FFFF, as on Linux.
std::wstring utf8ToWide(const std::string& text) {
  const std::u32string cps = decodeUtf8(text);
  return std::wstring(cps.begin(), cps.end());
}

// Reads a decimal integer the way the C library does: leading blanks and a sign accepted,
// anything after the digits ignored. False when no digit follows.
bool readLeadingInt(const std::string& piece, long& value) {
  // strtol sets errno only on failure, so an older ERANGE would otherwise be taken for an overflow
  // in this call.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(piece.c_str(), &end, 10);
  // `end` stays at the start when no digits were found. A number too large for long is refused as
  // well, although `value` has been written by then.
  return end != piece.c_str() && errno != ERANGE;
}

// Refuses the empty string, signs and blanks, so a short piece that passes can go to std::stoi
// without an exception.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string trimText(const std::string& text) {
  static constexpr const char* kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  // This search must succeed, because a non-blank character was found above. For "  ab " the
  // positions are 2 and 3, so two characters are kept.
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string sanitizeFileName(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '*' && c != '[' && c != ']' && c != '|') out.push_back(c);
  }
  return out;
}

namespace {
constexpr char kUpperHex[] = "0123456789ABCDEF";
void appendHexByte(std::string& out, unsigned char byte) {
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 15];
}
}  // namespace

std::string percentEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; as an unsigned byte the value stays in 0..255, which the nibble
    // lookup in appendHexByte needs. Encoding goes byte by byte, so a two-byte UTF-8 letter such
    // as D0 96 becomes "%D0%96".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      appendHexByte(out, byte);
    }
  }
  return out;
}

std::string escapeControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      appendHexByte(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapeJson(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) {
    // Unsigned, because a signed char of 0x80 or above would be negative and would pass the `<=
    // 0x1F` test below.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b <= 0x1F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

// Reads left to right and consumes both characters of a resolved pair, so an escaped backslash
// followed by 'n' gives a backslash and the letter n, not a line feed.
std::string unescapeJsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= n) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = text[i + 1];
    char resolved = 0;
    switch (next) {
      case '"':
        resolved = '"';
        break;
      case '\\':
        resolved = '\\';
        break;
      case 'b':
        resolved = '\b';
        break;
      case 'f':
        resolved = '\f';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case 'u':
        // append takes fewer than six characters when the text ends early; `i` then passes `n`,
        // which simply ends the loop.
        out.append(text, i, 6);  // copied as it stands
        i += 6;
        continue;
      default:
        out.push_back(c);  // the backslash stays; the next character is handled normally
        ++i;
        continue;
    }
    out.push_back(resolved);
    i += 2;
  }
  return out;
}

std::string floatToText(float value) {
  std::ostringstream s;
  // A new stream takes the global locale; the classic one keeps '.' as the decimal point and adds
  // no digit grouping.
  s.imbue(std::locale::classic());
  s.precision(5);
  s << value;
  return s.str();
}

std::wstring cp1251ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') break;
    out.push_back(static_cast<wchar_t>(byteToCodePoint(static_cast<unsigned char>(c))));
  }
  return out;
}

// Relies on a platform where the native path is a narrow string, so the UTF-8 bytes reach the file
// system unchanged.
std::filesystem::path nativePath(const std::string& cp1251Path) {
  return std::filesystem::path(cp1251ToUtf8(cp1251Path));
}

std::wstring cp1251ToWideCopy(std::string text) { return cp1251ToWide(text); }

std::string wideToCp1251(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    if (w == L'\0') break;
    out.push_back(codePointToByte(static_cast<char32_t>(w)));
  }
  return out;
}

// The result can be shorter than the input, as each code point gives one byte: D0 96 becomes the
// single byte C6.
std::string utf8ToCp1251(const std::string& text) {
  std::string out;
  for (char32_t cp : decodeUtf8(text)) out.push_back(codePointToByte(cp));
  return out;
}

// Decodes only to learn whether the text is well-formed. The flag is needed because a correctly
// encoded U+FFFD in the input decodes to the same value as an error does.
std::string textAsUtf8(const std::string& text) {
  bool malformed = false;
  (void)decodeUtf8(text, &malformed);
  return malformed ? cp1251ToUtf8(text) : text;
}

std::string cp1251ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') break;
    appendUtf8(out, byteToCodePoint(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string dateToText(const DateTime& t, int form) {
  char date[32];
  char time[32];
  // The fields are widened because %u expects an unsigned int. Even three five-digit values with
  // their separators take 17 characters, so 32 bytes are enough for a record holding out-of-range
  // numbers.
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day});
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second});
  switch (form) {
    case 0:
      return std::string(date) + " " + time;
    case 1:
      return date;
    case 2:
      return time;
    default:
      return std::string(date) + time;
  }
}

bool parseTimeText(const std::string& text, DateTime& t) {
  if (text.size() < 19) return false;
  // One row ties a fixed place in the text to the record field that it fills, so the loop below
  // reads all six fields the same way.
  struct Field {
    std::size_t pos, len;
    std::uint16_t DateTime::*member;
  };
  static constexpr Field kFields[] = {
      {0, 4, &DateTime::year},  {5, 2, &DateTime::month},   {8, 2, &DateTime::day},
      {11, 2, &DateTime::hour}, {14, 2, &DateTime::minute}, {17, 2, &DateTime::second},
  };
  for (const Field& f : kFields) {
    long value = 0;
    // The piece is cut out first, so strtol cannot run on into the next field. The separators are
    // not looked at: "2024-05-06T07:08:09" reads the same as with a blank.
    if (!readLeadingInt(text.substr(f.pos, f.len), value)) return false;
    t.*f.member = static_cast<std::uint16_t>(value);
  }
  t.dayOfWeek = 0;
  t.milliseconds = 0;
  return true;
}

std::tm tmOfDateTime(const DateTime& time) {
  std::tm out{};
  // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4; dateTimeOfTm
  // reverses both shifts.
  out.tm_year = static_cast<int>(time.year) - 1900;
  out.tm_mon = static_cast<int>(time.month) - 1;
  out.tm_mday = time.day;
  out.tm_hour = time.hour;
  out.tm_min = time.minute;
  out.tm_sec = time.second;
  out.tm_isdst = -1;
  return out;
}

DateTime dateTimeOfTm(const std::tm& time) {
  DateTime out;
  out.year = static_cast<std::uint16_t>(time.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(time.tm_mon + 1);
  out.day = static_cast<std::uint16_t>(time.tm_mday);
  out.hour = static_cast<std::uint16_t>(time.tm_hour);
  out.minute = static_cast<std::uint16_t>(time.tm_min);
  out.second = static_cast<std::uint16_t>(time.tm_sec);
  return out;
}

double secondsBetween(const DateTime& first, const DateTime& second) {
  // mktime normalises the structure it is given, so it works on these copies. Since it applies the
  // local time zone, the same clock time on two successive days can be 23 or 25 hours apart when
  // daylight saving changes.
  std::tm a = tmOfDateTime(first);
  std::tm b = tmOfDateTime(second);
  const std::time_t ta = std::mktime(&a);
  const std::time_t tb = std::mktime(&b);
  if (ta == static_cast<std::time_t>(-1) || tb == static_cast<std::time_t>(-1)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::difftime(tb, ta);
}

DateTime localNow() {
  // Seconds and milliseconds come from one clock reading, so they belong together; two readings
  // could straddle a change of second. 987654321 ns gives 987 ms.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  DateTime t = dateTimeOfTm(tm);
  t.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
  t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

// The folder comes without its trailing separator; a path without any separator is returned whole.
std::wstring getProgramDir() {
  const std::string path = platform::programPath().string();
  const auto slash = path.find_last_of("\\/");
  return utf8ToWide(slash == std::string::npos ? path : path.substr(0, slash));
}

std::wstring getProgramFileName() {
  const std::string path = platform::programPath().string();
  const auto slash = path.find_last_of("\\/");
  return utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Tries the weekday list first and the date second. A date such as "2024-05-06" fails as a list
// because of its '-' and so reaches the second part. Empty text gives neither and ends as kind 0.
PermittedDays parseWeekDays(const std::string& text) {
  PermittedDays result;
  if (text == "all_days") return result;

  // Weekday list.
  std::vector<int32_t> days;
  bool bad = false;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const bool last = comma == std::string::npos;
    std::string piece = text.substr(start, last ? std::string::npos : comma - start);
    // So "0,2," reads as 0 and 2, while "0,,2" is refused by the empty-piece test below.
    if (last && piece.empty()) break;  // a trailing empty piece is not read
    const auto first = piece.find_first_not_of(" \t");
    const auto lastc = piece.find_last_not_of(" \t");
    piece = first == std::string::npos ? std::string() : piece.substr(first, lastc - first + 1);
    if (piece.empty() || piece.find_first_not_of("0123456") != std::string::npos) {
      bad = true;
      break;
    }
    int32_t value = 0;
    for (char c : piece) {
      value = value * 10 + (c - '0');
      // Stopping at once also keeps a long run of digits from overflowing: "10" ends as 10 and is
      // refused, "06" gives 6.
      if (value > 6) break;  // leading zeros aside, more digits only grow it
    }
    if (value > 6) {
      bad = true;
      break;
    }
    days.push_back(value);
    if (last) break;
    start = comma + 1;
  }
  if (!bad && !days.empty()) {
    result.kind = 1;
    result.days = std::move(days);
    return result;
  }

  // One calendar date.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    const std::string y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (allDigits(y) && allDigits(m) && allDigits(d)) {
      const int year = std::stoi(y), month = std::stoi(m), day = std::stoi(d);
      if (year >= 1601 && year <= 30827 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        result.kind = 2;
        result.date.year = static_cast<std::uint16_t>(year);
        result.date.month = static_cast<std::uint16_t>(month);
        result.date.day = static_cast<std::uint16_t>(day);
        return result;
      }
    }
  }
  return PermittedDays{};
}

namespace {

bool contains(const ScreenRect& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Zero inside the rectangle, else measured to the nearest pixel that belongs to it: with right =
// 1920 the last one is 1919, so x = 1925 is 6 away. The 64-bit type is there for the squares; no
// root is needed because distances are only compared.
int64_t distanceSquared(const ScreenRect& r, int32_t x, int32_t y) {
  const int64_t dx =
      x < r.left ? int64_t{r.left} - x : (x >= r.right ? int64_t{x} - (r.right - 1) : 0);
  const int64_t dy =
      y < r.top ? int64_t{r.top} - y : (y >= r.bottom ? int64_t{y} - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

bool placeWindowOnMonitor(const std::vector<MonitorArea>& monitors, int32_t windowMonitor,
                          int32_t x, int32_t y, int32_t w, int32_t h, int32_t index,
                          WindowPlacement& placement) {
  if (w < 0 || h < 0 || monitors.empty()) return false;
  const auto count = static_cast<int32_t>(monitors.size());

  // A valid index decides alone. Without one, a negative coordinate means centring, so the
  // position says nothing about the monitor and the window's present one is used.
  const MonitorArea* chosen = nullptr;
  if (index >= 0 && index < count) {
    chosen = &monitors[static_cast<std::size_t>(index)];
  } else if (x < 0 || y < 0) {
    const bool onOne = windowMonitor >= 0 && windowMonitor < count;
    chosen = &monitors[onOne ? static_cast<std::size_t>(windowMonitor) : 0];
  } else {
    // The monitor that holds the point, else the nearest one.
    int64_t best = std::numeric_limits<int64_t>::max();
    for (const MonitorArea& m : monitors) {
      if (contains(m.bounds, x, y)) {
        chosen = &m;
        break;
      }
      const int64_t d = distanceSquared(m.bounds, x, y);
      // Strictly less, so the earlier monitor wins when two are equally near.
      if (d < best) {
        best = d;
        chosen = &m;
      }
    }
  }
  const ScreenRect& area = chosen->workArea;

  if (x < 0 || y < 0) {
    // Only the negative coordinate is replaced. In a work area of 0..1920 a width of 800 gives x =
    // 560; a window wider than the area hangs over equally on both sides.
    if (x < 0) x = area.left + (area.right - area.left - w) / 2;
    if (y < 0) y = area.top + (area.bottom - area.top - h) / 2;
  } else if (index >= 0) {
    // Coordinates are those of the whole desktop, not relative to the monitor. With a work area of
    // 0..1920 and a width of 800, x = 2000 becomes 1120, while x = 1900 stays because part of the
    // window still shows.
    if (x + w <= area.left) {
      x = area.left;
    } else if (x >= area.right) {
      x = area.right - w;
    }
    if (y + h <= area.top) {
      y = area.top;
    } else if (y >= area.bottom) {
      y = area.bottom - h;
    }
  }
  placement = WindowPlacement{x, y, w, h};
  return true;
}

int32_t monitorOfRect(const std::vector<MonitorArea>& monitors, const ScreenRect& window) {
  int32_t best = -1;
  int64_t bestArea = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const ScreenRect& m = monitors[i].bounds;
    const int64_t w = int64_t{std::min(m.right, window.right)} - std::max(m.left, window.left);
    const int64_t h = int64_t{std::min(m.bottom, window.bottom)} - std::max(m.top, window.top);
    // Both sides are tested separately, since two negative overlaps would multiply to a positive
    // area. A window at 1800..2200 over monitors 0..1920 and 1920..3840 shares 120 and 280
    // columns, so the second wins; a tie keeps the lower index.
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = static_cast<int32_t>(i);
    }
  }
  // A window with a real area whose corner lies on a monitor has already overlapped it, so this
  // pass matters only for empty rectangles.
  if (best < 0) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (contains(monitors[i].bounds, window.left, window.top)) return static_cast<int32_t>(i);
    }
  }
  return best;
}

}  // namespace qoks
