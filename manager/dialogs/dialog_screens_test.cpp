// Every settings dialog drawn by the ImGui host on a private X server: one screenshot each
// (kept in the folder QOKS_DIALOG_SCREENSHOTS names, when set), every control of the dialog
// drawn inside it with ink of its own, and every caption legible with the loaded font (all
// glyphs present, Cyrillic included; nothing cut off or overlapping).
//
// A dialog joins with one test: fill its working records and call `shoot` with a function
// that runs the dialog.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "common/testing/xvfb.h"
#include "common/text.h"
#include "manager/dialogs/access_rule_dialog.h"
#include "manager/dialogs/camera_settings_dialog.h"
#include "manager/dialogs/control_service_dialog.h"
#include "manager/dialogs/global_settings_dialog.h"
#include "manager/dialogs/messenger_channel_dialog.h"
#include "manager/dialogs/messenger_service_dialog.h"
#include "manager/dialogs/new_white_list_dialog.h"
#include "manager/dialogs/recognition_settings_dialog.h"
#include "manager/dialogs/restart_control_dialog.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/dialogs/stream_recognition_dialog.h"
#include "manager/dialogs/white_list_entry_dialog.h"
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/discovery.h"
#include "manager/ui/folder_browser.h"
#include "manager/ui/imgui_host.h"
#include "manager/ui/ui.h"

// The OpenGL driver that draws under the private X server (Mesa's software renderer) is
// unloaded before the process ends and leaves a few allocations that LeakSanitizer can no
// longer attribute to any library, so no suppression can name them: leak checking is off
// for this program only (the dialogs' own tests run headless with it on).
extern "C" int __lsan_is_turned_off() { return 1; }

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

// Frames drawn before the picture is taken (a new window settles its layout in the first).
constexpr int kSettleFrames = 3;
// A control counts as drawn when this many of its pixels differ from the dialog's background
// by more than kInkStep in some channel (a disabled, empty edit box differs by about 9).
constexpr int kMinInkPixels = 12;
constexpr int kInkStep = 4;

class DialogScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(host_.open(ui_, 1500, 950));
    host_.show();
    host_.addPump([this] { step(); });
  }

  // Runs `run` (which opens one dialog modally); once the dialog has been drawn, takes its
  // picture, checks it and cancels the dialog.
  void shoot(const std::string& name, const std::function<void()>& run) {
    name_ = name;
    shot_ = qoks::testing::scratchDir() / (name + ".png");
    frames_ = 0;
    checked_ = false;
    run();
    EXPECT_TRUE(checked_) << name << ": the dialog ended before it was checked";
    if (const char* keep = std::getenv("QOKS_DIALOG_SCREENSHOTS"); keep && fs::exists(shot_)) {
      fs::create_directories(keep);
      fs::copy_file(shot_, fs::path(keep) / shot_.filename(), fs::copy_options::overwrite_existing);
    }
  }

 private:
  void step() {
    ui::Dialog* dialog = ui_.topModal();
    if (dialog == nullptr || checked_) return;
    ++frames_;
    if (frames_ == kSettleFrames) host_.requestScreenshot(shot_.string());
    if (frames_ <= kSettleFrames) return;
    check(*dialog);
    checked_ = true;
    dialog->end(ui::kIdCancel);
  }

  // Every visible control drawn inside the dialog, none on top of another (a group box's
  // frame holds controls, so only its caption counts), each with ink of its own, and every
  // text shown with glyphs of the font.
  void check(const ui::Dialog& dialog) {
    const auto& drawn = host_.drawnControls();
    const auto place = [&](int id) {
      const auto it = drawn.find({dialog.handle(), id});
      return it == drawn.end()
                 ? std::optional<cv::Rect2f>()
                 : cv::Rect2f(it->second.left, it->second.top, it->second.right - it->second.left,
                              it->second.bottom - it->second.top);
    };
    const auto client = place(0);
    ASSERT_TRUE(client.has_value()) << name_;
    const cv::Mat image = cv::imread(shot_.string());
    ASSERT_FALSE(image.empty()) << shot_;
    const cv::Rect screen(0, 0, image.cols, image.rows);
    ASSERT_EQ(cv::Rect(*client) & screen, cv::Rect(*client))
        << name_ << ": the dialog leaves the window";
    // The background: a pixel near the client area's lower right corner, where no control is.
    const cv::Vec3b background = image.at<cv::Vec3b>(static_cast<int>(client->br().y) - 3,
                                                     static_cast<int>(client->br().x) - 3);
    EXPECT_TRUE(host_.missingGlyphs(dialog.title()).empty()) << name_ << ": " << dialog.title();
    std::vector<std::pair<int, cv::Rect2f>> placed;
    for (const auto& spec : dialog.dialogTemplate().controls) {
      if (!dialog.isVisible(spec.id)) continue;
      const std::string what =
          name_ + ": control " + std::to_string(spec.id) + " \"" + dialog.text(spec.id) + "\"";
      const auto box = place(spec.id);
      if (!box) {
        ADD_FAILURE() << what << " was not drawn";
        continue;
      }
      EXPECT_EQ((*box & *client).area(), box->area()) << what << " leaves the dialog";
      for (const auto& [other, otherBox] : placed) {
        EXPECT_LE((*box & otherBox).area(), 1.0f) << what << " overlaps control " << other;
      }
      placed.emplace_back(spec.id, *box);
      EXPECT_TRUE(host_.missingGlyphs(dialog.text(spec.id)).empty()) << what;
      for (const auto& item : dialog.items(spec.id)) {
        EXPECT_TRUE(host_.missingGlyphs(item).empty()) << what << " item \"" << item << '"';
      }
      int ink = 0;
      const cv::Mat region = image(cv::Rect(*box) & cv::Rect(*client));
      for (int y = 0; y < region.rows; ++y) {
        for (int x = 0; x < region.cols; ++x) {
          const cv::Vec3b pixel = region.at<cv::Vec3b>(y, x);
          for (int c = 0; c < 3; ++c) {
            if (std::abs(pixel[c] - background[c]) > kInkStep) {
              ++ink;
              break;
            }
          }
        }
      }
      EXPECT_GE(ink, kMinInkPixels) << what << " shows nothing";
    }
  }

 protected:
  qoks::testing::Xvfb xvfb_{"1600x1000x24"};
  ui::ImGuiHost host_;
  ui::Ui ui_{host_};

 private:
  std::string name_;
  fs::path shot_;
  int frames_ = 0;
  bool checked_ = false;
};

