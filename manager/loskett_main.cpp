// Loskett, the manager: one window that starts and supervises the inference server, the
// control server, the messenger service and the camera programs.
#include <signal.h>
#include <unistd.h>

#include <tbb/global_control.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/crash_dump.h"
#include "common/platform/message_endpoint.h"
#include "common/platform/named_mutex.h"
#include "common/platform/process.h"
#include "common/platform/program_dir.h"
#include "common/text.h"
#include "manager/autorun.h"
#include "manager/camera_editor.h"
#include "manager/camera_table.h"
#include "manager/dialogs/camera_settings_dialog.h"
#include "manager/dialogs/settings_dialogs.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/dialogs/stream_recognition_dialog.h"
#include "manager/discovery.h"
#include "manager/pictures.h"
#include "manager/shell.h"
#include "manager/templates.h"
#include "manager/ui/imgui_host.h"
#include "manager/ui/tray.h"
#include "manager/ui_texts.h"
#include "manager/video_archive.h"

namespace {

using namespace qoks;
using namespace qoks::manager;

// The main window's endpoint: a second manager finds the first one by this title.
const char kMainWindowTitle[] = "#class:Loskett";
// The automation endpoint's title (only with LOSKETT_AUTOMATION=1).
const char kAutomationTitle[] = "#automation:Loskett";
// What a second manager sends to the first: bring your window up.
constexpr std::uint64_t kRaiseWindowMessage = 0x524149534557494EULL;
// How long the second manager waits for the first one to take the message.
constexpr int kRaiseTimeoutMs = 2000;

std::atomic<bool> quitRequested{false};

void onQuitSignal(int) { quitRequested = true; }

// The opener either hands the target to a program and ends, or fails at once when nothing
// on the machine opens it (no file manager, no viewer); an opener still running after this
// long runs the program itself, which is taken as opened.
constexpr int kOpenerVerdictMs = 1500;

// Opens a file, folder or web address with the desktop's default program (xdg-open), never
// through a shell. False when there is no opener or it ended with a failure; an opener that
// still runs is reaped when it ends.
bool openWithDesktop(const std::string& target) {
  const std::filesystem::path opener = "/usr/bin/xdg-open";
  if (!std::filesystem::exists(opener)) return false;
  platform::SpawnOptions options;
  options.nullStdio = true;
  options.newSession = true;
  const auto pid = platform::spawnProcess(opener, {target}, options);
  if (!pid) return false;
  const platform::WaitOutcome verdict = platform::waitForProcess(*pid, kOpenerVerdictMs);
  if (verdict.finished) return verdict.exitCode == 0;
  std::thread([pid = *pid] { (void)platform::waitForProcess(pid, -1); }).detach();
  return true;
}

}  // namespace

