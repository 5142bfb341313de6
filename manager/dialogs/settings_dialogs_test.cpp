// Dialogs 136, 140, 122, 142, 153 and 155 through the headless host: fill, accept, the
// working records, the order of the checks and every message.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/dialogs/control_service_dialog.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/global_settings_dialog.h"
#include "manager/dialogs/messenger_channel_dialog.h"
#include "manager/dialogs/messenger_service_dialog.h"
#include "manager/dialogs/recognition_settings_dialog.h"
#include "manager/dialogs/restart_control_dialog.h"
#include "manager/ui/folder_browser.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using ui::Dialog;
using ui::MessageBoxStyle;

// Captions of the message boxes: the first goes with errors, the second with the yes/no warnings.
const std::string kCaptionMessage = "Сообщение";
const std::string kCaptionCaution = "Осторожно!";

// Base of the dialog tests. A test registers a script with onModal, then runs the dialog; the
// script plays the operator, and message boxes are recorded by the host instead of being shown.
class DialogTest : public ::testing::Test {
 protected:
  // The one box shown since the last call, checked and forgotten.
  void expectBox(const std::string& text, const std::string& caption, MessageBoxStyle style,
                 int owner) {
    // A failed ASSERT leaves this helper but not the test, and the recorded boxes are then not
    // cleared, so later box checks may fail as a consequence.
    ASSERT_EQ(host_.shownBoxes().size(), 1u) << text;
    const auto& box = host_.shownBoxes()[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.style, style);
    // The owner is compared by template id, which proves that the box belongs to the dialog under
    // test and not to another one.
    EXPECT_EQ(box.ownerTemplate, owner);
    host_.clearShownBoxes();
  }
  void expectError(const std::string& text, int owner) {
    expectBox(text, kCaptionMessage, MessageBoxStyle::errorOk, owner);
  }
  // Prints the text of the first unexpected box, then clears the list so that one failure does not
  // spill into the next check.
  void expectNoBox() {
    EXPECT_TRUE(host_.shownBoxes().empty())
        << (host_.shownBoxes().empty() ? "" : host_.shownBoxes()[0].text);
    host_.clearShownBoxes();
  }

  // The host must stay declared before ui_, because members are built in declaration order and ui_
  // is constructed from it.
  ui::HeadlessHost host_;
  ui::Ui ui_{host_};
};

// ---------------------------------------------------------------------------------------------
// Dialog 136

class GlobalSettingsTest : public DialogTest {
 protected:
  // Creates real folders, because OK in this dialog checks that the journal folders exist.
  // "chosen" is not used by the configuration at first; the folder browser tests pick it.
  void SetUp() override {
    root_ = qoks::testing::testScratchDir();
    for (const char* sub : {"system", "recog", "reports", "video", "chosen"})
      fs::create_directories(root_ / sub);
    // The configuration holds its texts in cp1251 while the dialog boxes work in UTF-8, so the
    // expected and stored values are converted here and in the checks below.
    working_.systemLogPath = utf8ToCp1251((root_ / "system").string());
    working_.recogLogPath = utf8ToCp1251((root_ / "recog").string());
    working_.reportsPath = utf8ToCp1251((root_ / "reports").string());
    working_.videoPath = utf8ToCp1251((root_ / "video").string());
    // Fields the dialog does not show.
    working_.dataTimeFormat = "d.m.Y";
    working_.xWindow = 10;
    working_.yWindow = 20;
    working_.wWindow = 800;
    working_.hWindow = 600;
    working_.display = 1;
    working_.videoStreams = {"qz_stream0.json"};
    working_.autoRunStreams = {true};
    working_.startStatus = true;
    working_.globalRestart = true;
  }

  fs::path root_;
  MainConfig working_;
};