TEST_F(DialogScreens, CameraSettings120) {
  CameraCommon edited;
  edited.videoPath = "rtsp://192.168.1.64:554/stream1";
  edited.videoName = utf8ToCp1251("Камера на въезде");
  edited.reconnect = true;
  edited.writeVideo = true;
  edited.writeOnlyNumObj = true;
  edited.videoChunk = 300;
  shoot("dialog120_edit", [&] { runCameraSettingsDialog(ui_, edited); });
  CameraCommon added;
  added.newCamera = true;
  added.videoName = utf8ToCp1251("Камера 3");
  shoot("dialog120_add", [&] { runCameraSettingsDialog(ui_, added); });
}

TEST_F(DialogScreens, StreamRecognition124) {
  CameraCommon common;
  CameraRecognition recognition;
  recognition.name = utf8ToCp1251("Камера на въезде");
  recognition.method = kMethodLineCrossing;
  recognition.Square = true;
  recognition.useZone = true;
  shoot("dialog124", [&] { runStreamRecogDialog(ui_, recognition, common); });
}

TEST_F(DialogScreens, Signals126And128) {
  ConfigStore store;
  SignalRequest preset;
  preset.name = "Custom";
  store.signalTemplates.push_back(preset);
  preset.name = utf8ToCp1251("Шлагбаум");
  store.signalTemplates.push_back(preset);
  WhiteList list;
  list.name = "Empty";
  store.whiteLists.push_back(list);
  list.name = utf8ToCp1251("Сотрудники");
  store.whiteLists.push_back(list);
  const SignalDialogServices services{store, {}};
  CameraControl control;
  control.name = utf8ToCp1251("Камера на въезде");
  control.signals[0].name = utf8ToCp1251("Открыть ворота");
  control.signals[0].on = true;
  control.dailyReport = true;
  control.timeReportStart = {2026, 12, 0, 1, 8, 0, 0, 0};
  control.timeReportEnd = {2026, 12, 0, 13, 20, 30, 0, 0};
  ControlSignal edited;
  shoot("dialog126", [&] { runSignalsDialog(ui_, control, edited, services); });
  edited = control.signals[0];
  edited.numSignal = 1;
  edited.typeOpen = false;
  edited.typeSendAll = false;
  edited.nameWhiteList = list.name;
  edited.signal.typeRequest = 1;
  edited.signal.URL = "http://127.0.0.1:8080/gate?plate={plate}";
  edited.signal.body = "{\"plate\": \"{plate}\", \"time\": \"{datetime}\"}";
  shoot("dialog128", [&] { runSignalSetupDialog(ui_, edited, services); });
}

