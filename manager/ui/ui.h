#pragma once
// The GUI layer's loop side: the main window's model (title, menu bar, status bar, the panel
// dialog that fills it), modal dialogs on a stack with nested loops, message boxes, timers and
// a thread-safe queue through which other threads reach the GUI thread.
//
// A host (headless for tests, ImGui on GLFW for the program) implements UiHost; everything
// else in the manager talks only to Ui.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/mutex.h"
#include "manager/ui/dialog.h"

namespace qoks::ui {

enum class MessageBoxStyle {
  errorOk,        // error icon, OK
  informationOk,  // information icon, OK
  warningOkCancel,
  warningYesNo,
};

struct MenuItem {
  int id = 0;
  std::string text;
  bool checkable = false;
  bool checked = false;
};

struct MenuPopup {
  int id = 0;
  std::string text;
  std::vector<MenuItem> items;
};

// What the main window shows and how it reacts. Owned by the program, drawn by the host.
struct MainWindow {
  std::string title;
  std::vector<MenuPopup> menu;
  std::string statusText;
  Dialog* panel = nullptr;  // the child dialog that fills the client area
  bool minimised = false;
  bool hidden = false;
  // Where the window stands (the host keeps these current) and the monitor it is on.
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  int display = 0;
  // The font's base units for dialog units, and the status bar's height in pixels.
  BaseUnits baseUnits;
  int statusBarHeight = 20;
  // Pixels of the client area above the panel's origin (the host's menu bar); the host keeps
  // it current and raises onResize when it changes.
  int panelTop = 0;
  // Menu choices (id), the close box, moves and size changes, raised by the host on the GUI
  // thread.
  std::function<void(int id)> onCommand;
  std::function<void()> onClose;
  std::function<void(bool minimised)> onMinimise;
  std::function<void()> onMove;
  std::function<void(int width, int height)> onResize;

  MenuItem* menuItem(int id);
};

class Ui;

// What a host does. Everything runs on the GUI thread.
class UiHost {
 public:
  virtual ~UiHost() = default;
  // Runs a nested loop until `dialog` has ended (Ui::pump is served inside it, so timers and
  // posted work go on) and returns its result.
  virtual int runModal(Ui& ui, Dialog& dialog) = 0;
  // Shows a message box owned by `owner` (may be null) and returns kIdOk, kIdCancel, kIdYes
  // or kIdNo.
  virtual int messageBox(Ui& ui, const Dialog* owner, const std::string& text,
                         const std::string& caption, MessageBoxStyle style) = 0;
  // Wakes the loop when it waits for input (called from any thread after a post).
  virtual void wake() {}
  // Brings the main window up: restored, shown, in front.
  virtual void raiseMainWindow(MainWindow& window) {
    window.minimised = false;
    window.hidden = false;
  }
  // Minimises the main window.
  virtual void minimiseMainWindow(MainWindow& window) { window.minimised = true; }
};

class Ui {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Ui(UiHost& host);
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  UiHost& host() { return host_; }
  MainWindow& mainWindow() { return mainWindow_; }

  // The local date and time that date-time controls start with (tests set a fixed clock).
  void setClock(std::function<DateTime()> clock) { clock_ = std::move(clock); }
  DateTime localTime() const { return clock_ ? clock_() : localNow(); }

  // Builds a dialog from its template for use as a child (the main panel), owned by the Ui
  // until it ends; `init` is sent.
  Dialog& createChild(const DialogTemplate& dialogTemplate, DialogProc procedure);

  // Runs `dialogTemplate` modally: init, then the host's nested loop until the dialog ends.
  // The keyboard focus starts in the control init chose, else in the first text field.
  // Returns the dialog's result.
  int dialogBox(const DialogTemplate& dialogTemplate, DialogProc procedure);
  int messageBox(const Dialog* owner, const std::string& text, const std::string& caption,
                 MessageBoxStyle style);

  // The open modal dialogs, innermost last.
  const std::vector<Dialog*>& modalStack() const { return modalStack_; }
  Dialog* topModal() { return modalStack_.empty() ? nullptr : modalStack_.back(); }
  // The open dialog (modal or child) with this handle; null when it has ended or never was.
  Dialog* findDialog(std::uint64_t handle);

  // Any thread: queues work for the GUI thread and wakes the host.
  void post(std::function<void()> work);
  // Any thread: ends the dialog with this handle on the GUI thread; nothing happens when that
  // dialog has ended meanwhile.
  void endDialogLater(std::uint64_t handle, int result);

  // A timer of the main window: `handler` runs on the GUI thread every interval.
  void setTimer(int id, std::chrono::milliseconds interval, std::function<void()> handler);
  void killTimer(int id);
  // Runs the handler of timer `id` now (tests; the automation channel).
  void fireTimer(int id);

  // GUI thread, once per loop pass: runs the posted work and the timers that are due. Returns
  // the time until the next timer is due (for the host's wait).
  Clock::duration pump(Clock::time_point now = Clock::now());

  // Ends the main loop (the host's run returns).
  void quit(int code) {
    quitCode_ = code;
    quitting_ = true;
  }
  bool quitting() const { return quitting_; }
  int quitCode() const { return quitCode_; }

 private:
  struct Timer {
    int id;
    Clock::duration interval;
    Clock::time_point due;
    std::function<void()> handler;
  };

  // Date-time controls of a new dialog show the local time, as they do before a procedure
  // sets them.
  void startPickers(Dialog& dialog) const;

  UiHost& host_;
  std::function<DateTime()> clock_;
  MainWindow mainWindow_;
  std::vector<Dialog*> modalStack_;
  std::vector<std::unique_ptr<Dialog>> children_;
  std::vector<Timer> timers_;
  std::uint64_t nextHandle_ = 1;
  Mutex queueMutex_;  // guards queue_
  std::deque<std::function<void()>> queue_ QOKS_GUARDED_BY(queueMutex_);
  bool quitting_ = false;
  int quitCode_ = 0;
};

}  // namespace qoks::ui
