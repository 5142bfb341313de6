/*
 * Builds the manager's main window and its panel, loads the stored documents into working records,
 * and turns menu, tray, timer and panel events into saved settings and requests to the supervisor.
 * A setting travels one way: a dialog edits a working record, the record is copied into the store
 * and written, and publishView hands a snapshot to the context for other threads. onCreate must
 * run first, because it creates the panel, fills the records and starts the timer loop. Interface
 * texts exist in two encodings: code page 1251 for status texts and composed displays, UTF-8 for
 * what goes straight to the window or a message box.
 */
#include "manager/shell.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/text.h"
#include "manager/about_box.h"
#include "manager/pictures.h"
#include "manager/templates.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

namespace {

// Gives a text in UTF-8 for menus, titles and message boxes. It does not fit setStatusText, which
// takes code page 1251 and converts by itself; a UTF-8 text passed there would be converted twice.
std::string utf8(int number) { return uiTextUtf8(number); }

// A document that could not be written goes into the log: the settings stay in effect for this
// run, and the next save tries again.
void logIfNotSaved(const ManagerContext& context, const Status& saved) {
  if (!saved.ok()) context.writeLog(kLogError, saved.toString());
}

// Turns a 3-channel BGR image into the RGBA picture the panel shows. An empty image gives an empty
// picture, and the early return matters because cvtColor throws on an empty source.
ui::Picture pictureOfBgr(const cv::Mat& bgr) {
  ui::Picture picture;
  if (bgr.empty()) return picture;
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  picture.width = rgba.cols;
  picture.height = rgba.rows;
  // cvtColor allocated this matrix itself, so its rows lie without gaps and total() * 4 bytes can
  // be copied in one piece. A 640 x 240 image gives 614400 bytes. The copy leaves the picture
  // independent of both matrices.
  picture.rgba.assign(rgba.data, rgba.data + rgba.total() * 4);
  return picture;
}

// Calling an empty std::function would throw, so a dialog that was not supplied counts as
// cancelled and callers need no check of their own.
int dialogResult(const std::function<int(Shell&)>& dialog, Shell& shell) {
  return dialog ? dialog(shell) : ui::kIdCancel;
}

}  // namespace

// The text is fixed at build time: LOSKETT_VERSION must be defined as a string literal, and a
// build without it reports the fallback.
std::string getVersionString() {
#ifdef LOSKETT_VERSION
  return LOSKETT_VERSION;
#else
  return "Unknown version";
#endif
}

Shell::Shell(ui::Ui& ui, ManagerContext& context, CameraSide& cameras, ShellServices services)
    : ui_(ui),
      context_(context),
      cameras_(cameras),
      services_(std::move(services)),
      supervisor_(std::make_unique<Supervisor>(context, cameras)) {
  // This value holds until onCreate replaces the whole record with the messenger settings read
  // from the store.
  workingMessengers.port = 1236;
  store_.configFolder = context_.configFolder();
}

// The flag is raised here as well as in exitProgram, so a shell destroyed without the exit command
// sets it too. The supervisor goes next, explicitly, while the members and the referenced context
// and cameras still exist for its running tasks.
Shell::~Shell() {
  context_.quitFlag = true;
  supervisor_.reset();  // ends the timer loop and waits for the tasks still running
}

// Assigns the complete menu, so a repeated call replaces the entries and does not add to them. The
// ids given here are the ones onMenuCommand switches on; the two popups only carry their items.
void Shell::createMainMenu() {
  auto& menu = ui_.mainWindow().menu;
  menu = {{kMenuFile,
           utf8(kUiMenuFile),
           {{kMenuOpenSystemLog, utf8(kUiMenuOpenSystemLog)},
            {kMenuOpenRecognitionLog, utf8(kUiMenuOpenRecognitionLog)},
            {kMenuSettings, utf8(kUiMenuSettings)},
            {kMenuExit, utf8(kUiMenuExit)}}},
          {kMenuHelpPopup,
           utf8(kUiMenuHelpPopup),
           {{kMenuHelp, utf8(kUiMenuHelp)}, {kMenuAbout, utf8(kUiMenuAbout)}}}};
}