// Compares the whole record after OK, so a hidden field that the dialog loses shows up as well as
// a wrong visible one.
TEST_F(GlobalSettingsTest, OkTakesTheShownFieldsAndKeepsEveryOther) {
  // 9 and -3 lie outside their lists. The dialog shows the nearest end, 5 and 0, and OK stores
  // what is shown, which is why systemLevel is expected to become 5 without being touched.
  working_.systemLevel = 9;
  working_.sizeImage = -3;
  working_.divideLogRecog = 1;
  // Registered before the run: the dialog call below returns only after this script has ended the
  // dialog.
  host_.onModal(kGlobalSettingsDialog, [](Dialog& d) {
    EXPECT_EQ(d.selection(kSystemLevelList), 5);  // "Critical"
    EXPECT_EQ(d.items(kSystemLevelList)[5], "Critical");
    EXPECT_EQ(d.selection(kSizeImageList), 0);  // "Полное"
    EXPECT_EQ(d.items(kSizeImageList),
              (std::vector<std::string>{"Полное", "1/2", "1/4", "1/8", "1/16"}));
    EXPECT_EQ(d.items(kDivideLogList), (std::vector<std::string>{"Каждый день", "Каждый час"}));
    EXPECT_EQ(d.selection(kDivideLogList), 1);
    EXPECT_EQ(d.text(kVideoChunkBox), "300");
    d.setText(kRecogFormatBox, "{plate} номер");
    d.choose(kSizeImageList, 3);
    d.click(kSaveImageBox);
    d.click(kAutoRunBox);
    d.click(ui::kIdOk);
  });
  // Copied before the run, so the lines after it list exactly the fields that OK is meant to
  // change.
  MainConfig expected = working_;
  ASSERT_EQ(runGlobalSettingsDialog(ui_, working_), ui::kIdOk);
  expectNoBox();
  expected.systemLevel = 5;
  expected.sizeImage = 3;
  expected.recogFormat = utf8ToCp1251("{plate} номер");
  expected.saveImage = true;
  expected.autoRunManager = true;
  EXPECT_EQ(working_, expected);
}

// Covers how number boxes are read: a leading space or sign is accepted and trailing letters are
// dropped, so "12abc" gives 12. No digits, or a number too large for 32 bits such as 99999999999,
// gives the field's default.
TEST_F(GlobalSettingsTest, NumberBoxesAndListsWithoutAValueGiveTheirDefaults) {
  struct Case {
    const char* timeLife;
    const char* chunk;
    const char* maxSize;
    int32_t expectedTimeLife;
    int32_t expectedChunk;
    int32_t expectedMaxSize;
  };
  const Case cases[] = {
      {"", "abc", "x", 0, 300, 100},
      {"-5", " 60", "12abc", -5, 60, 12},
      {"7", "99999999999", "+8", 7, 300, 8},
  };
  for (const Case& c : cases) {
    // Set again on each pass, because the OK of the pass before stored 3.
    working_.systemLevel = -4;
    host_.onModal(kGlobalSettingsDialog, [&c](Dialog& d) {
      EXPECT_EQ(d.selection(kSystemLevelList), 0);  // "Trace"
      d.setText(kTimeLifeBox, c.timeLife);
      d.setText(kVideoChunkBox, c.chunk);
      d.setText(kMaxVideoSizeBox, c.maxSize);
      d.select(kSystemLevelList, -1);  // no selection
      d.click(ui::kIdOk);
    });
    ASSERT_EQ(runGlobalSettingsDialog(ui_, working_), ui::kIdOk);
    EXPECT_EQ(working_.timeLife, c.expectedTimeLife) << c.timeLife;
    EXPECT_EQ(working_.videoChunk, c.expectedChunk) << c.chunk;
    EXPECT_EQ(working_.maxSizeVideoDirectoryMb, c.expectedMaxSize) << c.maxSize;
    // The script removed the selection, and a list without one reads as 3 here, not as the 0 that
    // was shown at the start.
    EXPECT_EQ(working_.systemLevel, 3);
  }
}

