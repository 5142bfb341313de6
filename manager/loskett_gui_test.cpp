// The real manager on a private X server: its main window, start all and stop all with the
// real servers, a second manager, and the way out. Driven through the automation channel, and
// on a 1024x600 screen with real pointer and key events (xdotool) as well: ten cameras' tile
// icons, a camera window restarted by supervision, and the descriptors its programs hold.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/config/config_store.h"
#include "common/log_buffer.h"
#include "common/platform/message_endpoint.h"
#include "common/platform/process.h"
#include "common/platform/process_output.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/testing/xvfb.h"
#include "common/text.h"
#include "manager/camera_table.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/shell.h"
#include "manager/templates.h"
#include "manager/ui_texts.h"

#include <nlohmann/json.hpp>

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

using qoks::testing::waitUntil;

// What xdotool writes for `args` (real pointer and key events, window look-ups on the private
// X server); empty when it failed.
std::string xdotoolOutput(const std::vector<std::string>& args) {
  const auto run = platform::runForOutput("/usr/bin/xdotool", args, {}, platform::OutputLimits{});
  return run.ok() && run->exitCode == 0 ? run->output : std::string();
}

class LoskettOnXvfb : public ::testing::Test {
 protected:
  explicit LoskettOnXvfb(const char* screen = "1600x1000x24") : xvfb_(screen) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    scratch_ = qoks::testing::scratchDir();
    folder_ = scratch_ / "prog";
    fs::create_directories(folder_ / "configs");
    fs::create_directories(folder_ / "logs");
    fs::create_directories(folder_ / "dumps");
    // The programs are copies (a program finds its folder through its own file); what they
    // read beside them is linked from the build's program folder.
    const fs::path built = fs::path(LOSKETT_BINARY).parent_path();
    for (const auto& entry : fs::directory_iterator(built)) {
      const std::string name = entry.path().filename().string();
      if (name == "configs") continue;
      if (name == "Loskett" || name == "Quilden" || name == "Harbrin" || name == "Tessaly") {
        fs::copy_file(entry.path(), folder_ / name);
        programs_.push_back(name);
      } else {
        fs::create_symlink(entry.path(), folder_ / name);
      }
    }
    // The engine's data configurations name their files from the program folder, where the
    // inference server looks for them.
    if (fs::is_directory(built / "data")) {
      for (const auto& entry : fs::directory_iterator(built / "data")) {
        if (entry.path().extension() == ".json" &&
            entry.path().filename().string().starts_with("zorvikdataconfig")) {
          fs::create_symlink(entry.path(), folder_ / entry.path().filename());
        }
      }
    }
    if (fs::exists(built / "configs" / "receiversamples.json")) {
      fs::copy_file(built / "configs" / "receiversamples.json",
                    folder_ / "configs" / "receiversamples.json");
    }
    // Server documents on free ports, so nothing else on this machine is disturbed.
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    store.recogSrv.port = qoks::testing::freeLoopbackPort();
    store.controlSrv.port = qoks::testing::freeLoopbackPort();
    store.messengers.port = qoks::testing::freeLoopbackPort();
    ASSERT_TRUE(store.saveRecogGlobal().ok());
    ASSERT_TRUE(store.saveControlGlobal().ok());
    ASSERT_TRUE(store.saveMessengers().ok());
    // A main document whose log keeps INFO lines.
    ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    store.mainConfig.systemLevel = kLogInfo;
    ASSERT_TRUE(store.saveConfig({}, {}).ok());
    ::setenv("LOSKETT_AUTOMATION", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }

  void TearDown() override {
    for (const auto& process : platform::listProcesses()) {
      if (process.exe.parent_path() == fs::canonical(folder_)) {
        platform::terminateProcess(process.pid);
        platform::waitForProcess(process.pid, 5000);
      }
    }
  }

  pid_t startManager() {
    platform::SpawnOptions options;
    options.nullStdio = true;
    options.workingDir = scratch_;
    const auto pid = platform::spawnProcess(folder_ / "Loskett", {}, options);
    EXPECT_TRUE(pid);
    return pid.value_or(0);
  }

  // A command for the manager, taken between two of its frames (on a loaded machine a frame
  // may take seconds; the limit only ends a broken test).
  bool send(const std::string& command) {
    const auto window = platform::findWindowByTitle("#automation:Loskett");
    return window != 0 &&
           platform::sendCopyData(window, 0, static_cast<std::uint32_t>(command.size()),
                                  command.data(), qoks::testing::kWaitLimitMs);
  }

  bool runs(const char* name) {
    for (const auto& process : platform::listProcesses()) {
      if (process.comm == name && process.exe.parent_path() == fs::canonical(folder_)) return true;
    }
    return false;
  }

