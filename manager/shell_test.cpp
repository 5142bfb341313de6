/*
 * Drives a real Shell over a headless window host and a scratch program folder, then checks window
 * texts, message boxes, the log and the documents on disk. A test first writes its documents and
 * sets its services, then calls start(), and from there plays the user through clicks, menu
 * commands and timer ticks. Saved settings are checked by reading the file again with a separate
 * store, so a value that changed only in memory does not pass.
 */
#include "manager/shell.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/programs.h"
#include "manager/templates.h"
#include "manager/ui/headless_host.h"
#include "manager/ui_texts.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

// A program folder with "configs" and "logs", and a shell over the headless host.
class ShellTest : public ::testing::Test {
 protected:
  // Creates the folders but no shell, which leaves each test room to prepare documents and
  // services before start().
  void SetUp() override {
    folder_ = qoks::testing::testScratchDir();
    fs::create_directories(folder_ / "configs");
    fs::create_directories(folder_ / "logs");
  }
  // Ends the shell, and with it the supervisor's background work, while the context, cameras and
  // host it refers to are still alive.
  void TearDown() override { shell_.reset(); }

  // The shell receives a copy of services_, so dialogs and the opener must be set before this
  // call; later assignments to services_ do not reach it. The auto-start function reads
  // autorunWorks_ through the fixture, which is why a test can change that answer afterwards.
  void start(bool expectOk = true) {
    context_ =
        std::make_unique<ManagerContext>(folder_, utf8ToCp1251((folder_ / "configs").string()));
    services_.setAutorun = [this](bool on) {
      autorunCalls_.push_back(on);
      return autorunWorks_;
    };
    shell_ = std::make_unique<Shell>(ui_, *context_, cameras_, services_);
    EXPECT_EQ(shell_->onCreate(), expectOk);
  }

  // Writes a camera document through the store, as the manager itself writes them.
  void writeCamera(int id, const std::string& name, bool autoRun) {
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    CameraCommon common;
    common.videoName = utf8ToCp1251(name);
    common.ID = static_cast<uint32_t>(id);
    common.autoRun = autoRun;
    store.setCurrentCamera(common, CameraRecognition{}, CameraControl{});
    // The same number serves as the camera's ID and as its document's index, so id 2 ends up in
    // qz_stream2.json.
    ASSERT_TRUE(store.saveCameraByIndex(id).ok());
  }

  // Loads first, so the settings not named here keep the values the store gives them. The two
  // lists must match by position.
  void writeMainDocument(const std::vector<std::string>& streams, const std::vector<bool>& autoRun,
                         bool globalRestart = false) {
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    store.mainConfig.globalRestart = globalRestart;
    std::vector<int32_t> ids;
    // "qz_stream" has nine characters, so substr(9) of "qz_stream2.json" is "2.json", and stoi
    // stops at the dot and yields 2. A name without a number there would make stoi throw.
    for (const auto& name : streams) ids.push_back(std::stoi(name.substr(9)));
    ASSERT_TRUE(store.saveConfig(ids, autoRun).ok());
  }

  // Uses EXPECT because the ASSERT macros need a function returning void; after a failed load the
  // caller still gets a record, and the test is marked as failed.
  MainConfig savedMainDocument() {
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    EXPECT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    return store.mainConfig;
  }

