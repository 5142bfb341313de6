#pragma once
// The manager's frame: start-up (documents, log, cameras, clients, timer, timer loop), the
// main window's menu bar, status bar and tray menu, the main panel (dialog 111) with its
// command buttons and status displays, window moves and sizes, and the way out. Runs on the
// GUI thread; the timer loop and the workers run beside it (supervision.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/config_store.h"
#include "manager/camera_side.h"
#include "manager/manager_context.h"
#include "manager/supervision.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

class Shell;

// Menu, tray and timer ids of the main window.
enum ShellId : int {
  kMenuFile = 10001,
  kMenuSettings = 10002,
  kMenuExit = 10003,
  kMenuOpenSystemLog = 10004,
  kMenuOpenRecognitionLog = 10005,
  kMenuHelp = 10006,
  kMenuAbout = 10007,
  kMenuHelpPopup = 10008,
  kTrayExit = 11003,
  kTrayAutostart = 11004,
  kMainTimer = 12001,
};

// The main window's timer interval.
inline constexpr int kMainTimerMs = 1000;
// The camera panel never gets smaller than this. Below the window's visible height the panel
// would be cut by the status bar (its lower tiles' icons out of reach), so the floor is low: at
// 640 x 240 eleven tiles still lie in three rows with 8-pixel icons.
inline constexpr int kMinPanelWidth = 640;
inline constexpr int kMinPanelHeight = 240;
// The operator's guide in the program folder ("Помощь"), and the manual's place beside it.
inline constexpr const char* kHelpFile = "LoskettHelp.html";
inline constexpr const char* kManualFile = "../doc/Loskett.pdf";

// A status text stays this many shown ticks before it is cleared.
inline constexpr int kStatusTextTicks = 20;

// What the shell uses from outside itself: the desktop's opener, auto-start, the settings
// dialogs of the other parts of the manager (each returns the dialog's result and works on
// the shell's working records), and the video archive. Unset dialogs answer Cancel.
struct ShellServices {
  // Opens a file, folder or web address; false when nothing on this machine could open it.
  std::function<bool(const std::string& target)> open;
  std::function<bool(bool on)> setAutorun;
  std::function<int(Shell&)> recognitionDialog;     // 122
  std::function<int(Shell&)> restartControlDialog;  // 140
  std::function<int(Shell&)> controlDialog;         // 142
  std::function<int(Shell&)> whiteListDialog;       // 130
  std::function<int(Shell&)> messengerDialog;       // 153
  std::function<int(Shell&)> settingsDialog;        // 136
  // Rebuilds the video archive from the working main document (after the settings).
  std::function<void(const MainConfig&)> rebuildArchive;
  // The mouse on the camera panel: ui::kMouseMove or ui::kMouseLeftDown at (x, y) of the
  // panel (a press has cleared the status text first).
  std::function<void(int code, int x, int y)> panelMouse;
  std::string versionText = "Unknown version";
};

class Shell {
 public:
  Shell(ui::Ui& ui, ManagerContext& context, CameraSide& cameras, ShellServices services);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Start-up. False when the main document could not be read: the message was shown and the
  // program must end.
  bool onCreate();

  // Main window events (GUI thread).
  void onTimer();
  void onMenuCommand(int id);
  void onClose();  // the close box only minimises
  void onMinimise(bool minimised);
  void onMove();
  // 1 when there is no panel yet, else 0.
  int onSize(int clientWidth, int clientHeight);
  // Tray icon: a left click brings the window up; the menu's choices.
  void onTrayActivate();
  void onTrayMenu(int id);
  bool trayAutostartChecked() const { return workingMainConfig.autoRunManager; }
  // "Выход": ends the program (servers and camera programs keep running).
  void exitProgram();

  void startAll();
  void stopAll();
  void updateStatusPanel();
  // Shows a code page 1251 text in the status bar and restarts its tick count.
  void setStatusText(const std::string& text);
  // Any thread: shows a new camera panel picture (3 channels, BGR) on the GUI thread.
  void showPanelPicture(const cv::Mat& bgr);
  // Working main document into the store, then written with the camera table's lists.
  void saveMainDocument();
  // Publishes the working records for the timer thread and the workers.
  void publishView();

  ui::Dialog* panel() { return panel_; }
  Supervisor& supervisor() { return *supervisor_; }
  ConfigStore& store() { return store_; }
  ManagerContext& context() { return context_; }
  CameraSide& cameras() { return cameras_; }
  ui::Ui& ui() { return ui_; }
  const ShellServices& services() const { return services_; }

  // Working copies of the documents that the dialogs edit.
  MainConfig workingMainConfig;
  RecognitionSrvConfig workingRecognition;
  ControlSrvConfig workingControl;
  MessengersConfig workingMessengers;
  bool channelsChanged = false;  // raised by the messenger channel dialog

 private:
  std::int64_t mainPanelDlgProc(ui::Dialog& dialog, const ui::Message& message);
  void createMainMenu();
  void loadButtonImages();
  void loadCameras();
  bool openDocument(const std::string& folder, const std::string& relative);
  void openFolder(const std::string& cp1251Folder);
  void openHelp();
  void applyLogLevel();

  ui::Ui& ui_;
  ManagerContext& context_;
  CameraSide& cameras_;
  ShellServices services_;
  ConfigStore store_;
  std::unique_ptr<Supervisor> supervisor_;
  ui::Dialog* panel_ = nullptr;
  int statusTextTicks_ = 0;
  // Camera documents that failed to load: kept in the main document's lists.
  std::vector<std::pair<int32_t, bool>> failedCameras_;
};

// The version of this build ("a.b.c.d").
std::string getVersionString();

}  // namespace qoks::manager
