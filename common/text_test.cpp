#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace qoks {
namespace {

TEST(TextHelpers, TrimSanitizeAndFloat) {
  EXPECT_EQ(trimText("  \t\r\n "), "");
  EXPECT_EQ(trimText(""), "");
  EXPECT_EQ(trimText("\v a b \f"), "a b");
  EXPECT_EQ(sanitizeFileName("A[1]*|"), "A1");
  EXPECT_EQ(sanitizeFileName("#A1 x"), "#A1 x");
  EXPECT_EQ(floatToText(0.3f), "0.3");
  EXPECT_EQ(floatToText(0.123456f), "0.12346");
  EXPECT_EQ(floatToText(1234567.0f), "1.2346e+06");
  EXPECT_EQ(floatToText(25.0f), "25");
}

TEST(TextHelpers, EscapeJson) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x1b", "\\u001b"},        {"\x01\x1f", "\\u0001\\u001f"}, {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"a\"b\\c", "a\\\"b\\\\c"}, {"\xC0\xFF/", "\xC0\xFF/"},  // CP1251 letters and '/' unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(escapeJson(c.in), c.out) << c.in;
}

TEST(TextHelpers, PercentEncodeAndEscapeControlBytes) {
  const struct {
    std::string in, percent, escaped;
  } cases[] = {
      {"A123BC77", "A123BC77", "A123BC77"},
      {"a-b.c_d~", "a-b.c_d~", "a-b.c_d~"},
      // Separators of a query and of an address never pass as they are.
      {"A&b=1#c?d/e", "A%26b%3D1%23c%3Fd%2Fe", "A&b=1#c?d/e"},
      {"A B+%", "A%20B%2B%25", "A B+%"},
      // CP1251 letters are bytes like any other.
      {"\xC0\xFF", "%C0%FF", "\xC0\xFF"},
      {"A1\r\n12:00 B2", "A1%0D%0A12%3A00%20B2", "A1\\x0D\\x0A12:00 B2"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F", "\\x00\\x1F\\x7F"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in), c.percent) << c.in;
    EXPECT_EQ(escapeControlBytes(c.in), c.escaped) << c.in;
  }
}

TEST(TextHelpers, UnescapeJsonString) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\\u0041", "\\u0041"},  // not decoded
      {"\\/", "\\/"},         {"end\\", "end\\"}, {"\\\"\\\\\\b\\f\\n\\r\\t", "\"\\\b\f\n\r\t"},
      {"\\x\\n", "\\x\n"},    {"\\u12", "\\u12"},  // a short sequence at the end is copied as it is
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeJsonString(c.in), c.out) << c.in;
  // escapeJson and unescapeJsonString agree on everything but \u sequences.
  const std::string text = "path\\to \"x\"\n\ttab";
  EXPECT_EQ(unescapeJsonString(escapeJson(text)), text);
}

TEST(CodePage, AllBytesRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(wideToCp1251(cp1251ToWide(all)), all);
  EXPECT_EQ(utf8ToCp1251(cp1251ToUtf8(all)), all);
  EXPECT_EQ(cp1251ToWide("\x98")[0], L'\u0098');
}

TEST(CodePage, KnownLettersAndReplacement) {
  // "А123ХУ77" in CP1251 and UTF-8.
  const std::string cp =
      "\xC0"
      "123\xD5\xD3"
      "77";
  const std::string utf8 =
      "\xD0\x90"
      "123\xD0\xA5\xD0\xA3"
      "77";
  EXPECT_EQ(cp1251ToUtf8(cp), utf8);
  EXPECT_EQ(utf8ToCp1251(utf8), cp);
  EXPECT_EQ(cp1251ToWide("\xA8\xB9\x88"), L"\u0401\u2116\u20AC");
  // Characters CP1251 lacks, and invalid UTF-8, become '?'.
  EXPECT_EQ(wideToCp1251(L"a\u4E2Db\U0001F600"), "a?b?");
  EXPECT_EQ(utf8ToCp1251("\xE4\xB8\xAD"), "?");
  EXPECT_EQ(utf8ToCp1251("a\xFF"
                         "b\xC0\xAF"
                         "c\xED\xA0\x80"),
            "a?b??c?");
  EXPECT_EQ(utf8ToCp1251("x\xD0"), "x?");  // truncated sequence at the end
}

