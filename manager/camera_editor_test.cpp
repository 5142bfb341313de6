/*
 * Drives the editor as an operator would: a test computes a pixel of the panel, passes it to
 * editCamera() and then looks at the table, the status bar, the recorded message boxes and the
 * documents read back from disk. Table, shell and editor are real, dialogs are lambdas that edit
 * the working records, and a thread with a message endpoint plays the camera program. A fixture
 * test fills dialogs_ first, then calls start(), then clicks. Commands go out as tasks, so
 * waitForTasks() comes before a look at what was sent. Two tests without the fixture check
 * needsRestart() and reportFailureText() directly.
 */
#include "manager/camera_editor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "common/platform/message_endpoint.h"
#include "common/stream_commands.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/shell.h"
#include "manager/ui/headless_host.h"
#include "manager/ui_texts.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

// Both lists pair a field name with a lambda that changes that one field, so a failure names the
// field whose comparison is wrong. A field added to CameraCommon belongs in one of them.
TEST(CameraChange, FieldsThatRestartTheProgram) {
  using Change = void (*)(CameraCommon&);
  // A value here must differ from the field's default, or old and now would be equal and the check
  // would fail. NaN has its own row because it compares unequal to every number, itself included,
  // and a comparison by tolerance could miss it.
  const std::pair<const char*, Change> restart[] = {
      {"videoPath", [](CameraCommon& c) { c.videoPath = "rtsp://x"; }},
      {"videoName", [](CameraCommon& c) { c.videoName = "other"; }},
      {"width", [](CameraCommon& c) { c.width = 1; }},
      {"height", [](CameraCommon& c) { c.height = 1; }},
      {"fps", [](CameraCommon& c) { c.fps = 6.0f; }},
      {"fps NaN", [](CameraCommon& c) { c.fps = std::nanf(""); }},
      {"reconnect", [](CameraCommon& c) { c.reconnect = true; }},
      {"secondsToReconnect", [](CameraCommon& c) { c.secondsToReconnect = 9; }},
      {"attempts", [](CameraCommon& c) { c.attempts = 2; }},
      {"aspect", [](CameraCommon& c) { c.aspect = true; }},
      {"onlyVideoStream", [](CameraCommon& c) { c.onlyVideoStream = true; }},
      {"writeVideo", [](CameraCommon& c) { c.writeVideo = true; }},
      {"writeOnlyNumObj", [](CameraCommon& c) { c.writeOnlyNumObj = true; }},
      {"writeTransport", [](CameraCommon& c) { c.writeTransport = true; }},
      {"writePerson", [](CameraCommon& c) { c.writePerson = true; }},
      {"videoChunk", [](CameraCommon& c) { c.videoChunk = 60; }},
      {"widthWrite", [](CameraCommon& c) { c.widthWrite = 640; }},
      {"heightWrite", [](CameraCommon& c) { c.heightWrite = 480; }},
      {"tcp", [](CameraCommon& c) { c.tcp = true; }},
      {"decodeNvidia", [](CameraCommon& c) { c.decodeNvidia = true; }},
      {"decodeDirectX", [](CameraCommon& c) { c.decodeDirectX = true; }},
      {"showConsole", [](CameraCommon& c) { c.showConsole = true; }},
  };
  // Changes a running program can live with: none of these may cost a restart. unShowVideo is
  // among them because it is passed on by a command to the running program.
  const std::pair<const char*, Change> keep[] = {
      {"xWindow", [](CameraCommon& c) { c.xWindow = 5; }},
      {"yWindow", [](CameraCommon& c) { c.yWindow = 5; }},
      {"widthWindow", [](CameraCommon& c) { c.widthWindow = 5; }},
      {"heightWindow", [](CameraCommon& c) { c.heightWindow = 5; }},
      {"display", [](CameraCommon& c) { c.display = 1; }},
      {"drawOptionsButtons", [](CameraCommon& c) { c.drawOptionsButtons = true; }},
      {"autoRun", [](CameraCommon& c) { c.autoRun = true; }},
      {"ID", [](CameraCommon& c) { c.ID = 7; }},
      {"unShowVideo", [](CameraCommon& c) { c.unShowVideo = true; }},
  };
  const CameraCommon old;
  // Starting from a fresh copy of old for every row keeps changes from adding up, so one restart
  // field cannot hide that the next is ignored.
  for (const auto& [name, change] : restart) {
    CameraCommon now = old;
    change(now);
    EXPECT_TRUE(CameraEditor::needsRestart(old, now)) << name;
  }
  for (const auto& [name, change] : keep) {
    CameraCommon now = old;
    change(now);
    EXPECT_FALSE(CameraEditor::needsRestart(old, now)) << name;
  }
}