int main() {
  // One manager per user: a second one raises the first one's window and ends.
  platform::NamedMutex once("LoskettOnce");
  if (!once.tryLock()) {
    if (const auto window = platform::findWindowByTitle(kMainWindowTitle)) {
      (void)platform::sendCopyData(window, kRaiseWindowMessage, 0, nullptr, kRaiseTimeoutMs);
    }
    return 1;
  }

  const std::filesystem::path programFolder = platform::programDir();
  std::error_code error;
  std::filesystem::current_path(programFolder, error);
  setDumpPath((programFolder / "dumps" / "LoskettDump.dmp").string());
  installCrashHandlers();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, onQuitSignal);
  std::signal(SIGINT, onQuitSignal);
  initUiTexts();
  initAboutNotice();
  // Pooled workers: as many as hardware threads, at least 16, for the life of the program.
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                  std::max(16u, std::thread::hardware_concurrency()));

  ui::ImGuiHost host;
  ui::Ui ui(host);
  ui.mainWindow().title = uiTextUtf8(kUiTitle);
  const auto& panel = mainPanelTemplate();
  const ui::BaseUnits defaultUnits;
  if (!host.open(ui, defaultUnits.pixelsX(panel.widthDU),
                 defaultUnits.pixelsY(panel.heightDU) + 40)) {
    std::cerr << "Cannot create window" << std::endl;
    return 0;
  }
  // The panel's size in the loaded font's units, with the menu bar and the status bar, as far
  // as the screen's work area holds it.
  const ui::BaseUnits& units = ui.mainWindow().baseUnits;
  host.resizeToFit(units.pixelsX(panel.widthDU) + units.pixelsX(8),
                   units.pixelsY(panel.heightDU) + 2 * ui.mainWindow().statusBarHeight);
  // Without it a second manager cannot find this one; the manager itself works on.
  auto endpoint = platform::MessageEndpoint::create(kMainWindowTitle).value_or(nullptr);
  if (std::getenv("LOSKETT_AUTOMATION") != nullptr) (void)host.enableAutomation(kAutomationTitle);

  ManagerContext context(programFolder, utf8ToCp1251((programFolder / "configs").string()));
  CameraTable cameras(context);
  std::unique_ptr<CameraEditor> editor;
  ShellServices services;
  services.open = openWithDesktop;
  services.versionText = getVersionString();
  WhiteListEditorState whiteListEditor;  // kept between openings of the white-list editor
  installSettingsDialogs(services, whiteListEditor);
  services.setAutorun = [](bool on) {
    return setAutorun(kProgramName, platform::programPath(), on, std::cerr);
  };
  ArchiveKeeper archive;
  services.rebuildArchive = [&archive](const MainConfig& config) {
    archive.rebuild(config.videoPath, config.maxSizeVideoDirectoryMb);
  };
  services.panelMouse = [&cameras, &editor](int code, int x, int y) {
    if (code == ui::kMouseMove) {
      cameras.mouseMove(x, y);
    } else if (code == ui::kMouseLeftDown && editor) {
      editor->editCamera(x, y);
    }
  };
  Shell shell(ui, context, cameras, services);
  shell.supervisor().setArchiveTask([&archive] { archive.clean(); });
  // The camera dialogs: settings (120) with the camera discovery behind its search button,
  // recognition (124), signals and reports (126, with 128 and the white-list manager).
  const CameraDiscovery discovery = discoveryDialogs(
      probeToolIn(programFolder), loadCameraCredentials(programFolder / "configs"));
  CameraDialogs cameraDialogs;
  cameraDialogs.settings = [&ui, discovery](CameraEditor& edited) {
    return runCameraSettingsDialog(ui, edited.workingCameraCommon, discovery);
  };
  cameraDialogs.recognition = [&ui](CameraEditor& edited) {
    return runStreamRecogDialog(ui, edited.workingCameraRecognition, edited.workingCameraCommon);
  };
  cameraDialogs.signals = [&ui, &shell](CameraEditor& edited) {
    const SignalDialogServices signalServices{shell.store(), [&shell](ui::Ui&) {
                                                const auto& open = shell.services().whiteListDialog;
                                                return open ? open(shell) : ui::kIdCancel;
                                              }};
    return runSignalsDialog(ui, edited.workingCameraControl, edited.editedSignal, signalServices);
  };
  editor = std::make_unique<CameraEditor>(shell, cameras, cameraDialogs);
  cameras.setReplyWindow(endpoint ? endpoint->handle() : 0);
  cameras.setPanelSink([&shell](const cv::Mat& panel) { shell.showPanelPicture(panel); });
  cameras.setStore(&shell.store(), [&shell] { shell.saveMainDocument(); });

  ui::MainWindow& window = ui.mainWindow();
  window.onCommand = [&shell](int id) { shell.onMenuCommand(id); };
  window.onClose = [&shell] { shell.onClose(); };
  window.onMinimise = [&shell](bool minimised) { shell.onMinimise(minimised); };
  window.onMove = [&shell] { shell.onMove(); };
  window.onResize = [&shell, &host](int, int) {
    const auto client = host.framebufferSize();
    (void)shell.onSize(client.width, client.height);
  };
  host.addPump([&] {
    while (endpoint) {
      auto message = endpoint->receive(0);
      if (!message) break;
      if (message->dwData() == kRaiseWindowMessage) {
        host.raiseMainWindow(window);
      } else {
        // A camera program announces a reply (its camera id as the payload).
        (void)cameras.onCopyData(*message);
      }
      message->acknowledge();
    }
    if (quitRequested) shell.exitProgram();  // SIGTERM and SIGINT take the "Выход" path
  });

  std::unique_ptr<ui::TrayIcon> tray = ui::TrayIcon::create(
      uiTextUtf8(kUiTitle), (picturesFolder(programFolder) / kTrayIconFile).string(),
      {{kTrayAutostart, uiTextUtf8(kUiAutostart), true},
       {kTrayExit, uiTextUtf8(kUiExitTray), false}},
      {[&] { ui.post([&] { shell.onTrayActivate(); }); },
       [&](int) { return shell.trayAutostartChecked(); },
       [&](int id) { ui.post([&, id] { shell.onTrayMenu(id); }); }});
  if (tray) host.addPump([&] { tray->pump(); });

  if (!shell.onCreate()) return 0;
  const MainConfig& config = shell.workingMainConfig;
  (void)host.place(config.xWindow, config.yWindow, config.wWindow, config.hWindow, config.display);
  host.show();
  const auto client = host.framebufferSize();
  (void)shell.onSize(client.width, client.height);

  const int code = host.run(ui);
  context.quitFlag = true;
  if (const auto log = context.log()) log->writeLogLine("Close");
  tray.reset();
  return code;
}