TEST(CodePage, TextForPeopleAsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"Камера 1", "Камера 1"},                                // UTF-8 stays
      {"\xCA\xE0\xEC\xE5\xF0\xE0 1", "Камера 1"},              // CP1251 is converted
      {"\xD1\xF2\xEE\xEF", "Стоп"},                            // letters after letters
      {"\xFF", "я"},                                           // one letter at the end
      {"\xE9\xF6\xF3 \xC0", "йцу А"},                          // a lone capital
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                        // U+FFFD written in UTF-8
      {"\xC0\x80", "А\xD0\x82"},                               // overlong form: CP1251 ("АЂ")
      {std::string("a\0\xFF", 3), std::string("a\0\xFF", 3)},  // stops reading at zero
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(textAsUtf8(in), out) << in;
}

TEST(CodePage, StopsAtFirstZero) {
  const std::string withZero("ab\0cd", 5);
  EXPECT_EQ(cp1251ToUtf8(withZero), "ab");
  EXPECT_EQ(utf8ToCp1251(withZero), "ab");
  EXPECT_EQ(cp1251ToWide(withZero), L"ab");
  EXPECT_EQ(cp1251ToWideCopy(withZero), L"ab");
  EXPECT_EQ(wideToCp1251(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(DateTimeText, FormsAndParsing) {
  const DateTime t{2024, 1, 0, 2, 9, 5, 7, 0};
  EXPECT_EQ(dateToText(t, 0), "2024-01-02 09:05:07");
  EXPECT_EQ(dateToText(t, 1), "2024-01-02");
  EXPECT_EQ(dateToText(t, 2), "09:05:07");
  EXPECT_EQ(dateToText(t, 9), "2024-01-0209:05:07");

  DateTime parsed{1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(parseTimeText("2024-01-02 09:05:0", parsed));  // 18 characters
  EXPECT_EQ(parsed, (DateTime{1, 1, 1, 1, 1, 1, 1, 1}));
  ASSERT_TRUE(parseTimeText("2024-01-02T09:05:07", parsed));
  EXPECT_EQ(parsed, t);
  ASSERT_TRUE(parseTimeText("2024/ 1/ 2 09:05:07.123", parsed));
  EXPECT_EQ(parsed, t);

  DateTime partial{};
  EXPECT_FALSE(parseTimeText("2024-01-xx 09:05:07", partial));
  EXPECT_EQ(partial.year, 2024);
  EXPECT_EQ(partial.month, 1);
  EXPECT_EQ(partial.day, 0);
}

TEST(DateTimeText, SecondsBetween) {
  const DateTime a{2024, 1, 0, 2, 9, 5, 7, 0};
  const DateTime b{2024, 1, 0, 3, 9, 5, 8, 0};
  EXPECT_DOUBLE_EQ(secondsBetween(a, b), 86401.0);
  EXPECT_DOUBLE_EQ(secondsBetween(b, a), -86401.0);
  const DateTime now = localNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
}

TEST(PermittedDaysText, Table) {
  const struct {
    std::string text;
    int kind;
    std::vector<int32_t> days;
  } cases[] = {
      {"all_days", 0, {}},   {"0,2, 4", 1, {0, 2, 4}},
      {"1,2,", 1, {1, 2}},   {"\t6 ,6", 1, {6, 6}},
      {"006", 1, {6}},       {"7", 0, {}},
      {"1,x", 0, {}},        {"1;2", 0, {}},
      {",1", 0, {}},         {"1,,2", 0, {}},
      {"", 0, {}},           {"66666666666", 0, {}},
      {"2024-13-01", 0, {}}, {"1600-01-01", 0, {}},
      {"2024-1-011", 0, {}},
  };
  for (const auto& c : cases) {
    const PermittedDays p = parseWeekDays(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.days, c.days) << c.text;
  }
  const PermittedDays date = parseWeekDays("2024-02-31");
  EXPECT_EQ(date.kind, 2);
  EXPECT_EQ(date.date, (DateTime{2024, 2, 0, 31, 0, 0, 0, 0}));
  EXPECT_TRUE(date.days.empty());
}

TEST(ProgramDir, NamesThisTestProgram) {
  const std::wstring dir = getProgramDir();
  const std::wstring file = getProgramFileName();
  EXPECT_EQ(file, L"common_tests");
  EXPECT_FALSE(dir.empty());
  EXPECT_EQ(dir.find(L'/'), 0u);
  EXPECT_EQ(nativePath("\xC0/x").string(), "\xD0\x90/x");
}

TEST(WindowPlacement, Geometry) {
  // Two monitors side by side; the first has a task bar at the bottom.
  const std::vector<MonitorArea> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}},
  };
  WindowPlacement p;
  EXPECT_FALSE(placeWindowOnMonitor(monitors, 0, 10, 10, -1, 100, 0, p));
  EXPECT_FALSE(placeWindowOnMonitor({}, 0, 10, 10, 100, 100, 0, p));

  const struct {
    int32_t windowMonitor, x, y, w, h, index;
    WindowPlacement expected;
  } cases[] = {
      // x = -1 centres horizontally on the chosen work area and keeps y.
      {0, -1, 50, 640, 480, 1, {1920 + (1280 - 640) / 2, 50, 640, 480}},
      {0, 30, -5, 640, 480, 0, {30, (1040 - 480) / 2, 640, 480}},
      // Negative index and negative x: the window's own monitor (primary when on none).
      {1, -1, -1, 280, 24, -1, {1920 + 500, 500, 280, 24}},
      {-1, -1, 10, 320, 10, -1, {800, 10, 320, 10}},
      // Wholly outside the chosen work area: pulled in.
      {0, 5000, 2000, 640, 480, 0, {1920 - 640, 1040 - 480, 640, 480}},
      {0, -0, 0, 100, 100, 1, {1920, 0, 100, 100}},
      // Overlapping the work area: left alone.
      {0, 1900, 1000, 640, 480, 0, {1900, 1000, 640, 480}},
      // Index beyond the monitors: the nearest monitor to (x, y), pulled in.
      {0, 4000, 100, 300, 200, 7, {3200 - 300, 100, 300, 200}},
      // Negative index, non-negative position: unchanged.
      {0, 5000, 5000, 300, 200, -1, {5000, 5000, 300, 200}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(placeWindowOnMonitor(monitors, c.windowMonitor, c.x, c.y, c.w, c.h, c.index, p));
    EXPECT_EQ(p, c.expected) << c.x << "," << c.y << " index " << c.index;
  }
}

TEST(WindowPlacement, MonitorOfWindow) {
  const std::vector<MonitorArea> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}},
  };
  const struct {
    ScreenRect window;
    int32_t expected;
  } cases[] = {
      {{100, 100, 500, 400}, 0},   {{1800, 100, 2100, 400}, 1},  // more of it on the second monitor
      {{1700, 100, 2000, 400}, 0}, {{5000, 100, 5300, 400}, -1},  // on none
      {{2000, 50, 2000, 50}, 1},  // empty: the monitor holding its corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitorOfRect(monitors, c.window), c.expected) << c.window.left;
  }
  EXPECT_EQ(monitorOfRect({}, {0, 0, 10, 10}), -1);
}

}  // namespace
}  // namespace qoks