  // Looks for the text inside single lines, so a text spanning two lines is not found. A log that
  // does not exist gives false.
  bool logHas(const std::string& text) {
    std::ifstream in(folder_ / "logs" / "LoskettLog.txt");
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path folder_;
  ui::HeadlessHost host_;
  ui::Ui ui_{host_};
  BasicCameraSide cameras_;
  ShellServices services_;
  bool autorunWorks_ = true;
  std::vector<bool> autorunCalls_;
  std::unique_ptr<ManagerContext> context_;
  // Declared last so that it is destroyed first, before the members it holds references to.
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellTest, MainWindowAndPanelShowTheirTexts) {
  start();
  const ui::MainWindow& window = ui_.mainWindow();
  EXPECT_EQ(window.title, "Loskett Распознавание автомобильных номеров");
  ASSERT_EQ(window.menu.size(), 2u);
  EXPECT_EQ(window.menu[0].text, "Файл");
  EXPECT_EQ(window.menu[1].text, "Справка");
  std::vector<std::pair<int, std::string>> items;
  // Flattens both popups into one list, so a single comparison covers ids, texts and their order.
  for (const auto& popup : window.menu) {
    for (const auto& item : popup.items) items.push_back({item.id, item.text});
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {10004, "Открыть папку системного журнала"},
      {10005, "Открыть папку журнала распознавания"},
      {10002, "Настройки"},
      {10003, "Выход"},
      {10006, "Помощь"},
      {10007, "О программе"}};
  EXPECT_EQ(items, expected);

  ui::Dialog* panel = shell_->panel();
  ASSERT_NE(panel, nullptr);
  for (const int id : {1036, 1037, 1039, 1087, 1044, 1045, 1038}) {
    EXPECT_TRUE(panel->isEnabled(id)) << id;
  }
  // The two displays share the panel with the buttons but do not react to the user.
  EXPECT_FALSE(panel->isEnabled(kServicesStatus));
  EXPECT_FALSE(panel->isEnabled(kCameraCounts));
  // Pictures are missing here: the buttons keep their captions and the status bar says so.
  EXPECT_EQ(panel->text(kStartAll), "Запустить");
  // This text stems from loadButtonImages during start-up; no timer tick has cleared it yet.
  EXPECT_EQ(window.statusText, uiTextUtf8(kUiPicturesMissing));

  // Called directly, since no tick has filled the displays so far.
  shell_->updateStatusPanel();
  EXPECT_EQ(panel->text(kServicesStatus),
            "Анализ:Стоп\r\nКонтроль:Стоп\r\nУправление:Стоп\r\nМессендж:Стоп");
  EXPECT_EQ(panel->text(kCameraCounts), "Всего:0\r\nЗапущенных:0\r\nПланированно:0");
}

// Sets the four state values by hand and compares the complete display text, so a line in the
// wrong order would fail as well.
TEST_F(ShellTest, StatusDisplayFollowsTheServerStates) {
  start();
  struct Case {
    int fps;
    int runState;
    int control;
    int messenger;
    const char* text;
  };
  // The last row separates 0 from -1: an analysis at 0 frames per second still counts as running.
  // The control line depends on the run state alone, so it reads as running there although the
  // control server is stopped.
  const Case cases[] = {
      {-1, 0, -1, -1, "Анализ:Стоп\r\nКонтроль:Стоп\r\nУправление:Стоп\r\nМессендж:Стоп"},
      {25, 10, 0, -1, "Анализ:25 кадров/сек\r\nКонтроль:ОК\r\nУправление:ОК\r\nМессендж:Стоп"},
      {0, 10, -1, 0, "Анализ:0 кадров/сек\r\nКонтроль:ОК\r\nУправление:Стоп\r\nМессендж:ОК"},
  };
  for (const auto& c : cases) {
    context_->inferenceFps = c.fps;
    context_->runState = c.runState;
    context_->controlStatus = c.control;
    context_->messengerStatus = c.messenger;
    shell_->updateStatusPanel();
    EXPECT_EQ(shell_->panel()->text(kServicesStatus), c.text);
  }
}

TEST_F(ShellTest, StatusTextClearsOnThe21stShownTick) {
  start();
  shell_->setStatusText(uiText(kUiStartedAll));
  for (int tick = 1; tick <= 20; ++tick) shell_->onTimer();
  // Twenty ticks leave the text in place, because the counter must exceed 20; the next tick clears
  // it.
  EXPECT_EQ(ui_.mainWindow().statusText, "Запущено всё!");
  shell_->onTimer();
  EXPECT_EQ(ui_.mainWindow().statusText, "");

  // Minimised ticks do not count.
  shell_->setStatusText(uiText(kUiStoppedAll));
  shell_->onMinimise(true);
  for (int tick = 0; tick < 40; ++tick) shell_->onTimer();
  shell_->onMinimise(false);
  // If the 40 minimised ticks had counted, the text would be gone by now. With just these 20
  // counted, it is still one tick short of being cleared.
  for (int tick = 0; tick < 20; ++tick) shell_->onTimer();
  EXPECT_EQ(ui_.mainWindow().statusText, "Остановлено всё!");
  EXPECT_TRUE(context_->tickFlag);
}

// A fresh program folder has no log folder: the manager's first run makes it and keeps its
// log from the first line on.
TEST_F(ShellTest, AFreshFolderKeepsTheFirstRunsLog) {
  fs::remove_all(folder_ / "logs");
  start();
  ASSERT_TRUE(fs::is_directory(folder_ / "logs"));
  EXPECT_TRUE(logHas("]Start"));
  // Either the trace line or simply a log with some content satisfies this check.
  EXPECT_TRUE(logHas("ConfigGlobal ok!") || fs::file_size(folder_ / "logs" / "LoskettLog.txt") > 0);
}

// The shell reports the failure with exactly one box and onCreate returns false. TearDown then
// also covers destroying a shell whose timer loop was not started.
TEST_F(ShellTest, BrokenMainDocumentEndsTheStart) {
  qoks::testing::writeFileBytes(folder_ / "configs" / "qz_main_config.json", "{ broken");
  start(false);
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].text, uiTextUtf8(kUiMainDocumentBroken));
  EXPECT_EQ(host_.shownBoxes()[0].caption, "Сообщение");
  EXPECT_EQ(host_.shownBoxes()[0].style, ui::MessageBoxStyle::errorOk);
}

