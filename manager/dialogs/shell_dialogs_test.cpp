// The settings dialogs hooked into the shell: what the operator confirms reaches the
// documents on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/dialogs/control_service_dialog.h"
#include "manager/dialogs/global_settings_dialog.h"
#include "manager/dialogs/messenger_channel_dialog.h"
#include "manager/dialogs/messenger_service_dialog.h"
#include "manager/dialogs/recognition_settings_dialog.h"
#include "manager/dialogs/restart_control_dialog.h"
#include "manager/dialogs/settings_dialogs.h"
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/templates.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using ui::Dialog;

// Runs a real shell on a headless host over a scratch folder. A test first registers with
// host_.onModal what the operator does in a dialog, then clicks the panel button or sends the menu
// command that opens it, and finally reads the documents back through a separate store.
class ShellDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qoks::testing::testScratchDir();
    fs::create_directories(folder_ / "configs");
    fs::create_directories(folder_ / "logs");
    // The context is given the configs folder in code page 1251, so the UTF-8 path is converted
    // first. The services are filled next, because the shell is constructed with them.
    context_ =
        std::make_unique<ManagerContext>(folder_, utf8ToCp1251((folder_ / "configs").string()));
    installSettingsDialogs(services_, whiteLists_);
    shell_ = std::make_unique<Shell>(ui_, *context_, cameras_, services_);
    ASSERT_TRUE(shell_->onCreate());
  }
  // The shell goes first, while the context, services and host it was built on still exist.
  void TearDown() override { shell_.reset(); }

  // Hands out a store that knows only the folder. It loads nothing itself: a test calls the load
  // method for the document it checks, so the values come from disk and not from the shell's
  // memory.
  ConfigStore& readBack() {
    stored_.configFolder = utf8ToCp1251((folder_ / "configs").string());
    return stored_;
  }

  fs::path folder_;
  ui::HeadlessHost host_;
  // Built from host_, so it must stay declared after it.
  ui::Ui ui_{host_};
  BasicCameraSide cameras_;
  ShellServices services_;
  WhiteListEditorState whiteLists_;
  std::unique_ptr<ManagerContext> context_;
  std::unique_ptr<Shell> shell_;
  ConfigStore stored_;
};

TEST_F(ShellDialogsTest, ConfirmedChannelIsSavedEvenWhenTheServiceDialogIsCancelled) {
  host_.onModal(kMessengerServiceDialog, [](Dialog& d) {
    d.setText(kMessengerPortBox, "2000");
    d.click(1036);  // "Слот 1"
    d.click(ui::kIdCancel);
  });
  // Registered before the panel click as well, since this dialog opens from inside the service
  // dialog's script, at the click on the slot button.
  host_.onModal(kMessengerChannelDialog, [](Dialog& d) {
    d.setText(kChannelTokenBox, "123456:SECRET-token");
    d.setText(kChannelNameBox, "Ворота");
    d.click(ui::kIdOk);
  });
  shell_->panel()->click(kMessengers);
  const std::string file =
      qoks::testing::readFileBytes(folder_ / "configs" / "qz_mess_config.json");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find("SECRET"), std::string::npos);  // the token is stored encrypted
  // The port typed as 2000 was dropped by Cancel, while the channel confirmed in the nested dialog
  // must already be in the file.
  ConfigStore& store = readBack();
  ASSERT_TRUE(store.loadMessengers());
  EXPECT_EQ(store.messengers.port, 1236);  // not confirmed
  EXPECT_EQ(store.messengers.channels[0].token, "123456:SECRET-token");
  EXPECT_EQ(store.messengers.channels[0].name, utf8ToCp1251("Ворота"));
  // Slot numbers start at one, so array entry 0 carries ID 1.
  EXPECT_EQ(store.messengers.channels[0].channelID, 1);
}