// Both journal folders are wrong at first, so the message tells which is checked first. With the
// recognition folder corrected, the system journal's error appears.
TEST_F(GlobalSettingsTest, TheRecognitionJournalFolderIsCheckedFirst) {
  const std::string missing = (root_ / "missing").string();
  const MainConfig before = working_;
  host_.onModal(kGlobalSettingsDialog, [&](Dialog& d) {
    d.setText(kRecogLogPathBox, missing);
    d.setText(kSystemLogPathBox, missing);
    d.click(ui::kIdOk);
    // Checked inside the script: the click returns after the message box was answered, so the box
    // is already recorded while the dialog is still open.
    expectError("Несуществующая директория для журнала распознавания!", kGlobalSettingsDialog);
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(d.text(kRecogLogPathBox), missing);  // the input stays
    d.setText(kRecogLogPathBox, (root_ / "recog").string());
    d.click(ui::kIdOk);
    expectError("Несуществующая директория для системного журнала!", kGlobalSettingsDialog);
    // A file is no folder either.
    qoks::testing::writeFileBytes(root_ / "file", "x");
    d.setText(kSystemLogPathBox, (root_ / "file").string());
    d.click(ui::kIdOk);
    expectError("Несуществующая директория для системного журнала!", kGlobalSettingsDialog);
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(runGlobalSettingsDialog(ui_, working_), ui::kIdCancel);
  EXPECT_EQ(working_, before);
}

// A picked folder lands in the text box alone; the record takes it with OK. The first half cancels
// after picking, the second half accepts.
TEST_F(GlobalSettingsTest, PickedFoldersReachTheDocumentOnlyThroughOk) {
  const std::string chosen = (root_ / "chosen").string();
  const MainConfig before = working_;
  // Chosen with "...", then "Отмена": the working document keeps the old folder.
  host_.onModal(kGlobalSettingsDialog, [&](Dialog& d) {
    d.click(kPickVideoPath);
    EXPECT_EQ(d.text(kVideoPathBox), chosen);
    d.click(kPickReportsPath);  // the browser is cancelled: the box keeps its folder
    EXPECT_EQ(d.text(kReportsPathBox), (root_ / "reports").string());
    d.click(ui::kIdCancel);
  });
  // Scripts for the same dialog are used in the order they are registered: this one serves the
  // video folder, the next one the reports folder.
  host_.onModal(ui::kFolderBrowserDialog, [&](Dialog& d) {
    EXPECT_EQ(d.text(ui::kFolderPath), (root_ / "video").string());  // starts at the box's
    d.setText(ui::kFolderPath, chosen);
    d.click(ui::kIdOk);
  });
  host_.onModal(ui::kFolderBrowserDialog, [](Dialog& d) { d.click(ui::kIdCancel); });
  EXPECT_EQ(runGlobalSettingsDialog(ui_, working_), ui::kIdCancel);
  EXPECT_EQ(working_, before);

  // The recognition journal is picked this time, and the record is expected to hold the cp1251
  // form of the chosen path.
  host_.onModal(kGlobalSettingsDialog, [](Dialog& d) {
    d.click(kPickRecogLogPath);
    d.click(ui::kIdOk);
  });
  host_.onModal(ui::kFolderBrowserDialog, [&](Dialog& d) {
    d.setText(ui::kFolderPath, chosen);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runGlobalSettingsDialog(ui_, working_), ui::kIdOk);
  EXPECT_EQ(working_.recogLogPath, utf8ToCp1251(chosen));
}

// ---------------------------------------------------------------------------------------------
// Dialog 140

TEST_F(DialogTest, RestartControlSwitch) {
  MainConfig working;
  working.videoChunk = 77;
  host_.onModal(kRestartControlDialog, [](Dialog& d) {
    EXPECT_FALSE(d.isChecked(kRestartControlBox));
    d.click(kRestartControlBox);
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(runRestartControlDialog(ui_, working), ui::kIdCancel);
  EXPECT_FALSE(working.globalRestart);
  // The box starts unchecked again, because the cancelled run changed nothing, so one click turns
  // it on.
  host_.onModal(kRestartControlDialog, [](Dialog& d) {
    d.click(kRestartControlBox);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runRestartControlDialog(ui_, working), ui::kIdOk);
  EXPECT_TRUE(working.globalRestart);
  EXPECT_EQ(working.videoChunk, 77);
}

// ---------------------------------------------------------------------------------------------
// Dialog 122

TEST_F(DialogTest, RecognitionSettingsShowTheFirstFailingCheck) {
  // The texts for the six boxes, in the order in which the dialog checks them.
  struct Case {
    const char* objects;
    const char* width;
    const char* height;
    const char* maxSymbols;
    const char* minSymbols;
    const char* port;
    const char* message;  // nullptr: every check passes
  };
  const char* objectsText =
      "Количество объектов для распознавания может быть только в диапазоне от 1 до 8!";
  const char* widthText =
      "Неправильно задано значение минимальной ширины номера в пикселях [20 - 2000]!";
  const char* heightText =
      "Неправильно задано значение минимальной высоты номера в пикселях [8 - 1000]!";
  const char* maxText = "Неправильно задано значение максимального количества символов [1 - 40]!";
  const char* minText = "Неправильно задано значение минимального количества символов [0 - 20]!";
  const char* portText = "Неправильно задан порт [1000 - 65535]!";
  // For objects, width, height and maximum symbols, one row breaks that value and all later ones,
  // which proves the order, and another breaks it alone from the opposite side. The two accepted
  // rows sit on the limits: the first takes the lowest value of each, the second the highest
  // except for maximum symbols, where 10 is below the minimum of 20.
  const Case cases[] = {
      {"9", "10", "0", "0", "-1", "1", objectsText},
      {"0", "60", "12", "15", "6", "1234", objectsText},
      {"1", "10", "0", "0", "-1", "1", widthText},
      {"8", "2001", "12", "15", "6", "1234", widthText},
      {"1", "20", "7", "0", "-1", "1", heightText},
      {"1", "2000", "1001", "15", "6", "1234", heightText},
      {"1", "20", "8", "0", "-1", "1", maxText},
      {"1", "20", "8", "41", "6", "1234", maxText},
      {"1", "20", "8", "40", "21", "1234", minText},
      {"1", "20", "8", "40", "abc", "1234", minText},
      {"1", "20", "8", "40", "0", "999", portText},
      {"1", "20", "8", "40", "0", "65536", portText},
      {"1", "20", "8", "40", "0", "", portText},
      {"1", "20", "8", "1", "0", "1000", nullptr},
      {"8", "2000", "1000", "10", "20", "65535", nullptr},  // min above max is accepted
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so a rejected one can be compared with a default record at the
    // end.
    RecognitionSrvConfig working;
    host_.onModal(kRecognitionSettingsDialog, [&](Dialog& d) {
      // No answers are queued in this test. The host then answers a yes/no box with Yes, which the
      // unlocking here and the restart question of the accepted rows both need.
      d.click(kUnlockObjects);  // answered Yes
      // Drops the unlock question, since expectBox wants exactly one recorded box.
      host_.clearShownBoxes();
      // Typed, not set, because typing has an effect only on an enabled box; a failed unlocking
      // would therefore show up here.
      d.type(kObjectsBox, c.objects);
      d.setText(kMinWidthBox, c.width);
      d.setText(kMinHeightBox, c.height);
      d.setText(kMaxSymbolsBox, c.maxSymbols);
      d.setText(kMinSymbolsBox, c.minSymbols);
      d.setText(kRecognitionPortBox, c.port);
      d.click(ui::kIdOk);
      if (c.message != nullptr) {
        expectError(c.message, kRecognitionSettingsDialog);
        d.click(ui::kIdCancel);
      } else {
        expectBox("После этого действия система распознавания будет перезагружена! Продолжить?",
                  kCaptionCaution, MessageBoxStyle::warningYesNo, kRecognitionSettingsDialog);
      }
    });
    // A rejected case ends through the Cancel in the script, an accepted one through OK and the
    // confirmed restart.
    const int result = runRecognitionSettingsDialog(ui_, working);
    EXPECT_EQ(result, c.message ? ui::kIdCancel : ui::kIdOk) << c.objects << " " << c.port;
    if (c.message == nullptr) {
      // The expected numbers come from the same parser that dialog input uses, so the table needs
      // no second column of integers.
      EXPECT_EQ(working.port, *parseDialogInt(c.port));
      EXPECT_EQ(working.minSymbolsPlate, *parseDialogInt(c.minSymbols));
    } else {
      EXPECT_EQ(working, RecognitionSrvConfig{});
    }
  }
}

// Follows one session through a refused unlocking, an error, an accepted unlocking, a refused
// restart and finally a confirmed one.
TEST_F(DialogTest, RecognitionObjectsUnlockAndRestartQuestion) {
  RecognitionSrvConfig working;
  working.kz = true;
  working.mode = 1;
  // Even a value the operator cannot edit is checked on OK, so this 0 blocks the dialog until the
  // box is unlocked and corrected.
  working.gpuObjects = 0;  // from the document, outside 1..8
  working.modeConfig = 7;
  // The answers are used up in the order the boxes appear. The fifth box, the second restart
  // question, finds the queue empty and gets the host's Yes.
  host_.answer({ui::kIdNo, ui::kIdOk, ui::kIdYes, ui::kIdNo});  // unlock, error, unlock, restart
  host_.onModal(kRecognitionSettingsDialog, [&](Dialog& d) {
    EXPECT_TRUE(d.isChecked(kCountryKz));
    EXPECT_FALSE(d.isChecked(kCountryRu));
    EXPECT_TRUE(d.isChecked(kDebugConsoleBox));
    EXPECT_EQ(d.selection(kModelList), 3);  // "nano"
    EXPECT_FALSE(d.isEnabled(kObjectsBox));
    d.click(kUnlockObjects);  // No
    expectBox(
        "ОСТОРОЖНО! \nДля работы на центральном процессоре с малым количеством ядер количество "
        "объектов больше 1 не приведет к увеличению производительности, а может даже снизить ее! "
        "Меняйте этот параметр с оторожностью! Разблокировать?",
        kCaptionCaution, MessageBoxStyle::warningYesNo, kRecognitionSettingsDialog);
    d.type(kObjectsBox, "2");  // still locked: typing does nothing
    EXPECT_EQ(d.text(kObjectsBox), "0");
    d.click(ui::kIdOk);
    expectError("Количество объектов для распознавания может быть только в диапазоне от 1 до 8!",
                kRecognitionSettingsDialog);
    d.click(kUnlockObjects);  // Yes
    host_.clearShownBoxes();
    EXPECT_TRUE(d.isEnabled(kObjectsBox));
    d.type(kObjectsBox, "2");
    // Russia is added to the already checked Kazakhstan, so the end of the test can tell a kept
    // box from a changed one.
    d.click(kCountryRu);
    d.click(kDebugConsoleBox);
    // Removes the selection, to show that reading falls back to the default model and not to the
    // "nano" that was shown.
    d.select(kModelList, -1);
    d.click(ui::kIdOk);  // the restart question answered No: the dialog stays open
    host_.clearShownBoxes();
    EXPECT_FALSE(d.ended());
    d.click(ui::kIdOk);  // Yes
  });
  ASSERT_EQ(runRecognitionSettingsDialog(ui_, working), ui::kIdOk);
  EXPECT_TRUE(working.ru);
  EXPECT_TRUE(working.kz);
  EXPECT_EQ(working.mode, 0);
  EXPECT_EQ(working.gpuObjects, 2);
  EXPECT_EQ(working.modeConfig, 1);  // no selection reads 1
}

// ---------------------------------------------------------------------------------------------
// Dialog 142

TEST_F(DialogTest, ControlServiceDatabaseModeAndPort) {
  struct Case {
    int32_t stored;
    int click;  // 0: none
    const char* port;
    int32_t expectedMode;
    bool accepted;
  };
  // A stored 5 matches no radio button and comes back as 2. The ports try both limits, 1000 and
  // 65535, the values just outside them, and a text without a number.
  const Case cases[] = {
      {5, 0, "1235", 2, true},  // no radio checked reads 2
      {2, kNoDatabase, "1000", 0, true}, {0, kOneDatabase, "65535", 1, true},
      {1, 0, "999", 1, false},           {1, 0, "65536", 1, false},
      {1, 0, "port", 1, false},
  };
  for (const Case& c : cases) {
    ControlSrvConfig working;
    working.modeDB = c.stored;
    host_.onModal(kControlServiceDialog, [&](Dialog& d) {
      // Only the case with the stored 5 may open with all three buttons off.
      const bool shownNone =
          !d.isChecked(kNoDatabase) && !d.isChecked(kOneDatabase) && !d.isChecked(kMonthlyDatabase);
      EXPECT_EQ(shownNone, c.stored == 5);
      if (c.click != 0) d.click(c.click);
      d.setText(kControlPortBox, c.port);
      d.click(kEqualLatinCyrBox);
      d.click(ui::kIdOk);
      if (c.accepted) {
        expectBox("После этого действия система управления будет перезагружена! Продолжить?",
                  kCaptionCaution, MessageBoxStyle::warningYesNo, kControlServiceDialog);
      } else {
        expectError("Неправильно задан порт [1000 - 65535]!", kControlServiceDialog);
        d.click(ui::kIdCancel);
      }
    });
    // The stored mode differs between cases, so a rejected run is compared with this copy and not
    // with a default record.
    const ControlSrvConfig before = working;
    EXPECT_EQ(runControlServiceDialog(ui_, working), c.accepted ? ui::kIdOk : ui::kIdCancel);
    if (c.accepted) {
      EXPECT_EQ(working.modeDB, c.expectedMode);
      EXPECT_EQ(working.port, *parseDialogInt(c.port));
      EXPECT_TRUE(working.equalLatinCyr);
      // The script does not click this switch; it must still be on after OK.
      EXPECT_TRUE(working.notReturnServSymb);
    } else {
      EXPECT_EQ(working, before);
    }
  }
}

// A No to the restart question leaves the dialog open with the typed port, and cancelling
// afterwards leaves the record at its defaults although two controls were changed.
TEST_F(DialogTest, ControlServiceRestartAnsweredNoKeepsTheRecord) {
  ControlSrvConfig working;
  host_.answer({ui::kIdNo});
  host_.onModal(kControlServiceDialog, [&](Dialog& d) {
    d.setText(kControlPortBox, "2000");
    d.click(kHttpLoggerBox);
    d.click(ui::kIdOk);
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(d.text(kControlPortBox), "2000");
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(runControlServiceDialog(ui_, working), ui::kIdCancel);
  EXPECT_EQ(working, ControlSrvConfig{});
}

// ---------------------------------------------------------------------------------------------
// Dialogs 153 and 155

TEST_F(DialogTest, ChannelConfirmedThenServiceCancelled) {
  MessengersConfig working;
  // Index 5 is slot 6. Type 3 has no entry in the list, which offers Telegram alone, so entry 0 is
  // shown and OK stores 0.
  working.channels[5].typeMessenger = 3;
  bool channelsChanged = false;
  host_.onModal(kMessengerServiceDialog, [](Dialog& d) {
    EXPECT_EQ(d.text(kMessengerPortBox), "1236");
    d.setText(kMessengerPortBox, "2000");
    d.click(kMessengerOnBox);
    d.click(1087);  // "Слот 6"
    d.click(ui::kIdCancel);
  });
  // Runs in the middle of the script above, when the slot button is clicked.
  host_.onModal(kMessengerChannelDialog, [](Dialog& d) {
    EXPECT_EQ(d.title(), "Слот 6");
    EXPECT_EQ(d.items(kChannelTypeList), (std::vector<std::string>{"Telegram"}));
    EXPECT_EQ(d.selection(kChannelTypeList), 0);
    d.setText(kChannelNameBox, "Проходная");
    d.setText(kChannelTokenBox, "123:ABC");
    d.setText(kChannelChatBox, "-100200");
    d.click(kChannelOnBox);
    d.choose(kChannelImageList, 3);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runMessengerServiceDialog(ui_, working, channelsChanged), ui::kIdCancel);
  // The flag is what tells the caller about the changed channel, since the result of the service
  // dialog is Cancel.
  EXPECT_TRUE(channelsChanged);
  EXPECT_EQ(working.port, 1236);
  EXPECT_FALSE(working.on);
  const MessengerChannel& c = working.channels[5];
  // The dialog numbers the channel itself: index 5 gets id 6.
  EXPECT_EQ(c.channelID, 6);
  EXPECT_EQ(c.typeMessenger, 0);
  EXPECT_EQ(c.name, utf8ToCp1251("Проходная"));
  EXPECT_EQ(c.token, "123:ABC");
  EXPECT_EQ(c.chatID, "-100200");
  EXPECT_TRUE(c.on);
  EXPECT_EQ(c.image, 3);
  // The neighbouring slot must stay at its defaults, which guards against writing to the wrong
  // index.
  EXPECT_EQ(working.channels[4], MessengerChannel{});
}

// Tries four bad ports in one open dialog, each giving the same error, then accepts the upper
// limit 65535. OK asks no question in this dialog, and no channel was edited, so channelsChanged
// stays false.
TEST_F(DialogTest, MessengerPortAndSwitch) {
  const char* portText = "Неправильно задан порт [1000 - 65535]!";
  MessengersConfig working;
  bool channelsChanged = false;
  host_.onModal(kMessengerServiceDialog, [&](Dialog& d) {
    for (const char* port : {"", "abc", "999", "65536"}) {
      d.setText(kMessengerPortBox, port);
      d.click(ui::kIdOk);
      expectError(portText, kMessengerServiceDialog);
    }
    d.setText(kMessengerPortBox, "65535");
    d.click(kMessengerOnBox);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runMessengerServiceDialog(ui_, working, channelsChanged), ui::kIdOk);
  EXPECT_FALSE(channelsChanged);
  EXPECT_EQ(working.port, 65535);
  EXPECT_TRUE(working.on);
}

// The two skip times are checked whatever their switches say, because both are stored.
TEST_F(DialogTest, SkipTimesAreCheckedEvenWhenSwitchedOff) {
  struct Case {
    const char* same;
    const char* any;
    bool accepted;
  };
  // The allowed range is 0 to 100000 with both ends included. An empty box or a text counts as out
  // of range, even in the box that is switched off.
  const Case cases[] = {{"100000", "0", true}, {"100001", "0", false}, {"0", "", false},
                        {"-1", "5", false},    {"5", "abc", false},    {"1000", "100000", true}};
  for (const Case& c : cases) {
    MessengersConfig working;
    host_.onModal(kMessengerChannelDialog, [&](Dialog& d) {
      // delaySame on, delayAny off: both boxes are set and both are checked.
      EXPECT_TRUE(d.isEnabled(kDelaySameMsBox));
      EXPECT_FALSE(d.isEnabled(kDelayAnyMsBox));
      d.setText(kDelaySameMsBox, c.same);
      d.setText(kDelayAnyMsBox, c.any);
      d.click(ui::kIdOk);
      if (!c.accepted) {
        expectError("Время пропуска должно быть в пределах от 0 до 100000 миллисекунд!",
                    kMessengerChannelDialog);
        EXPECT_FALSE(d.ended());
        d.click(ui::kIdCancel);
      }
    });
    EXPECT_EQ(runMessengerChannelDialog(ui_, working, 0), c.accepted ? ui::kIdOk : ui::kIdCancel)
        << c.same << " " << c.any;
    if (c.accepted) {
      // Checks the time whose switch is off: it is stored all the same and not reset.
      EXPECT_EQ(working.channels[0].delayAnyMS, *parseDialogInt(c.any));
    }
  }
}

// Starts with the switches opposite to the defaults, to show that the boxes follow the record on
// opening and then follow each click.
TEST_F(DialogTest, ChannelSwitchesEnableTheirBoxesAndTheTokenIsMasked) {
  MessengersConfig working;
  working.channels[2].delaySame = false;
  working.channels[2].delayAny = true;
  // An image number outside the list leaves it without a selection, unlike the lists that move to
  // the nearest entry; OK then stores 0.
  working.channels[2].image = 9;
  working.channels[2].token = "secret";
  host_.onModal(kMessengerChannelDialog, [](Dialog& d) {
    EXPECT_FALSE(d.isEnabled(kDelaySameMsBox));
    EXPECT_TRUE(d.isEnabled(kDelayAnyMsBox));
    EXPECT_EQ(d.text(kDelaySameMsBox), "1000");     // shown in every case
    EXPECT_EQ(d.selection(kChannelImageList), -1);  // 9 is outside 0..3
    EXPECT_TRUE(d.isPassword(kChannelTokenBox));
    EXPECT_EQ(d.text(kChannelTokenBox), "secret");
    // The button works as a toggle: the first click shows the token, the second masks it again.
    d.click(kChannelRevealToken);
    EXPECT_FALSE(d.isPassword(kChannelTokenBox));
    d.click(kChannelRevealToken);
    EXPECT_TRUE(d.isPassword(kChannelTokenBox));
    // From here both switches are turned over, so after OK the record must hold the reverse of
    // what it started with.
    d.click(kDelaySameBox);
    EXPECT_TRUE(d.isEnabled(kDelaySameMsBox));
    d.click(kDelayAnyBox);
    EXPECT_FALSE(d.isEnabled(kDelayAnyMsBox));
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runMessengerChannelDialog(ui_, working, 2), ui::kIdOk);
  EXPECT_TRUE(working.channels[2].delaySame);
  EXPECT_FALSE(working.channels[2].delayAny);
  EXPECT_EQ(working.channels[2].image, 0);  // no selection keeps 0
  EXPECT_EQ(working.channels[2].channelID, 3);
}

// Checks the colours the service dialog gives its slot buttons, on opening and again after a
// channel was switched on.
TEST_F(DialogTest, SlotButtonsOfChannelsThatAreOnAreWhiteOnGreen) {
  MessengersConfig working;
  working.channels[0].on = true;
  bool channelsChanged = false;
  // Sends the two colour messages for a control and returns the answers as text colour and
  // background. An answer of 0 means that the dialog set no colour of its own.
  auto colours = [](Dialog& d, int id) {
    return std::make_pair(
        d.send({ui::DialogMessage::colour, 0, static_cast<std::uint64_t>(id), 0}),
        d.send({ui::DialogMessage::background, 0, static_cast<std::uint64_t>(id), 0}));
  };
  host_.onModal(kMessengerServiceDialog, [&](Dialog& d) {
    // Button ids do not run in slot order: 1036 is slot 1, 1038 is slot 10 and 1087 is slot 6.
    EXPECT_EQ(colours(d, 1036),
              std::make_pair(ui::colourAnswer(255, 255, 255), ui::colourAnswer(0, 128, 0)));
    EXPECT_EQ(colours(d, 1038), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    // A control that is not a slot button must get no colour either.
    EXPECT_EQ(colours(d, kMessengerPortBox), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    d.click(1038);  // "Слот 10" switched on
    // The colour is asked for while the service dialog is still open, so it must come from the
    // channel just confirmed and not from a state kept since opening.
    EXPECT_EQ(colours(d, 1038).second, ui::colourAnswer(0, 128, 0));
    d.click(ui::kIdOk);
  });
  host_.onModal(kMessengerChannelDialog, [](Dialog& d) {
    EXPECT_EQ(d.title(), "Слот 10");
    d.click(kChannelOnBox);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(runMessengerServiceDialog(ui_, working, channelsChanged), ui::kIdOk);
  // Index 9 with id 10 confirms that button 1038 edited the slot named in the title.
  EXPECT_EQ(working.channels[9].channelID, 10);
}

}  // namespace
}  // namespace qoks::manager