TEST_F(DialogScreens, GlobalSettings136AndRestartControl140) {
  MainConfig main;
  main.systemLogPath = "/var/log/loskett";
  main.recogLogPath = "/var/log/loskett/recog";
  main.reportsPath = "/srv/loskett/reports";
  main.videoPath = "/srv/loskett/video";
  main.saveImage = true;
  main.globalRestart = true;
  shoot("dialog136", [&] { runGlobalSettingsDialog(ui_, main); });
  shoot("dialog140", [&] { runRestartControlDialog(ui_, main); });
  shoot("folder_browser", [&] { (void)ui::pickFolder(ui_, "/usr"); });
}

TEST_F(DialogScreens, ServerSettings122And142) {
  RecognitionSrvConfig recognition;
  recognition.ru = true;
  recognition.kz = true;
  shoot("dialog122", [&] { runRecognitionSettingsDialog(ui_, recognition); });
  ControlSrvConfig control;
  control.equalLatinCyr = true;
  shoot("dialog142", [&] { runControlServiceDialog(ui_, control); });
}

TEST_F(DialogScreens, Messengers153And155) {
  MessengersConfig messengers;
  messengers.on = true;
  messengers.channels[2].on = true;  // its slot button is drawn white on green
  messengers.channels[0].name = utf8ToCp1251("Проходная");
  messengers.channels[0].token = "123456:SECRET";
  bool channelsChanged = false;
  shoot("dialog153", [&] { runMessengerServiceDialog(ui_, messengers, channelsChanged); });
  shoot("dialog155", [&] { runMessengerChannelDialog(ui_, messengers, 0); });
}

TEST_F(DialogScreens, WhiteLists130To157) {
  const fs::path configs = qoks::testing::scratchDir() / "white_lists";
  fs::create_directories(configs);
  ConfigStore store;
  store.configFolder = utf8ToCp1251(configs.string());
  store.loadAllWhiteLists();
  ASSERT_EQ(store.createWhiteList(utf8ToCp1251("Гости"), 1), 0);
  const DateTime from{2026, 12, 0, 1, 8, 0, 0, 0};
  const DateTime to{2026, 12, 0, 31, 20, 0, 0, 0};
  ASSERT_TRUE(store.addWhiteListEntry(1, utf8ToCp1251("А123ВС77"), utf8ToCp1251("Лада"),
                                      utf8ToCp1251("Гость"), from, to));
  (void)store.saveWhiteList(1);
  WhiteListEditorState state;
  shoot("dialog130", [&] { runWhiteListManager(ui_, store, state); });
  WhiteListEditor editor{ui_, store, state};
  shoot("dialog132", [&] { runNewWhiteListDialog(editor); });
  state.shownKind = kOneTimeList;
  shoot("dialog134", [&] { runWhiteListEntryDialog(editor); });
  state.shownKind = kExtendedList;
  shoot("dialog157", [&] { runAccessRuleDialog(editor); });
}

TEST_F(DialogScreens, CameraDiscovery190And191) {
  // A discovery tool that stays silent, so the scan dialog is still open when it is checked.
  const fs::path tool = qoks::testing::scratchDir() / "camprobe";
  qoks::testing::writeFileBytes(tool, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(tool, fs::perms::owner_all);
  ProbeTool probe;
  probe.program = tool;
  shoot("dialog190", [&] { (void)runScanDialog(ui_, probe); });
  std::string address;
  shoot("dialog191", [&] {
    (void)runProbeDialog(ui_, probe,
                         {{"192.168.1.64", "Камера на въезде"}, {"192.168.1.65", "Yard"}},
                         {"kelvo", "kelvo"}, address);
  });
}

}  // namespace
}  // namespace qoks::manager