  bool logHas(const std::string& text) {
    std::ifstream in(folder_ / "logs" / "LoskettLog.txt");
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  int countLog(const std::string& text) {
    std::ifstream in(folder_ / "logs" / "LoskettLog.txt");
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  std::string state() {
    const fs::path path = scratch_ / ("state" + std::to_string(++states_) + ".json");
    if (!send("state " + path.string()) || !qoks::testing::waitForFile(path)) return "";
    return qoks::testing::readFileBytes(path);
  }

  bool has(const std::string& program) {
    return std::find(programs_.begin(), programs_.end(), program) != programs_.end();
  }

  // One camera per entry (ids 0, 1, ...) on a live solid-colour test picture, and a main
  // document with supervision on, so that the manager starts them. Names are code page 1251.
  struct PatternCamera {
    std::string name;
    const char* pattern;  // videotestsrc's
    cv::Vec3b colour;     // blue, green, red
  };
  void writePatternCameras(const std::vector<PatternCamera>& cameras,
                           const std::function<void(CameraCommon&)>& adjust = {}) {
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    ASSERT_TRUE(store.loadRecogGlobal());
    ASSERT_TRUE(store.loadControlGlobal());
    std::vector<int32_t> ids;
    for (std::size_t id = 0; id < cameras.size(); ++id) {
      CameraCommon common;
      common.videoPath = std::string("GSTREAMER://videotestsrc is-live=true pattern=") +
                         cameras[id].pattern +
                         " ! video/x-raw,width=160,height=120,framerate=10/1 ! videoconvert ! "
                         "appsink";
      common.videoName = cameras[id].name;
      common.ID = static_cast<uint32_t>(id);
      common.autoRun = true;
      common.fps = 0.0f;
      if (adjust) adjust(common);
      store.setCurrentCamera(common, CameraRecognition{}, CameraControl{});
      ASSERT_TRUE(store.saveCameraByIndex(static_cast<int32_t>(id)).ok());
      ids.push_back(static_cast<int32_t>(id));
    }
    // Supervision on: the manager starts what should run and does not.
    store.mainConfig.systemLevel = kLogTrace;
    store.mainConfig.startStatus = true;
    store.mainConfig.globalRestart = true;
    ASSERT_TRUE(store.saveConfig(ids, std::vector<bool>(ids.size(), true)).ok());
  }

  pid_t cameraPid(int id) {
    return findCameraProcess(platform::listProcesses(),
                             (fs::canonical(folder_) / "configs").string() + "/qz_stream" +
                                 std::to_string(id) + ".json");
  }

  // The camera panel's place in the window (from the automation state); empty until known.
  cv::Rect panel() {
    cv::Rect panel;
    const std::string text = state();
    const auto at = text.find("\"panel\": [");
    if (at == std::string::npos) return {};
    std::istringstream in(text.substr(at + 10));
    char comma = 0;
    in >> panel.x >> comma >> panel.y >> comma >> panel.width >> comma >> panel.height;
    return panel;
  }

  // The colour of tile `index` on a screenshot, below the tile's middle (away from its texts
  // and icons).
  cv::Vec3b tileColour(const cv::Rect& panel, const TileLayout& layout, int index) {
    const fs::path shot = scratch_ / ("tiles" + std::to_string(++shots_) + ".png");
    if (!send("screenshot " + shot.string()) || !qoks::testing::waitForFile(shot)) {
      return cv::Vec3b();
    }
    const cv::Mat image = cv::imread(shot.string());
    const cv::Rect tile = layout.place(index);
    return image.at<cv::Vec3b>(panel.y + tile.y + tile.height * 5 / 8,
                               panel.x + tile.x + tile.width / 2);
  }

  static bool near(cv::Vec3b a, cv::Vec3b b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 60;
  }

  // Writes the cameras, starts the manager and waits until it runs every camera program and
  // shows its panel (`panel`); the manager's pid, 0 after a failure (reported).
  pid_t startWithPatternCameras(const std::vector<PatternCamera>& cameras, cv::Rect& panel,
                                const std::function<void(CameraCommon&)>& adjust = {}) {
    writePatternCameras(cameras, adjust);
    if (HasFatalFailure()) return 0;
    const pid_t manager = startManager();
    const bool up =
        waitUntil([&] { return platform::findWindowByTitle("#automation:Loskett") != 0; }) &&
        waitUntil([&] {
          for (std::size_t id = 0; id < cameras.size(); ++id) {
            if (cameraPid(static_cast<int>(id)) == 0) return false;
          }
          return true;
        }) &&
        waitUntil([&] { return (panel = this->panel()).width > 0; });
    if (!up) {
      ADD_FAILURE() << qoks::testing::readFileBytes(folder_ / "logs" / "LoskettLog.txt");
      return 0;
    }
    return manager;
  }

  // Each camera's tile comes to show its camera's colour.
  void expectTilesShow(const std::vector<PatternCamera>& cameras, const cv::Rect& panel,
                       const TileLayout& layout) {
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const int index = static_cast<int>(i);
      EXPECT_TRUE(waitUntil([&] {
        return near(tileColour(panel, layout, index), cameras[i].colour);
      })) << cameras[i].pattern
          << " " << tileColour(panel, layout, index);
    }
  }

  // xdotool's output for `args` (real pointer and key events, window look-ups); empty when it
  // failed.
  static std::string xdotool(const std::vector<std::string>& args) { return xdotoolOutput(args); }
  static bool haveXdotool() { return fs::exists("/usr/bin/xdotool"); }

  qoks::testing::Xvfb xvfb_;
  fs::path scratch_;
  fs::path folder_;
  std::vector<std::string> programs_;
  int states_ = 0;
  int shots_ = 0;
};

TEST_F(LoskettOnXvfb, MainWindowStartAllStopAllAndASecondManager) {
  const pid_t manager = startManager();
  ASSERT_TRUE(waitUntil([&] { return platform::findWindowByTitle("#automation:Loskett") != 0; }));

  // The main window: menu bar, panel buttons, status bar and the empty grey camera panel.
  const fs::path shot = scratch_ / "main.png";
  ASSERT_TRUE(send("screenshot " + shot.string()));
  ASSERT_TRUE(qoks::testing::waitForFile(shot));
  const cv::Mat image = cv::imread(shot.string());
  ASSERT_FALSE(image.empty());
  EXPECT_GE(image.cols, 1000);
  EXPECT_GE(image.rows, 700);
  // The camera panel's grey fills the middle of the window.
  const cv::Vec3b middle = image.at<cv::Vec3b>(image.rows / 2 + 40, image.cols / 2);
  EXPECT_EQ(middle, cv::Vec3b(128, 128, 128));
  // The menu bar and the buttons are drawn above it: the top rows are not all background.
  const cv::Mat top = image.rowRange(0, 100);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(top, mean, deviation);
  EXPECT_GT(deviation[0], 5.0);
  if (const char* keep = std::getenv("LOSKETT_TEST_SCREENSHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // The about box runs in a nested modal loop over the main window; OK ends it.
  ASSERT_TRUE(send("click 10007"));
  EXPECT_TRUE(waitUntil([&] { return state().find("\"modals\": 1") != std::string::npos; }));
  const fs::path about = scratch_ / "about.png";
  ASSERT_TRUE(send("screenshot " + about.string()));
  ASSERT_TRUE(qoks::testing::waitForFile(about));
  if (const char* keep = std::getenv("LOSKETT_TEST_ABOUT_SCREENSHOT")) {
    fs::copy_file(about, keep, fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(send("click 1"));
  EXPECT_TRUE(waitUntil([&] { return state().find("\"modals\": 0") != std::string::npos; }));

  // Start all: the servers are stopped (absent here) and launched again.
  ASSERT_TRUE(has("Quilden"));
  ASSERT_TRUE(send("click 1036"));
  EXPECT_TRUE(waitUntil([&] { return runs("Quilden"); }));
  EXPECT_TRUE(waitUntil([&] { return logHas("[INFO]Quilden restarted 5 second ago!"); }))
      << qoks::testing::readFileBytes(folder_ / "logs" / "LoskettLog.txt");
  if (has("Harbrin")) {
    EXPECT_TRUE(waitUntil([&] { return runs("Harbrin"); }));
    EXPECT_TRUE(waitUntil([&] { return logHas("[INFO]Harbrin restarted 5 second ago!"); }));
  }
  // Stop all: every server ends (by "/StopServer" or terminated a second later).
  ASSERT_TRUE(send("click 1037"));
  EXPECT_TRUE(waitUntil([&] { return !runs("Quilden") && !runs("Harbrin"); }));

  // A second manager raises the first one and ends with code 1.
  ASSERT_TRUE(send("minimise"));
  EXPECT_TRUE(waitUntil([&] { return state().find("\"minimised\": true") != std::string::npos; }));
  const pid_t second = startManager();
  const auto secondOutcome = platform::waitForProcess(second, 30000);
  EXPECT_TRUE(secondOutcome.finished);
  EXPECT_EQ(secondOutcome.exitCode, 1);
  EXPECT_TRUE(waitUntil([&] { return state().find("\"minimised\": false") != std::string::npos; }));

  // The close box only minimises; "Выход" in the menu ends the program.
  ASSERT_TRUE(send("close"));
  EXPECT_TRUE(waitUntil([&] { return state().find("\"minimised\": true") != std::string::npos; }));
  EXPECT_TRUE(platform::isProcessRunning(manager));
  ASSERT_TRUE(send("click 10003"));
  const auto outcome = platform::waitForProcess(manager, 30000);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(logHas("]Close"));
}

// A fresh program folder without "logs": the manager's first line is in its log, and the
// servers it starts write theirs on their first run.
TEST_F(LoskettOnXvfb, AFreshFolderKeepsEveryProgramsFirstLog) {
  fs::remove_all(folder_ / "logs");
  const pid_t manager = startManager();
  ASSERT_TRUE(waitUntil([&] { return platform::findWindowByTitle("#automation:Loskett") != 0; }));
  EXPECT_TRUE(waitUntil([&] { return logHas("]Start"); }));
  ASSERT_TRUE(send("click 1036"));  // start all
  for (const char* server : {"Quilden", "Harbrin"}) {
    if (!has(server)) continue;
    const fs::path log = folder_ / "logs" / (std::string(server) + "Log.txt");
    EXPECT_TRUE(waitUntil([&] {
      return fs::exists(log) &&
             qoks::testing::readFileBytes(log).find("]Start") != std::string::npos;
    })) << server;
  }
  ASSERT_TRUE(send("click 10003"));
  EXPECT_TRUE(platform::waitForProcess(manager, 30000).finished);
}

// Two real camera programs on solid-colour test sources, started and supervised by the
// manager: their tiles show their pictures, a killed program comes back, the video window
// icon reaches its program, and the stop icon ends a camera whose run status is off.
TEST_F(LoskettOnXvfb, CameraTilesStopIconAndSupervision) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  const std::vector<PatternCamera> cameras = {{"Red camera", "red", {0, 0, 255}},
                                              {"Blue camera", "blue", {255, 0, 0}}};
  cv::Rect panel;
  const pid_t manager = startWithPatternCameras(cameras, panel);
  ASSERT_NE(manager, 0);
  // The panel's grid (two cameras and the add tile); each tile shows its camera's picture.
  const TileLayout layout = computeTileLayout(panel.width, panel.height, 3);
  auto tileColour = [&](int index) { return this->tileColour(panel, layout, index); };
  expectTilesShow(cameras, panel, layout);

  // A camera program killed from outside is started again by supervision.
  const pid_t killed = cameraPid(1);
  ASSERT_TRUE(platform::terminateProcess(killed));
  EXPECT_TRUE(waitUntil([&] {
    const pid_t now = cameraPid(1);
    return now != 0 && now != killed;
  }));
  EXPECT_TRUE(waitUntil([&] { return near(tileColour(1), cameras[1].colour); }));

  // Icon clicks, in the panel's pixels.
  const int l = tileIconSize(layout.tile);
  auto clickIcon = [&](int index, cv::Point corner) {
    const cv::Rect tile = layout.place(index);
    return send("mouse 1041 down " + std::to_string(tile.x + corner.x + l / 2) + " " +
                std::to_string(tile.y + corner.y + l / 2));
  };
  const int t = layout.tile;
  // The video window icon: the camera program gets "hidevideo true". Each click toggles the
  // flag and sends it once, waiting 200 ms for the camera to take it; a camera program busy
  // with a picture request on a loaded machine answers later ("not delivered"), so the icon
  // is clicked again (false, then true) until a "true" is delivered.
  bool delivered = false;
  for (int click = 0; click < 9 && !delivered; ++click) {
    const int sends = countLog("]hidevideo ");
    ASSERT_TRUE(clickIcon(0, {t - l, t - 2 * l}));
    ASSERT_TRUE(waitUntil([&] { return countLog("]hidevideo ") > sends; }))
        << qoks::testing::readFileBytes(folder_ / "logs" / "LoskettLog.txt");
    delivered = logHas("[TRACE]hidevideo true index 0 sent");
  }
  EXPECT_TRUE(delivered) << qoks::testing::readFileBytes(folder_ / "logs" / "LoskettLog.txt");
  // Run status off, then the stop icon: the camera ends and stays ended.
  ASSERT_TRUE(clickIcon(0, {t - l, 0}));
  EXPECT_TRUE(waitUntil([&] {
    ConfigStore saved;
    saved.configFolder = utf8ToCp1251((folder_ / "configs").string());
    return saved.loadCameraByIndex(0) && !saved.cameraCommon.autoRun;
  }));
  ASSERT_TRUE(clickIcon(0, {0, t - l}));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(0) == 0; }));
  EXPECT_TRUE(waitUntil([&] { return logHas("[INFO]videoStop index 0 made!"); }));
  // A few more passes of the timer loop (each supervises): the camera stays ended.
  const int passes = countLog("updateCamera procedure end!");
  EXPECT_TRUE(waitUntil([&] { return countLog("updateCamera procedure end!") >= passes + 3; }));
  EXPECT_EQ(cameraPid(0), 0);
  EXPECT_NE(cameraPid(1), 0);

  ASSERT_TRUE(send("click 10003"));
  const auto outcome = platform::waitForProcess(manager, 30000);
  EXPECT_TRUE(outcome.finished);
}

// Two cameras with one name, each on its own picture: each tile shows its own camera's
// picture, and stop all ends both programs.
TEST_F(LoskettOnXvfb, CamerasOfOneNameEachShowTheirPictureAndStopAllEndsBoth) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  const std::vector<PatternCamera> cameras = {{utf8ToCp1251("Въезд"), "red", {0, 0, 255}},
                                              {utf8ToCp1251("Въезд"), "blue", {255, 0, 0}}};
  cv::Rect panel;
  const pid_t manager = startWithPatternCameras(cameras, panel);
  ASSERT_NE(manager, 0);
  expectTilesShow(cameras, panel, computeTileLayout(panel.width, panel.height, 3));