// Needs panel_, so onCreate calls it after creating the panel. Missing button pictures pass
// silently, while a missing tile icon is reported in the status bar.
void Shell::loadButtonImages() {
  const auto images = picturesFolder(context_.programFolder());
  for (const auto& [id, file] : kButtonPictures) {
    ui::Picture picture = loadPicture(images / file);
    if (!picture.empty()) panel_->setPicture(id, std::move(picture));  // else the caption stays
  }
  std::vector<cv::Mat> loaded;
  bool missing = false;
  for (const char* icon : kTileIconFiles) {
    // An unreadable icon is still pushed as an empty image, which keeps the positions in the list
    // equal to those in kTileIconFiles.
    loaded.push_back(readImage(images / icon));
    missing = missing || loaded.back().empty();
  }
  cameras_.setIcons(std::move(loaded));
  if (missing) setStatusText(uiText(kUiPicturesMissing));
}

void Shell::applyLogLevel() {
  // The level comes from a document that can hold any number, so it is limited to 0..5: 9 becomes
  // 5 and -2 becomes 0. Without a log in the context nothing happens.
  if (const auto log = context_.log())
    log->setLevel(std::clamp(workingMainConfig.systemLevel, 0, 5));
}

// Fills the camera table in the order of the main document's list. One bad camera is logged and
// skipped, so it does not keep the others from loading. The main document and the log must be in
// place before the call.
void Shell::loadCameras() {
  const auto names = workingMainConfig.videoStreams;
  const auto runFlags = workingMainConfig.autoRunStreams;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!store_.loadCamera(name)) {
      context_.writeLog(kLogError, "LoadCamera " + name + " error!");
      // The camera keeps its place in the main document (its document may be mended).
      const int number = cameraNumberOfDocument(name);
      // saveMainDocument passes numbers, not names, to the store, so a failed camera is remembered
      // only when its name can be rebuilt exactly from its number. "qz_stream1.json" passes;
      // "qz_stream01.json" cannot, since to_string writes no leading zero.
      if (number >= 0 && name == "qz_stream" + std::to_string(number) + ".json") {
        // The flag list may be shorter than the name list; a camera without a flag counts as not
        // planned to run.
        failedCameras_.push_back({number, i < runFlags.size() && runFlags[i]});
      }
      continue;
    }
    // The store has one slot for the current camera, which the next loadCamera call reuses, so the
    // three parts are copied out first.
    const CameraCommon common = store_.cameraCommon;
    CameraRecognition recognition = store_.cameraRecognition;
    CameraControl control = store_.cameraControl;
    // The name in the common part is the one that counts: it overwrites whatever the recognition
    // and control parts carried.
    recognition.name = common.videoName;
    control.name = common.videoName;
    context_.writeLog(kLogTrace, "LoadCamera " + name + " ok!");
    int32_t id = static_cast<int32_t>(common.ID);
    if (cameras_.addCamera(common, recognition, control, id, true) == 0) {
      // The camera just added is the last in the table, hence count minus one. The switch in the
      // camera's own document decides here; the main document's flag is used just for cameras that
      // failed to load.
      if (!common.autoRun) cameras_.setPlannedRun(cameras_.cameraCount() - 1, false);
      context_.writeLog(kLogTrace, "AddCamera " + common.videoName + " ok!");
    } else {
      setStatusText(uiText(kUiCameraLoadError) + name);
      context_.writeLog(kLogError, "AddCamera " + common.videoName + " error!");
    }
  }
}