TEST_F(ShellDialogsTest, GlobalSettingsAndRestartControlReachTheMainDocument) {
  // A copy taken before any dialog runs, used at the end to show that fields the operator did not
  // touch survive both writes.
  const MainConfig before = shell_->workingMainConfig;
  host_.onModal(kGlobalSettingsDialog, [](Dialog& d) {
    d.setText(kRecogFormatBox, "{plate}");
    d.setText(kTimeLifeBox, "30");
    d.click(ui::kIdOk);
  });
  shell_->onMenuCommand(kMenuSettings);
  host_.onModal(kRestartControlDialog, [](Dialog& d) {
    d.click(kRestartControlBox);
    d.click(ui::kIdOk);
  });
  shell_->panel()->click(kRestartControlSettings);
  EXPECT_TRUE(host_.shownBoxes().empty());

  ConfigStore& store = readBack();
  ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
  EXPECT_EQ(store.mainConfig.recogFormat, "{plate}");
  EXPECT_EQ(store.mainConfig.timeLife, 30);
  EXPECT_TRUE(store.mainConfig.globalRestart);
  EXPECT_EQ(store.mainConfig.systemLogPath, before.systemLogPath);
  EXPECT_EQ(store.mainConfig.dataTimeFormat, before.dataTimeFormat);
}

TEST_F(ShellDialogsTest, ConfirmedServerSettingsReachTheirDocuments) {
  host_.onModal(kRecognitionSettingsDialog, [](Dialog& d) {
    d.setText(kRecognitionPortBox, "2234");
    d.click(kCountryUz);
    d.click(ui::kIdOk);  // the restart question answered Yes
  });
  shell_->panel()->click(kRecognitionSettings);
  host_.onModal(kControlServiceDialog, [](Dialog& d) {
    d.setText(kControlPortBox, "2235");
    d.click(kNoDatabase);
    d.click(ui::kIdOk);
  });
  shell_->panel()->click(kControlSettings);
  host_.answer({ui::kIdNo});  // not confirmed: nothing is written
  // The second run types 3000 and answers No, then leaves with Cancel. The file must still hold
  // 2235 from the first run.
  host_.onModal(kControlServiceDialog, [](Dialog& d) {
    d.setText(kControlPortBox, "3000");
    d.click(ui::kIdOk);
    d.click(ui::kIdCancel);
  });
  shell_->panel()->click(kControlSettings);

  ConfigStore& store = readBack();
  ASSERT_TRUE(store.loadRecogGlobal());
  EXPECT_EQ(store.recogSrv.port, 2234);
  EXPECT_TRUE(store.recogSrv.uz);
  ASSERT_TRUE(store.loadControlGlobal());
  EXPECT_EQ(store.controlSrv.port, 2235);
  EXPECT_EQ(store.controlSrv.modeDB, 0);
}

TEST_F(ShellDialogsTest, WhiteListButtonOpensTheEditorWithItsKeptState) {
  ASSERT_EQ(shell_->store().createWhiteList("Gate", 0), 0);
  host_.onModal(kWhiteListManagerDialog, [](Dialog& d) {
    // Entry 1 is "Gate", because the chooser lists "Empty" first, as the second opening checks.
    d.choose(kListChooser, 1);
    d.clickColumn(kListView, 1);  // "Номер" ascending
    d.click(ui::kIdOk);
  });
  shell_->panel()->click(kWhiteLists);
  host_.onModal(kWhiteListManagerDialog, [](Dialog& d) {
    EXPECT_EQ(d.items(kListChooser), (std::vector<std::string>{"Empty", "Gate"}));
    d.click(ui::kIdOk);
  });
  shell_->panel()->click(kWhiteLists);
  EXPECT_EQ(host_.openedDialogs(),
            (std::vector<int>{kWhiteListManagerDialog, kWhiteListManagerDialog}));
  // The state belongs to the fixture and not to a dialog, so the order set in the first opening is
  // still there after the second one closed.
  EXPECT_EQ(whiteLists_.sortOrder, 2);  // kept for the whole run
  EXPECT_EQ(host_.unfinishedDialogs(), 0);
}

}  // namespace
}  // namespace qoks::manager