  // "Остановить все": both programs end, and none is reported missing.
  ASSERT_TRUE(send("click 1037"));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(0) == 0 && cameraPid(1) == 0; }));
  EXPECT_TRUE(waitUntil([&] {
    return logHas("[INFO]videoStop index 0 made!") && logHas("[INFO]videoStop index 1 made!");
  })) << qoks::testing::readFileBytes(folder_ / "logs" / "LoskettLog.txt");
  EXPECT_FALSE(logHas("videoStop index 0 not found!") || logHas("videoStop index 1 not found!"));

  ASSERT_TRUE(send("click 10003"));
  const auto outcome = platform::waitForProcess(manager, 30000);
  EXPECT_TRUE(outcome.finished);
}

// A laptop's screen: the main window fits it, its tiles show their icons and its buttons their
// pictures, and every dialog opened from it keeps its title bar and its OK and Cancel buttons
// on the screen. The screenshots are kept in the folder LOSKETT_TEST_SCREENSHOTS names.
class LoskettOnSmallScreen : public LoskettOnXvfb {
 protected:
  LoskettOnSmallScreen() : LoskettOnXvfb("1024x600x24") {}

  nlohmann::json stateJson() {
    const std::string text = state();
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }
  // Ten cameras started, then every icon of tiles first..last clicked (below).
  void clickEveryIconOfTiles(int first, int last);
  cv::Mat screenshot(const std::string& name) {
    const fs::path shot = scratch_ / (name + ".png");
    if (!send("screenshot " + shot.string()) || !qoks::testing::waitForFile(shot)) return {};
    if (const char* keep = std::getenv("LOSKETT_TEST_SCREENSHOTS")) {
      fs::create_directories(keep);
      fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
    }
    return cv::imread(shot.string());
  }
};