// Camera 1 has an unreadable document between two good ones. It must be absent from the camera
// table and yet survive the next save of the main document.
TEST_F(ShellTest, CamerasLoadAndABrokenOneKeepsItsPlace) {
  writeCamera(0, "Въезд", false);
  writeCamera(2, "Выезд", true);
  qoks::testing::writeFileBytes(folder_ / "configs" / "qz_stream1.json", "{ broken");
  writeMainDocument({"qz_stream0.json", "qz_stream1.json", "qz_stream2.json"}, {false, true, true},
                    true);
  start();
  EXPECT_EQ(context_->runState, kRunStateOn);  // restart control on in the document
  EXPECT_EQ(cameras_.getCameraIds(), (std::vector<int32_t>{0, 2}));
  const CameraCounts counts = cameras_.counts();
  EXPECT_EQ(counts.total, 2);
  // Camera 2 is the one planned to run. Camera 1 is flagged in the main document, but it did not
  // load and so is not counted.
  EXPECT_EQ(counts.plannedRun, 1);  // camera 0's document has its run switch off
  EXPECT_TRUE(logHas("[ERROR]LoadCamera qz_stream1.json error!"));

  shell_->saveMainDocument();
  const MainConfig saved = savedMainDocument();
  // Loaded cameras come first and the failed one is appended, so the order changes from 0, 1, 2 to
  // 0, 2, 1. The flags move along with their cameras, and camera 1 keeps its true.
  EXPECT_EQ(saved.videoStreams,
            (std::vector<std::string>{"qz_stream0.json", "qz_stream2.json", "qz_stream1.json"}));
  EXPECT_EQ(saved.autoRunStreams, (std::vector<bool>{false, true, true}));
}