// The order of the steps is binding: the panel before its pictures, the main document before the
// log whose path it holds, the log before the cameras that report to it, and the records before
// they are published and the timer loop starts. A broken main document ends the start; later
// broken documents do not.
bool Shell::onCreate() {
  createMainMenu();
  ui::MainWindow& window = ui_.mainWindow();
  window.title = utf8(kUiTitle);
  panel_ =
      &ui_.createChild(mainPanelTemplate(), [this](ui::Dialog& dialog, const ui::Message& message) {
        return mainPanelDlgProc(dialog, message);
      });
  window.panel = panel_;
  loadButtonImages();

  const std::string programFolder = utf8ToCp1251(context_.programFolder().string());
  // On failure the start stops before the log, the timer and the timer loop exist. The destructor
  // still copes with that state.
  if (!store_.loadConfig(programFolder)) {
    ui_.messageBox(nullptr, utf8(kUiMainDocumentBroken), utf8(kUiCaptionMessage),
                   ui::MessageBoxStyle::errorOk);
    return false;
  }
  workingMainConfig = store_.mainConfig;
  // The stored switch can only turn supervision on here; otherwise the context keeps the state it
  // already had.
  if (workingMainConfig.globalRestart) context_.runState = kRunStateOn;

  auto log =
      std::make_shared<LogBuffer>(nativePath(workingMainConfig.systemLogPath + "/LoskettLog.txt"));
  log->redirect(std::cerr);
  // The context takes over the log. applyLogLevel fetches it from there, so it has to come after
  // this line.
  context_.setLog(std::move(log));
  applyLogLevel();
  if (services_.rebuildArchive) services_.rebuildArchive(workingMainConfig);
  context_.writeLog(kLogTrace, "ConfigGlobal ok!");

  loadCameras();

  // A failed load is logged and shown, but start-up goes on and the working record keeps its
  // present values. The control document below is handled the same way.
  if (store_.loadRecogGlobal()) {
    context_.writeLog(kLogTrace, "loadRecogGlobal ok!");
    workingRecognition = store_.recogSrv;
  } else {
    context_.writeLog(kLogError, "loadRecogGlobal error!");
    ui_.messageBox(nullptr, utf8(kUiRecognitionDocumentBroken), utf8(kUiCaptionMessage),
                   ui::MessageBoxStyle::errorOk);
  }
  if (store_.loadControlGlobal()) {
    context_.writeLog(kLogTrace, "loadControlGlobal ok!");
    workingControl = store_.controlSrv;
  } else {
    context_.writeLog(kLogError, "loadControlGlobal error!");
    ui_.messageBox(nullptr, utf8(kUiControlDocumentBroken), utf8(kUiCaptionMessage),
                   ui::MessageBoxStyle::errorOk);
  }
  store_.loadSignals();
  store_.loadAllWhiteLists();
  (void)store_.loadMessengers();  // a broken document is logged and read as far as it goes
  workingMessengers = store_.messengers;

  // Published before the clients and the timer loop start, so the other threads find the loaded
  // ports, paths and camera lists from their first pass.
  publishView();
  supervisor_->workers().initHTTPClient();
  supervisor_->workers().initHTTPClientDirect();
  supervisor_->workers().initHTTPClientMes();
  ui_.setTimer(kMainTimer, std::chrono::milliseconds(kMainTimerMs), [this] { onTimer(); });
  supervisor_->startTimerLoop();
  context_.writeLog(kLogTrace, "OnCreate ok!");
  return true;
}

// Copies the values other threads need, so they do not read the working records while a dialog
// edits them. Call it after changing a record that feeds the view. The camera lists come from the
// store, because saveConfig is what brings them up to date.
void Shell::publishView() {
  SupervisionView view;
  view.startStatus = workingMainConfig.startStatus;
  view.videoStreams = store_.mainConfig.videoStreams;
  view.autoRunStreams = store_.mainConfig.autoRunStreams;
  view.messengersOn = workingMessengers.on;
  view.systemLogPath = workingMainConfig.systemLogPath;
  view.videoPath = workingMainConfig.videoPath;
  view.recognitionPort = workingRecognition.port;
  view.controlPort = workingControl.port;
  view.messengerPort = workingMessengers.port;
  context_.publish(std::move(view));
}