// The window of camera `id`'s program that records the commands it receives.
class FakeCameraWindow {
 public:
  // The endpoint is registered under the camera's title and the key made from its id. A test
  // therefore passes the same name and id that start() wrote, here "Cam 0" and 0 for the first
  // camera.
  FakeCameraWindow(const std::string& title, int32_t id)
      : endpoint_(platform::MessageEndpoint::create(title, cameraWindowKey(id)).value_or(nullptr)) {
    // The thread starts in the constructor's body, after running_, mutex_ and commands_ are
    // initialised, since the loop uses them at once.
    thread_ = std::thread([this] {
      while (running_) {
        auto message = endpoint_->receive(20);
        // A receive that brings nothing leads back to the running_ check, which is how the loop
        // notices that the destructor wants it to end.
        if (!message) continue;
        {
          MutexLock lock(mutex_);
          // Going through c_str() cuts the text at its first zero byte, so a terminator sent along
          // does not spoil the comparison with a literal.
          commands_.push_back(message->bytes().c_str());
        }
        // Acknowledged after the command is stored and the mutex released: a sender that waits for
        // the acknowledgement can count on finding its command in commands().
        message->acknowledge();
      }
    });
  }
  ~FakeCameraWindow() {
    // The flag has to fall before join(), or the loop would never end; the join in turn must come
    // before the members go, because the thread still uses endpoint_ and commands_.
    running_ = false;
    thread_.join();
  }
  std::vector<std::string> commands() {
    MutexLock lock(mutex_);
    return commands_;
  }

 private:
  std::unique_ptr<platform::MessageEndpoint> endpoint_;
  std::atomic<bool> running_{true};
  Mutex mutex_;  // guards commands_
  std::vector<std::string> commands_ QOKS_GUARDED_BY(mutex_);
  std::thread thread_;
};