TEST_F(ShellTest, MovesAreSavedOnlyWhileShown) {
  start();
  ui::MainWindow& window = ui_.mainWindow();
  window.x = 40;
  window.y = 50;
  window.width = 1100;
  window.height = 800;
  window.display = 0;
  shell_->onMove();
  EXPECT_EQ(savedMainDocument().xWindow, 40);

  shell_->onMinimise(true);
  // The parked value is put into the window record, but the file must go on showing 40. Once the
  // window is shown again, the move to 60 is saved, so the block lasts no longer than the
  // minimised state.
  window.x = -32000;  // a parked place
  shell_->onMove();
  EXPECT_EQ(savedMainDocument().xWindow, 40);
  shell_->onMinimise(false);
  window.x = 60;
  shell_->onMove();
  EXPECT_EQ(savedMainDocument().xWindow, 60);
}

// The first attempt is refused and the second succeeds, so both the untouched and the saved
// setting are checked.
TEST_F(ShellTest, TrayAutostartSavesOnlyWhatWasSet) {
  start();
  autorunWorks_ = false;
  shell_->onTrayMenu(kTrayAutostart);
  EXPECT_FALSE(shell_->workingMainConfig.autoRunManager);
  EXPECT_FALSE(savedMainDocument().autoRunManager);
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].text, "Невозможно снять/установить автозапуск Менеджера!");

  autorunWorks_ = true;
  shell_->onTrayMenu(kTrayAutostart);
  EXPECT_TRUE(shell_->workingMainConfig.autoRunManager);
  EXPECT_TRUE(savedMainDocument().autoRunManager);
  EXPECT_TRUE(shell_->trayAutostartChecked());
  // Both calls ask for true: after the refusal the setting was still false, so the second toggle
  // wanted the same value again. A shell that had flipped the setting too early would have asked
  // for false.
  EXPECT_EQ(autorunCalls_, (std::vector<bool>{true, true}));

  shell_->onTrayMenu(kTrayExit);
  EXPECT_TRUE(ui_.quitting());
  EXPECT_TRUE(context_->quitFlag);
}

TEST_F(ShellTest, RestartControlDialogSwitchesSupervision) {
  services_.restartControlDialog = [](Shell& shell) {
    shell.workingMainConfig.globalRestart = !shell.workingMainConfig.globalRestart;
    return ui::kIdOk;
  };
  start();
  EXPECT_EQ(context_->runState, 0);
  shell_->panel()->click(kRestartControlSettings);
  EXPECT_EQ(context_->runState, kRunStateOn);
  EXPECT_EQ(ui_.mainWindow().statusText, "Контроля перезапуска включен!");
  // The run state and the status text could be right without a save; this confirms that the
  // document was written too.
  EXPECT_TRUE(savedMainDocument().globalRestart);
  shell_->panel()->click(kRestartControlSettings);
  EXPECT_EQ(context_->runState, 0);
  EXPECT_EQ(ui_.mainWindow().statusText, "Контроль перезапуска выключен!");
  // Dialogs not there yet answer Cancel: the status text is cleared, nothing else changes.
  shell_->panel()->click(kRecognitionSettings);
  EXPECT_EQ(ui_.mainWindow().statusText, "");
}

TEST_F(ShellTest, StartAndStopAllSaveTheStartStatus) {
  start();
  shell_->panel()->click(kStartAll);
  EXPECT_TRUE(savedMainDocument().startStatus);
  EXPECT_EQ(ui_.mainWindow().statusText, "Запущено всё!");
  // Checks the published view beside the file, since the other threads read the view and not the
  // document.
  EXPECT_TRUE(context_->view().startStatus);
  shell_->panel()->click(kStopAll);
  EXPECT_FALSE(savedMainDocument().startStatus);
  EXPECT_EQ(ui_.mainWindow().statusText, "Остановлено всё!");
  EXPECT_FALSE(context_->view().startStatus);
}