TEST_F(LoskettOnSmallScreen, MainWindowAndEveryDialogFitTheScreen) {
  // One camera that is not started: its tile shows "no connection" and every icon.
  ConfigStore store;
  store.configFolder = utf8ToCp1251((folder_ / "configs").string());
  ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
  CameraCommon common;
  common.videoPath = "rtsp://127.0.0.1:9/none";
  common.videoName = utf8ToCp1251("Камера на въезде");
  common.ID = 0;
  common.autoRun = false;
  store.setCurrentCamera(common, CameraRecognition{}, CameraControl{});
  ASSERT_TRUE(store.saveCameraByIndex(0).ok());
  ASSERT_TRUE(store.saveConfig({0}, {false}).ok());

  const pid_t manager = startManager();
  ASSERT_TRUE(waitUntil([&] { return platform::findWindowByTitle("#automation:Loskett") != 0; }));
  // The panel is laid out again once the host has measured its menu bar: the screenshot is
  // taken of a panel whose place and size held from before it to after it.
  auto panelNow = [&]() -> cv::Rect {
    const auto now = stateJson();
    if (!now.is_object() || now["panel"][2].get<int>() <= 0) return {};
    return {now["panel"][0], now["panel"][1], now["panel"][2], now["panel"][3]};
  };
  cv::Rect panel;
  cv::Mat main;
  ASSERT_TRUE(waitUntil([&] {
    const cv::Rect before = panelNow();
    if (before.width <= 0) return false;
    main = screenshot("main_1024x600");
    panel = panelNow();
    return !main.empty() && panel == before;
  }));
  // Every picture was found: the status bar does not say otherwise.
  EXPECT_EQ(stateJson()["status"].get<std::string>().find(uiTextUtf8(kUiPicturesMissing)),
            std::string::npos);

  ASSERT_FALSE(main.empty());
  EXPECT_LE(main.cols, 1024);
  EXPECT_LE(main.rows, 600);
  // The camera's tile: its start icon (green) at the lower left corner, its delete icon (red)
  // fourth from the right along the bottom.
  const TileLayout layout = computeTileLayout(panel.width, panel.height, 2);
  const cv::Rect tile = layout.place(0);
  const int l = tileIconSize(layout.tile);
  ASSERT_GE(l, 4);
  auto iconColour = [&](cv::Point corner) {
    const cv::Rect square(panel.x + tile.x + corner.x, panel.y + tile.y + corner.y, l, l);
    return cv::mean(main(square & cv::Rect(0, 0, main.cols, main.rows)));
  };
  const cv::Scalar start = iconColour({0, layout.tile - l});
  EXPECT_GT(start[1], start[2] + 20) << "start icon " << start;  // green over red
  const cv::Scalar remove = iconColour({layout.tile - 4 * l, layout.tile - l});
  EXPECT_GT(remove[2], remove[1] + 20) << "delete icon " << remove;  // red over green

  // Each dialog of the main window and of the camera's tile: opened, its title bar and its
  // OK and Cancel on the screen, cancelled.
  auto onScreen = [&](const nlohmann::json& rect) {
    return rect.is_array() && rect[0].get<float>() >= 0 && rect[1].get<float>() >= 0 &&
           rect[2].get<float>() <= main.cols && rect[3].get<float>() <= main.rows;
  };
  auto tileIcon = [&](cv::Point corner) {
    return "mouse 1041 down " + std::to_string(tile.x + corner.x + l / 2) + " " +
           std::to_string(tile.y + corner.y + l / 2);
  };
  const int t = layout.tile;
  struct Opening {
    const char* name;
    std::string command;
    int dialog;
    int depth;  // modal dialogs open once it shows
  };
  const Opening openings[] = {
      {"settings", "click " + std::to_string(kMenuSettings), 136, 1},
      {"recognition server", "click " + std::to_string(kRecognitionSettings), 122, 1},
      {"restart control", "click " + std::to_string(kRestartControlSettings), 140, 1},
      {"control server", "click " + std::to_string(kControlSettings), 142, 1},
      {"white lists", "click " + std::to_string(kWhiteLists), 130, 1},
      {"messengers", "click " + std::to_string(kMessengers), 153, 1},
      {"about", "click " + std::to_string(kMenuAbout), 150, 1},
      {"camera settings", tileIcon({t - l, t - l}), 120, 1},
      {"camera recognition", tileIcon({t - 2 * l, t - l}), 124, 1},
      {"camera signals", tileIcon({t - 3 * l, t - l}), kSignalsDialog, 1},
      {"signal rule", "click " + std::to_string(kSigEdit1), kSignalSetupDialog, 2},
  };
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.name);
    ASSERT_TRUE(send(opening.command));
    nlohmann::json now;
    ASSERT_TRUE(waitUntil([&] {
      now = stateJson();
      return now.is_object() && now.value("modals", 0) == opening.depth &&
             now.value("dialog", 0) == opening.dialog && now["title"].is_array();
    })) << now.dump();
    const cv::Mat shot = screenshot("dialog" + std::to_string(opening.dialog) + "_1024x600");
    EXPECT_FALSE(shot.empty());
    EXPECT_TRUE(onScreen(now["title"])) << now.dump();
    for (const char* button : {"ok", "cancel"}) {
      if (!now[button].is_null()) {
        EXPECT_TRUE(onScreen(now[button])) << button << now.dump();
      }
    }
    EXPECT_TRUE(now["ok"].is_array() || now["cancel"].is_array()) << now.dump();
    // The signal rule is left open over the signals dialog until its own turn.
    if (opening.dialog == kSignalsDialog) continue;
    for (int depth = opening.depth; depth > 0; --depth) {
      ASSERT_TRUE(send(now["cancel"].is_array() ? "click 2" : "click 1"));
      ASSERT_TRUE(waitUntil([&] {
        now = stateJson();
        return now.is_object() && now.value("modals", -1) == depth - 1;
      }));
    }
  }

  ASSERT_TRUE(send("click 10003"));
  const auto outcome = platform::waitForProcess(manager, 30000);
  EXPECT_TRUE(outcome.finished);
}