// A shell over the headless host with a real camera table and the editor on it.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qoks::testing::testScratchDir();
    fs::create_directories(folder_ / "configs");
    fs::create_directories(folder_ / "logs");
  }
  void TearDown() override {
    // Pending tasks are finished while the shell they belong to still exists. The editor goes
    // before the shell because it holds a reference to it.
    if (shell_) shell_->supervisor().waitForTasks();
    editor_.reset();
    shell_.reset();
  }

  // Builds the whole set-up from documents on disk: the camera files with ids 0 to cameras - 1,
  // then the main document that lists them, then context, table, shell and editor, which refer to
  // one another in that order. The drawing at the end gives the tiles their rectangles; without it
  // a click would hit nothing.
  void start(int cameras) {
    for (int i = 0; i < cameras; ++i) writeCamera(i, "Cam " + std::to_string(i));
    ConfigStore store;
    store.configFolder = configs();
    ASSERT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    std::vector<int32_t> ids;
    for (int i = 0; i < cameras; ++i) ids.push_back(i);
    ASSERT_TRUE(store.saveConfig(ids, std::vector<bool>(cameras, true)).ok());

    context_ = std::make_unique<ManagerContext>(folder_, configs());
    table_ = std::make_unique<CameraTable>(*context_);
    table_->setCommandTimeoutMs(5000);  // the fake windows answer on a loaded machine too
    shell_ = std::make_unique<Shell>(ui_, *context_, *table_, ShellServices{});
    ASSERT_TRUE(shell_->onCreate());
    table_->setStore(&shell_->store(), [this] { shell_->saveMainDocument(); });
    // The dialogs are copied into the editor here, so a lambda put into dialogs_ after start() has
    // no effect.
    editor_ = std::make_unique<CameraEditor>(*shell_, *table_, dialogs_);
    (void)table_->drawCameras(640, 480);
    ui_.mainWindow().statusText.clear();  // the start-up's note on missing pictures
  }

  void writeCamera(int id, const std::string& name) {
    ConfigStore store;
    store.configFolder = configs();
    CameraCommon common;
    common.videoName = name;
    common.ID = static_cast<uint32_t>(id);
    common.autoRun = true;
    store.setCurrentCamera(common, CameraRecognition{}, CameraControl{});
    ASSERT_TRUE(store.saveCameraByIndex(id).ok());
  }

  std::string configs() { return utf8ToCp1251((folder_ / "configs").string()); }

  // A new store reads the file again, so this shows what was really written and not what the table
  // holds in memory.
  CameraCommon savedCamera(int id) {
    ConfigStore store;
    store.configFolder = configs();
    EXPECT_TRUE(store.loadCameraByIndex(id));
    return store.cameraCommon;
  }
  MainConfig savedMainDocument() {
    ConfigStore store;
    store.configFolder = configs();
    EXPECT_TRUE(store.loadConfig(utf8ToCp1251(folder_.string())));
    return store.mainConfig;
  }

  // The panel point of icon `slot` of tile `index`.
  cv::Point iconPoint(int index, int slot) {
    // The add tile takes a place as well, hence the count plus one. With one camera on 640 x 480
    // the tile is 220 wide at (66, 13) and its icons are 24 wide, so the settings icon is clicked
    // at x = 66 + 196 + 12 = 274 and y = 13 + 196 + 12 = 221.
    const cv::Rect tile = computeTileLayout(640, 480, table_->cameraCount() + 1).place(index);
    const int l = tileIconSize(tile.width);
    const int c = tile.width;
    // The corners are written out here in slot order instead of being taken from the table's code,
    // so a moved icon or a renumbered slot makes the click tests fail.
    const cv::Point corners[kSlotCount] = {
        {0, c - l},         {c - l, c - l}, {c - 2 * l, c - l}, {c - 3 * l, c - l},
        {c - 4 * l, c - l}, {c - l, 0},     {c - l, c - 2 * l}};
    return {tile.x + corners[slot].x + l / 2, tile.y + corners[slot].y + l / 2};
  }
  cv::Point addTilePoint() {
    const cv::Rect tile =
        computeTileLayout(640, 480, table_->cameraCount() + 1).place(table_->cameraCount());
    return {tile.x + tile.width / 2, tile.y + tile.height / 2};
  }
  void click(cv::Point at) { editor_->editCamera(at.x, at.y); }
  // The status bar holds UTF-8 while the tests compare with uiText() and names in code page 1251,
  // so the text is converted back first.
  std::string status() { return utf8ToCp1251(ui_.mainWindow().statusText); }

  fs::path folder_;
  ui::HeadlessHost host_;
  ui::Ui ui_{host_};
  CameraDialogs dialogs_;
  std::unique_ptr<ManagerContext> context_;
  std::unique_ptr<CameraTable> table_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<CameraEditor> editor_;
};

TEST_F(Editor, ClicksOutsideIconsChangeNothing) {
  int opened = 0;
  dialogs_.settings = [&opened](CameraEditor&) { return ++opened, ui::kIdOk; };
  start(1);
  const cv::Rect tile = computeTileLayout(640, 480, 2).place(0);
  // The centre of a tile lies clear of the icons, which run along its bottom edge and down its
  // right side. The point (1, 1) below is in the margin, as the first tile starts at (66, 13).
  click({tile.x + tile.width / 2, tile.y + tile.height / 2});
  click({1, 1});
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(table_->cameraCount(), 1);
  EXPECT_TRUE(status().empty());
}

