#pragma once
// The camera editor: what a click on the camera panel does. It finds the tile and icon under
// the click and starts or stops the camera program, opens one of the camera dialogs
// (settings 120, recognition 124, signals and reports 126), deletes the camera, toggles its
// run status or its video window, or adds a camera. After a confirmed dialog it writes the
// table and the documents and tells the camera program or the control server what changed;
// everything sent to a program runs as a pending task, so a click never blocks.
//
// The working records are the ones the camera dialogs read and write. GUI thread only.
#include <functional>

#include <string>

#include "common/config/camera_config.h"
#include "common/platform/status.h"
#include "manager/camera_table.h"

namespace qoks::manager {

class Shell;
class CameraEditor;

// The camera dialogs; each returns the dialog's result and works on the editor's working
// records. An unset dialog answers Cancel.
struct CameraDialogs {
  std::function<int(CameraEditor&)> settings;     // 120
  std::function<int(CameraEditor&)> recognition;  // 124
  std::function<int(CameraEditor&)> signals;      // 126
};

// The message box of a report that failed (UTF-8): "Отчет не сформирован: ", then what failed
// and what to do (no answer: see that the control server runs; the server's refusal: see the
// reports folder in the settings, then the server's own text).
std::string reportFailureText(const Status& outcome);

// The new camera's name: "Камера " (code page 1251) and the id it will get.
std::string newCameraName(int32_t nextId);

class CameraEditor {
 public:
  CameraEditor(Shell& shell, CameraTable& table, CameraDialogs dialogs = {});

  void setDialogs(CameraDialogs dialogs) { dialogs_ = std::move(dialogs); }
  // A press of the left button at (x, y) of the panel.
  void editCamera(int x, int y);
  // Restarts the camera program when a field it reads at start changed, else sends the video
  // window command when only unShowVideo changed, else nothing.
  void applyCameraCommonChange(const CameraCommon& old, const CameraCommon& now, int index);
  // True when a change from `old` to `now` needs the camera program restarted.
  static bool needsRestart(const CameraCommon& old, const CameraCommon& now);

  Shell& shell() { return shell_; }
  CameraTable& table() { return table_; }

  CameraCommon workingCameraCommon;
  CameraRecognition workingCameraRecognition = initCameraRecognition();
  CameraControl workingCameraControl = initCameraControl();
  ControlSignal editedSignal = initControlSignal();  // the signal dialog 128 edits

 private:
  void startStop(int index);
  void editSettings(int index);
  void editRecognition(int index);
  void editSignals(int index);
  void deleteCamera(int index);
  void toggleRunStatus(int index);
  void toggleVideoWindow(int index);
  void addCamera();
  // The working CameraCommon from the table, then from the camera's document when it reads.
  void refresh(int index);
  // The working main document from the store, published for the timer thread.
  void refreshMainCopy();
  void status(int text, const std::string& name = {});
  void trace(const std::string& text);

  Shell& shell_;
  CameraTable& table_;
  CameraDialogs dialogs_;
};

}  // namespace qoks::manager