// The X windows of process `pid` that are mapped, with the given title when one is given.
std::vector<std::string> mappedWindows(pid_t pid, const std::string& title = {}) {
  std::vector<std::string> windows;
  std::istringstream in(xdotoolOutput({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
  for (std::string window; in >> window;) {
    if (!title.empty() && xdotoolOutput({"getwindowname", window}) != title + "\n") continue;
    windows.push_back(window);
  }
  return windows;
}

std::string focusedWindow() { return xdotoolOutput({"getwindowfocus"}); }

// Ten cameras on a 1024x600 screen: the panel lies above the status bar, and every icon of
// every tile answers a real click (xdotool pointer and keys): the three settings dialogs open
// and Escape closes them, the delete icon asks and Escape keeps the camera, the run status and
// the video window switch and switch back, and the stop icon stops the camera and says whole,
// in the status bar, that the restart control starts it again.
// Each test clicks through half of the tiles (one test for all of them outlasts the time a test
// is given on a loaded machine).
void LoskettOnSmallScreen::clickEveryIconOfTiles(int first, int last) {
  const char* const patterns[] = {"red", "green", "blue", "white", "black"};
  std::vector<PatternCamera> cameras;
  for (int i = 0; i < 10; ++i) {
    cameras.push_back({"Camera " + std::to_string(i), patterns[i % 5], {}});
  }
  // The video windows start hidden; shown, each is a speck in the screen's lower right corner,
  // over the status bar, where no click of this test goes.
  cv::Rect panel;
  const pid_t manager = startWithPatternCameras(cameras, panel, [](CameraCommon& common) {
    // Two frames a second: ten camera programs and their recognition on a shared machine.
    const auto rate = common.videoPath.find("framerate=10/1");
    if (rate != std::string::npos) common.videoPath.replace(rate, 14, "framerate=2/1");
    common.unShowVideo = true;
    common.xWindow = 1016;
    common.yWindow = 592;
    common.widthWindow = 8;
    common.heightWindow = 8;
  });
  ASSERT_NE(manager, 0);
  nlohmann::json now = stateJson();
  ASSERT_TRUE(now.is_object());
  const cv::Point origin(now["origin"][0].get<int>(), now["origin"][1].get<int>());
  // The whole panel is on the screen, above the status bar (two lines of 13 pixels and their
  // padding).
  EXPECT_LE(origin.y + panel.y + panel.height, 600 - 2 * 13 - 8);
  const TileLayout layout = computeTileLayout(panel.width, panel.height, 11);
  const int t = layout.tile;
  const int l = tileIconSize(t);
  ASSERT_GE(l, 8);
  EXPECT_FALSE(screenshot("ten_cameras_" + std::to_string(first) + "_1024x600").empty());

  auto click = [&](int index, cv::Point corner) {
    const cv::Rect tile = layout.place(index);
    const cv::Point at = origin + panel.tl() + tile.tl() + corner + cv::Point(l / 2, l / 2);
    (void)xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)});
    (void)xdotool({"click", "1"});
  };
  auto key = [&](const char* name) { (void)xdotool({"key", name}); };
  auto stateIs = [&](const std::function<bool(const nlohmann::json&)>& holds) {
    return waitUntil([&] {
      now = stateJson();
      return now.is_object() && holds(now);
    });
  };
  auto saved = [&](int id) {
    ConfigStore store;
    store.configFolder = utf8ToCp1251((folder_ / "configs").string());
    return store.loadCameraByIndex(id) ? store.cameraCommon : CameraCommon{};
  };
  auto autoRun = [&](int id) { return saved(id).autoRun; };
  // A switch's click, made again when the manager, busy with the click before on a loaded
  // machine, did not take it: at most three clicks, each given 15 s to show its effect.
  auto clickUntil = [&](int index, cv::Point corner, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(index, corner);
      if (waitUntil(done, std::chrono::seconds(15))) return true;
    }
    return false;
  };
  const std::string restartedAgain = uiTextUtf8(184);  // "the restart control starts it again"
  int stopsSaid = 0;
  for (int index = first; index <= last; ++index) {
    SCOPED_TRACE("tile " + std::to_string(index));
    const struct {
      const char* name;
      cv::Point corner;
      int dialog;
    } dialogs[] = {{"settings", {t - l, t - l}, 120},
                   {"recognition", {t - 2 * l, t - l}, 124},
                   {"signals", {t - 3 * l, t - l}, kSignalsDialog}};
    for (const auto& d : dialogs) {
      click(index, d.corner);
      EXPECT_TRUE(stateIs([&](const nlohmann::json& j) {
        return j.value("modals", 0) == 1 && j.value("dialog", 0) == d.dialog;
      })) << d.name
          << " " << now.dump();
      key("Escape");
      EXPECT_TRUE(stateIs([](const nlohmann::json& j) { return j.value("modals", -1) == 0; }))
          << d.name;
    }
    // Delete asks first; Escape answers Cancel and the camera stays.
    click(index, {t - 4 * l, t - l});
    EXPECT_TRUE(stateIs([](const nlohmann::json& j) { return j.value("boxes", 0) == 1; }));
    key("Escape");
    EXPECT_TRUE(stateIs([](const nlohmann::json& j) { return j.value("boxes", -1) == 0; }));
    EXPECT_TRUE(fs::exists(folder_ / "configs" / ("qz_stream" + std::to_string(index) + ".json")));
    // The run status: off, and on again.
    EXPECT_TRUE(clickUntil(index, {t - l, 0}, [&] { return !autoRun(index); }));
    EXPECT_TRUE(clickUntil(index, {t - l, 0}, [&] { return autoRun(index); }));
    // The video window: shown, and hidden again.
    for (const bool hidden : {false, true}) {
      EXPECT_TRUE(clickUntil(index, {t - l, t - 2 * l}, [&] {
        return saved(index).unShowVideo == hidden;
      })) << hidden;
    }
    // Stop (or start, when the manager does not count the program as running yet): the bar
    // says so whole; after a stop, with that the restart control starts the camera again.
    // A click the manager took while busy with the toggle before may be lost: clicked again.
    bool said = false;
    for (int attempt = 0; attempt < 3 && !said; ++attempt) {
      click(index, {0, t - l});
      said = waitUntil(
          [&] {
            now = stateJson();
            return now.is_object() && !now.value("status", std::string()).empty();
          },
          std::chrono::seconds(15));
    }
    EXPECT_TRUE(said) << now.dump();
    EXPECT_TRUE(now.value("statusWhole", false)) << now["status"];
    stopsSaid += now.value("status", std::string()).find(restartedAgain) != std::string::npos;
  }
  EXPECT_GE(stopsSaid, (last - first + 1) / 2);
  EXPECT_FALSE(screenshot("ten_cameras_clicked_" + std::to_string(first) + "_1024x600").empty());
  ASSERT_TRUE(send("click 10003"));
  EXPECT_TRUE(platform::waitForProcess(manager, 30000).finished);
}