TEST_F(Editor, AddCamera) {
  int opened = 0;
  bool accept = false;
  std::string titleFlagSeen;
  dialogs_.settings = [&](CameraEditor& editor) {
    ++opened;
    EXPECT_TRUE(editor.workingCameraCommon.newCamera);
    // Camera 0 exists, so 1 is the smallest free id and appears in the proposed name. The lambda
    // runs for both clicks, which also checks that the name typed before the cancel does not come
    // back.
    EXPECT_EQ(editor.workingCameraCommon.videoName, newCameraName(1));
    EXPECT_EQ(editor.workingCameraCommon.fps, 5.0f);
    EXPECT_EQ(editor.workingCameraCommon.widthWindow, 800u);
    editor.workingCameraCommon.videoName = "Gate";
    return accept ? ui::kIdOk : ui::kIdCancel;
  };
  start(1);
  click(addTilePoint());  // cancelled: nothing added, nothing written
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(table_->cameraCount(), 1);
  EXPECT_FALSE(fs::exists(folder_ / "configs" / "qz_stream1.json"));

  accept = true;
  // The count is still 1 after the cancel, so the add tile has not moved and the same point is hit
  // again.
  click(addTilePoint());
  ASSERT_EQ(table_->cameraCount(), 2);
  const CameraCommon saved = savedCamera(1);
  EXPECT_EQ(saved.videoName, "Gate");
  EXPECT_TRUE(saved.autoRun);
  // The name typed in the settings dialog must reach the recognition record too, although that
  // dialog edited the common record alone.
  EXPECT_EQ(table_->getCameraRecognition(1).name, "Gate");
  EXPECT_EQ(savedMainDocument().videoStreams,
            (std::vector<std::string>{"qz_stream0.json", "qz_stream1.json"}));
  EXPECT_EQ(context_->view().videoStreams.size(), 2u);  // supervision sees the new camera
  EXPECT_EQ(status(), uiText(1) + "Gate");
}

TEST_F(Editor, FullTableOpensNoDialog) {
  int opened = 0;
  dialogs_.settings = [&opened](CameraEditor&) { return ++opened, ui::kIdOk; };
  start(0);
  for (int i = 0; i < kMaxCameras; ++i) {
    int32_t id = 0;
    // Cameras go straight into the table, without documents or clicks, until it is full. The id is
    // written by the call because useGivenId is false.
    ASSERT_EQ(table_->addCamera(CameraCommon{}, {}, {}, id, false), 0);
  }
  (void)table_->drawCameras(1600, 1200);
  const TileLayout layout = computeTileLayout(1600, 1200, kMaxCameras + 1);
  // Even a full table is laid out with one place more, so the add tile can still be clicked; the
  // refusal has to come from the editor and show in the status bar.
  const cv::Rect add = layout.place(kMaxCameras);
  editor_->editCamera(add.x + 1, add.y + 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(status(), uiText(2));
}

TEST_F(Editor, SettingsOfARunningCamera) {
  int step = 0;
  dialogs_.settings = [&step](CameraEditor& editor) {
    if (step == 0) editor.workingCameraCommon.unShowVideo = true;  // the window alone
    if (step == 1) editor.workingCameraCommon.xWindow = 300;       // geometry alone
    ++step;
    return ui::kIdOk;
  };
  start(1);
  // The title must equal the videoName in the document, and the window must exist before
  // updateCamera() looks for it.
  FakeCameraWindow window("Cam 0", 0);
  table_->updateCamera();  // a tick: the request, then the drawing that keeps the window
  (void)table_->drawCameras(-1, -1);
  ASSERT_EQ(table_->getStreamWindowFlag(0), 1);
  click(iconPoint(0, kSlotSettings));
  click(iconPoint(0, kSlotSettings));
  shell_->supervisor().waitForTasks();
  EXPECT_TRUE(savedCamera(0).unShowVideo);
  EXPECT_EQ(savedCamera(0).xWindow, 300);
  std::vector<std::string> hides;
  // Frame requests arrive in between and are no concern of this test. Everything else is kept, so
  // an unexpected stop command would show up in the list as well.
  for (const auto& command : window.commands()) {
    if (command.rfind("getimage", 0) != 0) hides.push_back(command);
  }
  // Two accepted dialogs, one command: the first changed unShowVideo, the second just the
  // geometry, which is saved but not sent.
  EXPECT_EQ(hides, std::vector<std::string>{"hidevideo true"});
}

TEST_F(Editor, VideoWindowIconSendsTheCommand) {
  start(1);
  FakeCameraWindow window("Cam 0", 0);
  table_->updateCamera();  // a tick: the request, then the drawing that keeps the window
  (void)table_->drawCameras(-1, -1);
  click(iconPoint(0, kSlotVideoWindow));
  // Waiting between the clicks keeps the two commands in order, since they would otherwise be
  // pending at the same time.
  shell_->supervisor().waitForTasks();
  click(iconPoint(0, kSlotVideoWindow));
  shell_->supervisor().waitForTasks();
  std::vector<std::string> hides;
  for (const auto& command : window.commands()) {
    if (command.rfind("hidevideo", 0) == 0) hides.push_back(command);
  }
  EXPECT_EQ(hides, (std::vector<std::string>{"hidevideo true", "hidevideo false"}));
  EXPECT_FALSE(savedCamera(0).unShowVideo);
}

// The tile's stop of a running camera: when the restart control will start it again (the
// control on, supervision of the main document on, the camera's run status on), the status
// bar says so and how to keep it stopped; otherwise only that the stop was sent.
TEST_F(Editor, StopSaysWhenTheRestartControlStartsTheCameraAgain) {
  // The first row has the three conditions met; each further row switches off exactly one, which
  // shows that every condition is needed for the hint.
  const struct {
    bool restartControl;
    bool startStatus;
    bool runStatus;
    bool told;
  } cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.restartControl << c.startStatus << c.runStatus);
    // The previous round's objects are destroyed users first: the editor refers to shell and
    // table, the shell to table and context, the table to the context. start() then writes the
    // documents anew, with the run status on.
    editor_.reset();
    shell_.reset();
    table_.reset();
    context_.reset();
    start(1);
    FakeCameraWindow window("Cam 0", 0);
    table_->updateCamera();
    (void)table_->drawCameras(-1, -1);
    ASSERT_EQ(table_->getStreamWindowFlag(0), 1);
    context_->runState = c.restartControl ? kRunStateOn : 0;
    // The view is copied, changed and published whole, so its other fields, such as the camera
    // list, stay as start() left them.
    SupervisionView view = context_->view();
    view.startStatus = c.startStatus;
    context_->publish(view);
    if (!c.runStatus) {
      bool on = true;
      // The camera starts with its run status on, so a single toggle switches it off; the check on
      // the returned value guards that assumption.
      ASSERT_TRUE(table_->toggleCameraRunStatus(0, on));
      ASSERT_FALSE(on);
    }
    click(iconPoint(0, kSlotStartStop));
    shell_->supervisor().waitForTasks();
    EXPECT_EQ(status(), uiText(100) + "Cam 0" + (c.told ? uiText(184) : std::string()));
  }
}