// The camera table, not the working record, decides the lists. The record goes into the store,
// saveConfig receives the current ids and run flags, and the resulting lists are copied back so
// that the next save starts from them. A failed write is logged and the view is still published.
void Shell::saveMainDocument() {
  store_.mainConfig = workingMainConfig;
  std::vector<int32_t> ids = cameras_.getCameraIds();
  std::vector<bool> runFlags = cameras_.getCameraRunFlags();
  for (const auto& [number, run] : failedCameras_) {
    // Cameras that failed to load follow the loaded ones: ids 0 and 2 with failed camera 1 give 0,
    // 2, 1. A number that a loaded camera has meanwhile taken is skipped, so it is not listed
    // twice.
    if (std::find(ids.begin(), ids.end(), number) == ids.end()) {
      ids.push_back(number);
      runFlags.push_back(run);
    }
  }
  logIfNotSaved(context_, store_.saveConfig(ids, runFlags));
  workingMainConfig.videoStreams = store_.mainConfig.videoStreams;
  workingMainConfig.autoRunStreams = store_.mainConfig.autoRunStreams;
  publishView();
}

void Shell::setStatusText(const std::string& text) {
  ui_.mainWindow().statusText = cp1251ToUtf8(text);
  statusTextTicks_ = 0;
}

void Shell::updateStatusPanel() {
  if (panel_ == nullptr) return;
  // Read once, so the test for -1 and the number printed agree even if the value changes
  // meanwhile. -1 reads as stopped, while 0 is shown as a running analysis with 0 frames per
  // second.
  const int fps = context_.inferenceFps;
  const std::string services =
      uiText(kUiAnalysis) +
      (fps == -1 ? uiText(kUiStop) : std::to_string(fps) + uiText(kUiFramesPerSecond)) + "\r\n" +
      uiText(kUiControl) + (context_.runState == kRunStateOn ? uiText(kUiOk) : uiText(kUiStop)) +
      "\r\n" + uiText(kUiManagement) +
      (context_.controlStatus == -1 ? uiText(kUiStop) : uiText(kUiOk)) + "\r\n" +
      uiText(kUiMessenger) + (context_.messengerStatus == -1 ? uiText(kUiStop) : uiText(kUiOk));
  panel_->setText(kServicesStatus, cp1251ToUtf8(services));
  const CameraCounts counts = cameras_.counts();
  const std::string cameras = uiText(kUiTotal) + std::to_string(counts.total) + "\r\n" +
                              uiText(kUiRunning) + std::to_string(counts.windowsPresent) + "\r\n" +
                              uiText(kUiPlanned) + std::to_string(counts.plannedRun);
  panel_->setText(kCameraCounts, cp1251ToUtf8(cameras));
}

void Shell::onTimer() {
  context_.writeLog(kLogTrace, "onTimer");
  // Raised before the minimised check, so the tick is signalled even when the window shows
  // nothing.
  context_.tickFlag = true;
  if (!context_.minimised) {
    // The counter is raised before the comparison: with a limit of 20, ticks 1 to 20 keep the text
    // and the 21st clears it. setStatusText also sets the counter back to 0.
    if (++statusTextTicks_ > kStatusTextTicks) setStatusText("");
    updateStatusPanel();
  }
}

// Asks the supervisor to start the programs and the cameras planned to run, then records the
// choice. The messenger joins in only when it is switched on. The second argument tells the
// supervisor to start the program again after stopping it.
void Shell::startAll() {
  supervisor_->asyncStopServer(Program::control, true);
  supervisor_->asyncStopServer(Program::inference, true);
  if (workingMessengers.on) supervisor_->asyncStopServer(Program::messenger, true);
  const auto runFlags = cameras_.getCameraRunFlags();
  for (std::size_t i = 0; i < runFlags.size(); ++i) {
    // The supervisor is given the camera's position in the table, not its id; the two differ once
    // ids have gaps.
    if (runFlags[i]) supervisor_->asyncVideoStart(static_cast<int>(i), -1);
  }
  // Set before the save, so the file and the published view both carry the new status.
  workingMainConfig.startStatus = true;
  saveMainDocument();
  setStatusText(uiText(kUiStartedAll));
}