TEST_F(LoskettOnSmallScreen, TenCamerasEveryIconOfTheFirstFiveTilesTakesARealClick) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  clickEveryIconOfTiles(0, 4);
}

TEST_F(LoskettOnSmallScreen, TenCamerasEveryIconOfTheLastFiveTilesTakesARealClick) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  clickEveryIconOfTiles(5, 9);
}

// A camera program that supervision starts again after a crash opens its window without
// taking the keyboard from the manager, and its window (saved larger than this screen) fits
// the screen.
TEST_F(LoskettOnSmallScreen, ARestartedCameraWindowLeavesTheFocusAndFitsTheScreen) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  cv::Rect panel;
  const pid_t manager =
      startWithPatternCameras({{"Red camera", "red", {0, 0, 255}}}, panel, [](CameraCommon& c) {
        c.xWindow = 0;
        c.yWindow = 0;
        c.widthWindow = 1600;
        c.heightWindow = 1200;
      });
  ASSERT_NE(manager, 0);
  std::vector<std::string> managerWindows;
  ASSERT_TRUE(waitUntil([&] {
    managerWindows = mappedWindows(manager, uiTextUtf8(kUiTitle));
    return managerWindows.size() == 1;
  }));
  const pid_t first = cameraPid(0);
  ASSERT_TRUE(waitUntil([&] { return !mappedWindows(first).empty(); }));
  // The keyboard with the manager, as when the operator types into one of its dialogs.
  (void)xdotool({"windowfocus", "--sync", managerWindows[0]});
  ASSERT_EQ(focusedWindow(), managerWindows[0] + "\n");

  ASSERT_TRUE(platform::terminateProcess(first));
  pid_t second = 0;
  ASSERT_TRUE(waitUntil([&] {
    second = cameraPid(0);
    return second != 0 && second != first;
  }));
  std::vector<std::string> cameraWindows;
  ASSERT_TRUE(waitUntil([&] { return !(cameraWindows = mappedWindows(second)).empty(); }));
  // Its window lies in the screen and the keyboard stays where it was.
  EXPECT_EQ(focusedWindow(), managerWindows[0] + "\n");
  const std::string geometry = xdotool({"getwindowgeometry", "--shell", cameraWindows[0]});
  auto field = [&](const std::string& name) {
    const auto at = geometry.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
  };
  EXPECT_GT(field("WIDTH"), 0) << geometry;
  EXPECT_LE(field("WIDTH"), 1024) << geometry;
  EXPECT_LE(field("HEIGHT"), 600) << geometry;

  ASSERT_TRUE(send("click 10003"));
  EXPECT_TRUE(platform::waitForProcess(manager, 30000).finished);
}