TEST_F(Editor, DeleteAsksFirst) {
  start(2);
  // The answers are used up in order: the first question is cancelled, the second confirmed.
  host_.answer({ui::kIdCancel, ui::kIdOk});
  click(iconPoint(0, kSlotDelete));
  EXPECT_EQ(table_->cameraCount(), 2);
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].caption, uiTextUtf8(57));
  EXPECT_EQ(host_.shownBoxes()[0].style, ui::MessageBoxStyle::warningOkCancel);
  click(iconPoint(0, kSlotDelete));
  ASSERT_EQ(table_->cameraCount(), 1);
  // Deleting index 0 moves the second camera down to it, while its id and its document name keep
  // the 1.
  EXPECT_EQ(table_->getCameraCommon(0).videoName, "Cam 1");
  EXPECT_EQ(savedMainDocument().videoStreams, std::vector<std::string>{"qz_stream1.json"});
  EXPECT_TRUE(fs::exists(folder_ / "configs" / "qz_stream0.json"));  // the document stays
  EXPECT_EQ(status(), uiText(60) + "Cam 0");
}

TEST_F(Editor, RunStatusIsSavedAndStartsNothing) {
  start(1);
  click(iconPoint(0, kSlotRunStatus));
  EXPECT_FALSE(table_->plannedRun(0));
  EXPECT_FALSE(savedCamera(0).autoRun);
  EXPECT_EQ(savedMainDocument().autoRunStreams, std::vector<bool>{false});
  EXPECT_EQ(status(), uiText(59) + "Cam 0");
  // The toggle concerns what supervision will do later; a pending task here would mean that a
  // program was started or stopped at once.
  EXPECT_EQ(shell_->supervisor().pendingCount(), 0u);
}