// Wider than startAll on purpose of completeness: the messenger is stopped whether or not it is
// switched on, and the loop covers cameras that were not planned to run.
void Shell::stopAll() {
  supervisor_->asyncStopServer(Program::control, false);
  supervisor_->asyncStopServer(Program::inference, false);
  supervisor_->asyncStopServer(Program::messenger, false);
  const int count = cameras_.cameraCount();
  for (int i = 0; i < count; ++i) {
    supervisor_->asyncVideoStop(i);
  }
  workingMainConfig.startStatus = false;
  saveMainDocument();
  setStatusText(uiText(kUiStoppedAll));
}

// Handles two kinds of panel message, mouse events on the camera picture and button commands; in
// both, message.w names the control. The result is 0 in every case.
std::int64_t Shell::mainPanelDlgProc(ui::Dialog&, const ui::Message& message) {
  if (message.kind == ui::DialogMessage::mouse && message.w == kCameraPanel) {
    if (message.code == ui::kMouseLeftDown) setStatusText("");
    if (services_.panelMouse) {
      services_.panelMouse(message.code, ui::mouseX(message.l), ui::mouseY(message.l));
    }
    return 0;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  switch (static_cast<int>(message.w)) {
    case kStartAll:
      startAll();
      break;
    case kStopAll:
      stopAll();
      break;
    case kRecognitionSettings: {
      // Taken before the dialog opens, because the dialog edits the working record directly and
      // the old port would be gone afterwards.
      const int oldPort = workingRecognition.port;
      if (dialogResult(services_.recognitionDialog, *this) == ui::kIdOk) {
        store_.recogSrv = workingRecognition;
        logIfNotSaved(context_, store_.saveRecogGlobal());
        publishView();
        setStatusText(uiText(kUiRecognitionRestartSent));
        supervisor_->asyncStopServer(Program::inference, true);
        // The camera documents are rewritten only if the port really changed; other recognition
        // settings leave them alone.
        if (workingRecognition.port != oldPort) cameras_.saveAllCameras();
      } else {
        setStatusText("");
      }
      break;
    }
    case kControlSettings: {
      const int oldPort = workingControl.port;
      if (dialogResult(services_.controlDialog, *this) == ui::kIdOk) {
        store_.controlSrv = workingControl;
        logIfNotSaved(context_, store_.saveControlGlobal());
        publishView();
        setStatusText(uiText(kUiControlRestartSent));
        supervisor_->asyncStopServer(Program::control, true);
        if (workingControl.port != oldPort) cameras_.saveAllCameras();
      } else {
        setStatusText("");
      }
      break;
    }
    case kMessengers: {
      (void)store_.loadMessengers();
      // The dialog starts from what the document holds now, which replaces any messenger values
      // still in the working record.
      workingMessengers = store_.messengers;
      channelsChanged = false;
      setStatusText("");
      const bool ok = dialogResult(services_.messengerDialog, *this) == ui::kIdOk;
      // Channel edits are kept even when the messenger dialog itself is cancelled:
      // channelsChanged, cleared above, triggers the save, but the messenger program is left alone
      // without OK.
      if (ok || channelsChanged) {
        store_.messengers = workingMessengers;
        logIfNotSaved(context_, store_.saveMessengers());
        publishView();
      }
      if (ok) {
        supervisor_->asyncStopServer(Program::messenger, workingMessengers.on);
        const std::filesystem::path program =
            context_.programFolder() / programFileName(Program::messenger);
        std::error_code error;
        // The error_code overload makes an unreadable path count as missing and does not throw.
        // The check applies only when the service is switched on, since stopping it needs no
        // program file.
        if (workingMessengers.on && !std::filesystem::is_regular_file(program, error)) {
          // No restart to report: there is no messenger program to start.
          setStatusText("");
          ui_.messageBox(nullptr, utf8(kUiMessengerMissing) + context_.programFolder().string(),
                         utf8(kUiCaptionMessage), ui::MessageBoxStyle::errorOk);
        } else {
          setStatusText(
              uiText(workingMessengers.on ? kUiMessengerRestartSent : kUiMessengerStopSent));
        }
      }
      break;
    }
    case kWhiteLists:
      (void)dialogResult(services_.whiteListDialog, *this);
      setStatusText("");
      break;
    case kRestartControlSettings: {
      // Compared with the value after the dialog, so supervision and the status text change only
      // when the switch was flipped. OK without a flip just saves the document.
      const bool before = workingMainConfig.globalRestart;
      if (dialogResult(services_.restartControlDialog, *this) == ui::kIdOk) {
        saveMainDocument();
        if (!before && workingMainConfig.globalRestart) {
          context_.runState = kRunStateOn;
          setStatusText(uiText(kUiRestartControlOn));
        } else if (before && !workingMainConfig.globalRestart) {
          context_.runState = 0;
          setStatusText(uiText(kUiRestartControlOff));
        }
      } else {
        setStatusText("");
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// Shows a file given relative to a folder. A missing file and a file that could not be opened get
// different messages, and both return false.
bool Shell::openDocument(const std::string& folder, const std::string& relative) {
  // Resolves the ".." parts without touching the disk: "/opt/app" with "../doc/Loskett.pdf"
  // becomes "/opt/doc/Loskett.pdf", which is also the readable form for the message.
  const auto path = (std::filesystem::path(folder) / relative).lexically_normal();
  if (path.empty() || !std::filesystem::exists(path)) {
    ui_.messageBox(nullptr, utf8(kUiHelpMissing), utf8(kUiCaptionMessage),
                   ui::MessageBoxStyle::errorOk);
    return false;
  }
  if (services_.open && services_.open(path.string())) return true;
  // The file is there but nothing on this machine shows it: the operator gets its path.
  ui_.messageBox(nullptr, utf8(kUiHelpNotOpened) + path.string(), utf8(kUiCaptionMessage),
                 ui::MessageBoxStyle::errorOk);
  return false;
}

void Shell::openHelp() {
  // The operator's guide shipped beside the program; the manual's place of old when only it
  // is there.
  const std::string folder = context_.programFolder().string();
  std::error_code error;
  const bool guide = std::filesystem::exists(context_.programFolder() / kHelpFile, error);
  const bool manual = std::filesystem::exists(context_.programFolder() / kManualFile, error);
  (void)openDocument(folder, guide || !manual ? kHelpFile : kManualFile);
}

// Takes the folder as the main document stores it, in code page 1251, and converts it to the
// system's form for the opener and the message alike.
void Shell::openFolder(const std::string& cp1251Folder) {
  const std::string folder = nativePath(cp1251Folder).string();
  if (services_.open && services_.open(folder)) return;
  ui_.messageBox(nullptr, utf8(kUiFolderNotOpened) + folder, utf8(kUiCaptionMessage),
                 ui::MessageBoxStyle::errorOk);
}

void Shell::onMenuCommand(int id) {
  switch (id) {
    case kMenuSettings: {
      const bool autorunBefore = workingMainConfig.autoRunManager;
      if (dialogResult(services_.settingsDialog, *this) != ui::kIdOk) break;
      // Auto-start is touched only when its switch changed. If setting it fails, or no such
      // service was supplied, the switch alone goes back to its old value before the save; the
      // other settings are still kept.
      if (workingMainConfig.autoRunManager != autorunBefore) {
        const bool set =
            services_.setAutorun && services_.setAutorun(workingMainConfig.autoRunManager);
        if (!set) {
          workingMainConfig.autoRunManager = autorunBefore;
          ui_.messageBox(nullptr, utf8(kUiAutorunFailed), utf8(kUiCaptionMessage),
                         ui::MessageBoxStyle::errorOk);
        }
      }
      saveMainDocument();
      applyLogLevel();
      context_.writeLog(kLogTrace, "Global config changed!");
      // Comes after saveMainDocument, which has published the new settings by then.
      supervisor_->runPooled(PooledTask::updateConfig);
      setStatusText(uiText(kUiSettingsSaved));
      if (services_.rebuildArchive) services_.rebuildArchive(workingMainConfig);
      break;
    }
    case kMenuExit:
      exitProgram();
      break;
    case kMenuOpenSystemLog:
      openFolder(workingMainConfig.systemLogPath);
      break;
    case kMenuOpenRecognitionLog:
      openFolder(workingMainConfig.recogLogPath);
      break;
    case kMenuHelp:
      openHelp();
      break;
    case kMenuAbout:
      (void)runAboutBox(ui_, AboutBox{services_.versionText, services_.open});
      break;
    default:
      break;
  }
}

void Shell::onClose() { ui_.host().minimiseMainWindow(ui_.mainWindow()); }

// The state is kept twice: the window's copy serves onMove, and the context's copy is what onTimer
// checks before it counts ticks or refreshes the displays.
void Shell::onMinimise(bool minimised) {
  ui_.mainWindow().minimised = minimised;
  context_.minimised = minimised;
}

void Shell::onMove() {
  const ui::MainWindow& window = ui_.mainWindow();
  // A minimised or hidden window reports a parked place: never saved.
  if (window.minimised || window.hidden || context_.minimised) return;
  workingMainConfig.xWindow = window.x;
  workingMainConfig.yWindow = window.y;
  workingMainConfig.wWindow = window.width;
  workingMainConfig.hWindow = window.height;
  workingMainConfig.display = window.display;
  saveMainDocument();
}

// Fits the camera picture to the new client area, then saves the window's size through onMove.
// Before the panel exists it answers 1 and changes nothing.
int Shell::onSize(int clientWidth, int clientHeight) {
  if (panel_ == nullptr) return 1;
  const ui::MainWindow& window = ui_.mainWindow();
  const int left = window.baseUnits.pixelsX(kCameraPanelLeftDU);
  const int top = window.baseUnits.pixelsY(kCameraPanelTopDU);
  // The left margin is repeated on the right, and below it is used as the bottom gap too. The
  // minimum is applied before rounding down to a multiple of 4, which is harmless because 640 and
  // 240 are such multiples. A client width of 1023 with a margin of 10 gives 1003, then 1000.
  int width = std::max(clientWidth - 2 * left, kMinPanelWidth);
  int height = std::max(clientHeight - window.panelTop - top - left - window.statusBarHeight,
                        kMinPanelHeight);
  width -= width % 4;
  height -= height % 4;
  panel_->setPicture(kCameraPanel, pictureOfBgr(cameras_.layoutPanel(width, height)));
  updateStatusPanel();
  onMove();
  return 0;
}

void Shell::showPanelPicture(const cv::Mat& bgr) {
  // Converted on the calling thread, which copies the pixels, so the caller may reuse its image as
  // soon as this returns. The posted function owns the picture and is mutable so that it can move
  // it into the panel.
  ui::Picture picture = pictureOfBgr(bgr);
  ui_.post([this, picture = std::move(picture)]() mutable {
    if (panel_) panel_->setPicture(kCameraPanel, std::move(picture));
  });
}

void Shell::onTrayActivate() { ui_.host().raiseMainWindow(ui_.mainWindow()); }

void Shell::onTrayMenu(int id) {
  if (id == kTrayExit) {
    exitProgram();
  } else if (id == kTrayAutostart) {
    // The setting changes first and is saved after, so the document never claims an
    // auto-start that could not be set.
    const bool wanted = !workingMainConfig.autoRunManager;
    if (services_.setAutorun && services_.setAutorun(wanted)) {
      workingMainConfig.autoRunManager = wanted;
      saveMainDocument();
    } else {
      ui_.messageBox(nullptr, utf8(kUiAutorunFailed), utf8(kUiCaptionMessage),
                     ui::MessageBoxStyle::errorOk);
    }
  }
}

// Only raises the flag and asks the window loop to end; waiting for the running tasks is left to
// the destructor.
void Shell::exitProgram() {
  context_.quitFlag = true;
  ui_.quit(0);
}

}  // namespace qoks::manager
