#pragma once
// Text, code-page and time helpers. Texts inside the programs are narrow code page 1251
// (CP1251); documents on disk are UTF-8; "wide" text is std::wstring (one code point per
// element). All functions are stateless, reentrant and never log.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace qoks {

// ---- text ----

// Without leading and trailing characters of " \t\n\r\f\v".
std::string trimText(const std::string& text);
// Without the characters '*', '[', ']' and '|'.
std::string sanitizeFileName(std::string text);
// Every byte but the unreserved ones (letters, digits, "-._~") as "%XX" (upper-case hex): a
// value that can stand in an address's path or query without changing its structure.
std::string percentEncode(const std::string& text);
// The control bytes (below 0x20, and 0x7F) as "\xHH" (upper-case hex), every other byte as it
// stands: a value that keeps a line of text one line.
std::string escapeControlBytes(const std::string& text);
// Fit to stand between the quotes of a JSON string: \b \t \n \f \r \" \\ escaped, other bytes
// up to 0x1F as \u00xx (lower-case hex), bytes 0x80 and above unchanged.
std::string escapeJson(const std::string& text);
// Resolves \" \\ \b \f \n \r \t. A \u sequence (six characters) is copied as it stands, as is
// a backslash before any other character or at the end.
std::string unescapeJsonString(const std::string& text);
// 5 significant digits in the default notation of a stream ("0.3", "0.12346", "1.2346e+06"),
// always with the classic locale.
std::string floatToText(float value);

// ---- code pages ----
// All conversions stop at the first zero character of their input and never fail:
// characters that CP1251 lacks become '?', invalid UTF-8 becomes U+FFFD (then '?' in CP1251).
// The CP1251 byte 0x98 (unassigned) maps to U+0098 so that all 256 bytes round-trip.

std::wstring cp1251ToWide(const std::string& text);
std::wstring cp1251ToWideCopy(std::string text);
std::string wideToCp1251(const std::wstring& text);
std::string utf8ToCp1251(const std::string& text);
std::string cp1251ToUtf8(const std::string& text);

// A text for people (a log line, a console line) in UTF-8, whichever of the two encodings a
// program holds it in: kept as it stands when it is well-formed UTF-8, else read as CP1251.
// CP1251 Cyrillic is never well-formed UTF-8 (its letters are lead bytes that would need
// continuation bytes, and letters follow letters), so both kinds of text come out right.
std::string textAsUtf8(const std::string& text);

// A path held as CP1251 text, as the file system wants it (UTF-8).
std::filesystem::path nativePath(const std::string& cp1251Path);

// ---- date and time ----

// The date-time record: eight 16-bit fields in this order.
struct DateTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;      // 1..12
  std::uint16_t dayOfWeek = 0;  // 0 where these helpers fill a record
  std::uint16_t day = 0;        // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;  // 0 where these helpers fill a record
  bool operator==(const DateTime&) const = default;
};

// form 0: "YYYY-MM-DD hh:mm:ss"; 1: "YYYY-MM-DD"; 2: "hh:mm:ss"; any other: date and time
// with nothing between them.
std::string dateToText(const DateTime& time, int form);
// Reads year, month, day, hour, minute, second at the fixed places 0-3, 5-6, 8-9, 11-12, 14-15,
// 17-18 of a text of at least 19 characters. False (record untouched) for a shorter text;
// false when a piece does not begin with a number (the fields read before it stay written).
bool parseTimeText(const std::string& text, DateTime& time);
// The record as a std::tm with an unknown daylight-saving flag (tm_isdst -1, so that a
// conversion decides), and back (day of week and milliseconds 0).
std::tm tmOfDateTime(const DateTime& time);
DateTime dateTimeOfTm(const std::tm& time);
// Seconds from `first` to `second` as local times; NaN when either cannot be converted.
double secondsBetween(const DateTime& first, const DateTime& second);
// The current local time (milliseconds and day of week filled).
DateTime localNow();

// ---- program folder ----

// Folder of the running executable, and its file name (wide text).
std::wstring getProgramDir();
std::wstring getProgramFileName();

// ---- permitted days of access rules ----

struct PermittedDays {
  int32_t kind = 0;           // 0 every day, 1 listed weekdays, 2 one calendar date
  std::vector<int32_t> days;  // kind 1: 0 Monday .. 6 Sunday, in the order given
  DateTime date;              // kind 2: year, month, day
};

// "all_days", a list of weekdays "0,2, 4" or a date "YYYY-MM-DD"; anything unreadable gives
// kind 0. Never throws.
PermittedDays parseWeekDays(const std::string& text);

// ---- window placement ----

struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct MonitorArea {
  ScreenRect bounds;    // the whole monitor
  ScreenRect workArea;  // without task bars and panels
};

struct WindowPlacement {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// Where a window of width w and height h asked for at (x, y) on monitor `index` goes.
// `monitors` is in enumeration order (the first one is the primary); `windowMonitor` is the
// index of the monitor the window is on now (-1: none, the primary is used). A negative x or y
// is centred on the chosen work area; with a valid index a window lying wholly outside the
// work area is pulled in. False when w or h is negative or there is no monitor.
bool placeWindowOnMonitor(const std::vector<MonitorArea>& monitors, int32_t windowMonitor,
                          int32_t x, int32_t y, int32_t w, int32_t h, int32_t index,
                          WindowPlacement& placement);

// The index of the monitor whose bounds hold the largest part of `window`; -1 when it lies on
// none (a window of zero size counts as lying on the monitor that holds its corner).
int32_t monitorOfRect(const std::vector<MonitorArea>& monitors, const ScreenRect& window);

}  // namespace qoks