TEST_F(Editor, ReportWithoutControlServerShowsTheMessage) {
  dialogs_.signals = [](CameraEditor& editor) {
    editor.workingCameraControl.reportRequested = true;
    editor.workingCameraControl.timeMinStop = 44;
    return ui::kIdOk;
  };
  start(1);
  // With this status the editor must not try the server at all: the box is expected right after
  // the click, with no wait for tasks.
  context_->controlStatus = -1;
  click(iconPoint(0, kSlotSignals));
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].text, uiTextUtf8(124));
  EXPECT_EQ(host_.shownBoxes()[0].caption, uiTextUtf8(kUiCaptionMessage));
  // The report is refused, yet the other edit made in the same dialog is kept. The request flag is
  // a one-time order and must not stay in the table, or it could be taken for a new request later.
  EXPECT_EQ(table_->getCameraControl(0).timeMinStop, 44);
  EXPECT_FALSE(table_->getCameraControl(0).reportRequested);
  EXPECT_EQ(status(), uiText(54) + "Cam 0");
}

// The control server is taken for running but refuses the report (or is gone by the time
// the request arrives): the operator gets an error box that says so, not the notice that the
// report is on its way.
TEST_F(Editor, RefusedReportShowsAnError) {
  dialogs_.signals = [](CameraEditor& editor) {
    editor.workingCameraControl.reportRequested = true;
    return ui::kIdOk;
  };
  ConfigStore control;  // a port where nothing listens
  control.configFolder = configs();
  control.controlSrv.port = qoks::testing::freeLoopbackPort();
  // The port is saved before start(), so that the shell is built over a control document that
  // already names it.
  ASSERT_TRUE(control.saveControlGlobal().ok());
  start(1);
  context_->controlStatus = 0;
  click(iconPoint(0, kSlotSignals));
  // The wait comes before the pump: the request must have ended before its outcome can be waiting
  // for the GUI thread.
  shell_->supervisor().waitForTasks();
  (void)ui_.pump();  // the outcome comes back to the GUI thread
  ASSERT_EQ(host_.shownBoxes().size(), 1u);
  EXPECT_EQ(host_.shownBoxes()[0].text, uiTextUtf8(kUiReportFailed) + uiTextUtf8(182));
  EXPECT_EQ(host_.shownBoxes()[0].style, ui::MessageBoxStyle::errorOk);
  // The notice that the request went out stays; the box says it failed.
  EXPECT_EQ(status(), uiText(123));
}

// The report's failure box says in Russian what failed and where to mend it; a server's own
// text follows its advice as it was answered.
TEST(ReportFailure, TextsSayWhatFailedAndWhatToDo) {
  // The rows cover the three forms: no answer gives advice 182, a refusal gives advice 183
  // followed by the server's text, and a refusal without text ends after the advice.
  const std::string failed = uiTextUtf8(kUiReportFailed);
  const struct {
    Status outcome;
    std::string shown;
  } cases[] = {
      {Status::unavailable("no answer from the control server (Read)"), failed + uiTextUtf8(182)},
      {Status::ioError("ERROR: Cann't create directory: /r/x"),
       failed + uiTextUtf8(183) + "ERROR: Cann't create directory: /r/x"},
      {Status::ioError(""), failed + uiTextUtf8(183)},
  };
  for (const auto& c : cases) EXPECT_EQ(reportFailureText(c.outcome), c.shown);
  // The advice names a setting by its label, so the operator can find it; renaming that label
  // means changing this text too.
  EXPECT_NE(uiTextUtf8(183).find("«Папку для отчетов»"), std::string::npos);
}

TEST_F(Editor, CancelledDialogsChangeNothing) {
  dialogs_.recognition = [](CameraEditor& editor) {
    editor.workingCameraRecognition.minConf = 0.8f;
    return ui::kIdCancel;
  };
  start(1);
  click(iconPoint(0, kSlotSettings));  // no dialog wired: Cancel
  click(iconPoint(0, kSlotRecognition));
  // The dialog had already put 0.8 into the working record. Cancel must keep it there, leaving the
  // table at its 0.5.
  EXPECT_EQ(table_->getCameraRecognition(0).minConf, 0.5f);
  EXPECT_TRUE(status().empty());
}

}  // namespace
}  // namespace qoks::manager