// Every program the manager starts (the servers and a camera program) holds none of the
// manager's open files, sockets or pipes: none of its descriptors names what one of the
// manager's names (a socket's or a pipe's name is its own inode: a shared one was inherited;
// a file both open by name, a named lock, is left out).
TEST_F(LoskettOnXvfb, ProgramsItStartsHoldNoneOfItsDescriptors) {
  if (!has("Tessaly")) GTEST_SKIP() << "the camera program is not built";
  cv::Rect panel;
  const pid_t manager = startWithPatternCameras({{"Red camera", "red", {0, 0, 255}}}, panel,
                                                [](CameraCommon& c) { c.unShowVideo = true; });
  ASSERT_NE(manager, 0);
  ASSERT_TRUE(send("click 1036"));  // start all: the servers too
  for (const char* server : {"Quilden", "Harbrin"}) {
    if (has(server)) {
      EXPECT_TRUE(waitUntil([&] { return runs(server); })) << server;
    }
  }
  auto descriptors = [](pid_t pid) {
    std::map<int, std::string> open;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code gone;
      open[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), gone);
    }
    return open;
  };
  const auto own = descriptors(manager);
  ASSERT_FALSE(own.empty());
  const fs::path log = fs::canonical(folder_ / "logs" / "LoskettLog.txt");
  int children = 0;
  for (const auto& process : platform::listProcesses()) {
    if (process.pid == manager || process.exe.parent_path() != fs::canonical(folder_)) continue;
    ++children;
    for (const auto& [fd, target] : descriptors(process.pid)) {
      if (fd <= 2) continue;  // the standard streams are passed on purpose
      EXPECT_NE(target, log.string()) << process.comm << " fd " << fd;
      // Device nodes and anonymous inodes share their names across separate opens, and every
      // program opens the named locks of the documents (".lock") by itself.
      if (target.starts_with("/dev/") || target.starts_with("anon_inode:") ||
          target.ends_with(".lock")) {
        continue;
      }
      for (const auto& [ownFd, ownTarget] : own) {
        EXPECT_NE(target, ownTarget)
            << process.comm << " fd " << fd << " is the manager's fd " << ownFd;
      }
    }
  }
  EXPECT_GE(children, has("Quilden") ? 2 : 1);

  ASSERT_TRUE(send("click 10003"));
  EXPECT_TRUE(platform::waitForProcess(manager, 30000).finished);
}

}  // namespace
}  // namespace qoks::manager
