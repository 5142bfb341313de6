/*
 * Pins the table of interface texts and the about box, so that a change to either has to be made
 * here as well. The table is checked in three ways: which numbers exist, the exact wording of
 * chosen entries, and a hash over the whole. The about box is run through a headless host whose
 * script reads its controls and clicks them.
 */
#include "manager/ui_texts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "manager/about_box.h"
#include "manager/templates.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

TEST(UiTexts, TheTableHoldsExactlyTheNumberedTexts) {
  // 31 numbers of 0..189 are unused, which leaves 190 - 31 = 159 texts, the value of kUiTextCount.
  const std::vector<int> gaps = {3,   4,   83,  95,  96,  97,  105, 106, 107, 108, 109,
                                 110, 111, 112, 113, 114, 115, 128, 129, 131, 132, 133,
                                 134, 135, 136, 137, 138, 139, 140, 141, 142};
  int count = 0;
  // Starts at -1 and ends at 190 to include one number beyond each end of the table.
  for (int n = -1; n <= kUiTextLast + 1; ++n) {
    const bool gap =
        n < 0 || n > kUiTextLast || std::find(gaps.begin(), gaps.end(), n) != gaps.end();
    EXPECT_EQ(hasUiText(n), !gap) << n;
    EXPECT_EQ(uiText(n).empty(), gap) << n;
    if (!gap) ++count;
  }
  EXPECT_EQ(count, kUiTextCount);
}

TEST(UiTexts, SpellingIsKeptCharacterForCharacter) {
  struct Case {
    int number;
    const char* text;
  };
  // The wording is compared as it stands, with its unusual spellings, leading and trailing spaces
  // and line breaks. The spaces matter where a text is joined to a value, as the version is in the
  // about box test.
  const Case cases[] = {
      {0, "Loskett Распознавание автомобильных номеров"},
      {20, "Планированно:"},
      {50, "Ошибка изменения парметров распознавания видеопотока!"},
      {44,
       "Минимальная или максимальная площадь номера вне интерваоа (0 - 1) или максимальная "
       "площадь меньше минимальной!"},
      {73, "Подвердите, что вы хотите выйти, не сохранив список "},
      {53, "Неправильно задано время таймаута для сигнала \"Закрытие\" [0 - 100000]!"},
      {93, " кадров/сек"},
      {116, "Запущено всё!"},
      {127, "Версия программы: "},
      {144,
       "ОСТОРОЖНО! \nДля работы на центральном процессоре с малым количеством ядер количество "
       "объектов больше 1 не приведет к увеличению производительности, а может даже снизить "
       "ее! Меняйте этот параметр с оторожностью! Разблокировать?"},
      {175, " - процесс завершился спустя менее 5 секунд после старта"},
      {176, " - процесс завершился спустя менее 5 секунд после старта с ошибкой: "},
      {177, "Не удалось сохранить список "},
      {180, "Отчет не сформирован: "},
      {178, "Имя списка не может содержать кавычки (\") и обратную косую черту (\\)!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uiTextUtf8(c.number), c.text) << c.number;
    EXPECT_EQ(uiText(c.number), utf8ToCp1251(c.text)) << c.number;  // held as code page 1251
  }
}

TEST(UiTexts, WholeTableIsPinned) {
  // FNV-1a over every number and its code page 1251 bytes: any edit of any text shows here.
  std::uint64_t hash = 1469598103934665603ull;
  // The exclusive or comes before the multiplication, and the product wraps at 64 bits, which is
  // well defined for unsigned numbers. The order of the bytes affects the result.
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  std::size_t bytes = 0;
  for (int n = 0; n <= kUiTextLast; ++n) {
    if (!hasUiText(n)) continue;
    // With the number in the hash, moving a text to another number shows even if the bytes stay in
    // the same order. The highest number, 189, fits in one byte.
    mix(static_cast<unsigned char>(n));
    for (const char c : uiText(n)) mix(static_cast<unsigned char>(c));
    bytes += uiText(n).size();
  }
  // Checked beside the hash, this tells a change of length from a change of wording. In code page
  // 1251 a character is one byte, so it is also the count of characters.
  EXPECT_EQ(bytes, 7237u);
  EXPECT_EQ(hash, 9627003976501229174ull);
}

TEST(AboutBox, ShowsVersionNoticeAndGreenTitle) {
  ui::HeadlessHost host;
  ui::Ui ui(host);
  std::vector<std::string> opened;
  // The opener only records its target, so the click on the web page control starts no browser.
  AboutBox box{"1.2.3.4", [&](const std::string& target) {
                 opened.push_back(target);
                 return true;
               }};
  std::string version;
  std::string notice;
  std::int64_t titleColour = 0;
  std::int64_t otherColour = 0;
  host.onModal(kAboutDialog, [&](ui::Dialog& d) {
    EXPECT_EQ(d.title(), "О программе Loskett");
    version = d.text(kAboutVersion);
    notice = d.text(kAboutNotice);
    titleColour = d.send({ui::DialogMessage::colour, 0, kAboutTitle, 0});
    // A control without a colour of its own is answered with 0.
    otherColour = d.send({ui::DialogMessage::colour, 0, kAboutVersion, 0});
    d.click(kAboutWebPage);
    // Opening the web page must leave the box on the screen; only OK or cancel ends it.
    EXPECT_FALSE(d.ended());
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runAboutBox(ui, box), ui::kIdOk);
  EXPECT_EQ(version, "Версия программы: 1.2.3.4");
  EXPECT_EQ(notice, aboutNotice());
  EXPECT_GT(utf8ToCp1251(notice).size(), 700u);
  EXPECT_EQ(titleColour, ui::colourAnswer(0, 128, 0));
  EXPECT_EQ(otherColour, 0);
  EXPECT_EQ(opened, std::vector<std::string>{kProductWebAddress});

  host.onModal(kAboutDialog, [](ui::Dialog& d) { d.click(ui::kIdCancel); });  // Escape
  EXPECT_EQ(runAboutBox(ui, box), ui::kIdCancel);
  EXPECT_EQ(host.unfinishedDialogs(), 0);
}

TEST(AboutBox, TemplateHasTheFixedSizeAndControls) {
  const auto& t = aboutTemplate();
  EXPECT_EQ(t.widthDU, 315);
  EXPECT_EQ(t.heightDU, 242);
  // The braces turn the template's constants into int, so the list has a single element type.
  for (const int id :
       {int{kAboutTitle}, int{kAboutVersion}, int{kAboutWebPage}, int{kAboutNotice}, ui::kIdOk}) {
    EXPECT_NE(t.control(id), nullptr) << id;
  }
  EXPECT_EQ(t.control(kAboutTitle)->caption,
            "Loskett -  Программа для распознавания автомобильных номеров");
}

}  // namespace
}  // namespace qoks::manager