TEST_F(ShellTest, AboutAndMissingHelpFromTheMenu) {
  std::vector<std::string> opened;
  services_.open = [&](const std::string& target) {
    opened.push_back(target);
    return true;
  };
  services_.versionText = "1.0.0.0";
  // The handler acts as the user while the modal box is open; its click on OK is what closes the
  // box.
  host_.onModal(kAboutDialog, [](ui::Dialog& d) {
    EXPECT_EQ(d.text(kAboutVersion), "Версия программы: 1.0.0.0");
    d.click(ui::kIdOk);
  });
  start();
  shell_->onMenuCommand(kMenuAbout);
  EXPECT_EQ(host_.openedDialogs(), std::vector<int>{kAboutDialog});
  // The scratch folder holds no guide, so a box appears and the opener is not called. The final
  // comparison confirms this: the log folder is the single target recorded.
  shell_->onMenuCommand(kMenuHelp);
  ASSERT_FALSE(host_.shownBoxes().empty());
  EXPECT_EQ(host_.shownBoxes().back().text, "Файл справки не найден");
  shell_->onMenuCommand(kMenuOpenSystemLog);
  EXPECT_EQ(opened, std::vector<std::string>{(folder_ / "logs").string()});
}

// The guide shipped in the program folder opens from "Помощь"; a file or folder that nothing
// on the machine opens (no viewer, no file manager) is named with its path instead.
TEST_F(ShellTest, HelpAndFoldersOpenOrSayWhereTheyAre) {
  // Checks that the guide really is in the program directory given by the build, before it is
  // copied beside the test's documents.
  ASSERT_TRUE(fs::is_regular_file(fs::path(QOKS_PROGRAM_DIR) / kHelpFile));
  fs::copy_file(fs::path(QOKS_PROGRAM_DIR) / kHelpFile, folder_ / kHelpFile);
  std::vector<std::string> opened;
  bool opens = true;
  services_.open = [&](const std::string& target) {
    opened.push_back(target);
    return opens;
  };
  start();
  shell_->onMenuCommand(kMenuHelp);
  EXPECT_EQ(opened, std::vector<std::string>{(folder_ / kHelpFile).string()});
  EXPECT_TRUE(host_.shownBoxes().empty());

  // The opener captured this variable by reference, so from here on it still records the target
  // but reports failure.
  opens = false;
  const struct {
    int command;
    std::string shown;
  } cases[] = {
      {kMenuHelp, uiTextUtf8(189) + (folder_ / kHelpFile).string()},
      {kMenuOpenSystemLog, uiTextUtf8(188) + (folder_ / "logs").string()},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a size of 1 means one box for this command.
    host_.clearShownBoxes();
    shell_->onMenuCommand(c.command);
    ASSERT_EQ(host_.shownBoxes().size(), 1u) << c.command;
    EXPECT_EQ(host_.shownBoxes()[0].text, c.shown);
    EXPECT_EQ(host_.shownBoxes()[0].style, ui::MessageBoxStyle::errorOk);
  }
}

// Switching the messenger service on without its program says that it is not installed and
// where it was looked for; with the program the restart is reported as before.
TEST_F(ShellTest, MessengerServiceWithoutItsProgramSaysSo) {
  // Switches the service on and confirms, as a user would. The first click runs without the
  // program file and the second with it.
  services_.messengerDialog = [](Shell& shell) {
    shell.workingMessengers.on = true;
    return ui::kIdOk;
  };
  start();
  shell_->panel()->click(kMessengers);
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].text, uiTextUtf8(187) + folder_.string());
  // The restart message must not appear next to the box, since there was nothing to restart.
  EXPECT_EQ(ui_.mainWindow().statusText, "");

  host_.clearShownBoxes();
  // An empty file is enough for the shell's check, which asks only whether a regular file with
  // that name exists.
  qoks::testing::writeFileBytes(folder_ / programFileName(Program::messenger), "");
  shell_->panel()->click(kMessengers);
  EXPECT_TRUE(host_.shownBoxes().empty());
  EXPECT_EQ(ui_.mainWindow().statusText, uiTextUtf8(kUiMessengerRestartSent));
}

}  // namespace
}  // namespace qoks::manager
