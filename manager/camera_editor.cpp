/*
 * Turns clicks on the camera tiles into changes of a camera. editCamera finds the tile and the
 * icon and calls the matching action; an editing action loads the camera's records into the
 * working members, lets a dialog change them, puts them back into the table and saves them. Where
 * a running program is affected, the supervisor gets a task to restart it or to switch its window.
 * The working members are shared by the actions and the dialogs, so an action fills them before it
 * opens a dialog.
 */
#include "manager/camera_editor.h"

#include <cmath>

#include "common/log_buffer.h"
#include "common/text.h"
#include "manager/shell.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

namespace {

// Texts of the status bar and the message boxes shown here.
enum EditorText : int {
  kUiCameraAdded = 1,
  kUiTooManyCameras = 2,
  kUiSettingsChanged = 13,
  kUiSettingsError = 14,
  kUiRecognitionChanged = 49,
  kUiRecognitionError = 50,
  kUiControlChanged = 54,
  kUiControlError = 55,
  kUiConfirmDelete = 56,
  kUiRunStatusOn = 58,
  kUiRunStatusOff = 59,
  kUiCameraDeleted = 60,
  kUiStartSent = 99,
  kUiStopSent = 100,
  kUiReportSent = 123,
  kUiReportImpossible = 124,
  kUiReportWritten = 181,
  kUiReportNoAnswer = 182,
  kUiReportNotWritten = 183,
  kUiStopUndoneByRestart = 184,
};

// The window command kind of the video window.
constexpr int kVideoWindow = 1;

// NaN counts as different from everything, itself included: if fps is NaN in both records,
// needsRestart still gives true.
bool sameFloat(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// A dialog that was not supplied counts as cancelled, so the caller returns before it stores
// anything in the table.
int dialogResult(const std::function<int(CameraEditor&)>& dialog, CameraEditor& editor) {
  return dialog ? dialog(editor) : ui::kIdCancel;
}

}  // namespace

// Only an ioError carries the outcome's own message, converted to UTF-8; every other failure gets
// the fixed no-answer text.
std::string reportFailureText(const Status& outcome) {
  // What failed and where to mend it, in the operator's words; a server's own text follows.
  if (outcome.is(Status::Code::ioError)) {
    return uiTextUtf8(kUiReportFailed) + uiTextUtf8(kUiReportNotWritten) +
           textAsUtf8(outcome.message());
  }
  return uiTextUtf8(kUiReportFailed) + uiTextUtf8(kUiReportNoAnswer);
}

// Only the word needs converting: digits are the same bytes in UTF-8 and cp1251, so the id can be
// appended afterwards. An id of 7 gives "Камера 7".
std::string newCameraName(int32_t nextId) {
  return utf8ToCp1251("Камера ") + std::to_string(nextId);
}

CameraEditor::CameraEditor(Shell& shell, CameraTable& table, CameraDialogs dialogs)
    : shell_(shell), table_(table), dialogs_(std::move(dialogs)) {}

// A difference in one of these fields restarts a running camera. unShowVideo is left out because
// applyCameraCommonChange handles it with a window command; a change in any other field not
// compared here has no effect through that method.
bool CameraEditor::needsRestart(const CameraCommon& o, const CameraCommon& n) {
  return o.videoPath != n.videoPath || o.videoName != n.videoName || o.width != n.width ||
         o.height != n.height || !sameFloat(o.fps, n.fps) || o.reconnect != n.reconnect ||
         o.secondsToReconnect != n.secondsToReconnect || o.attempts != n.attempts ||
         o.aspect != n.aspect || o.onlyVideoStream != n.onlyVideoStream ||
         o.writeVideo != n.writeVideo || o.writeOnlyNumObj != n.writeOnlyNumObj ||
         o.writeTransport != n.writeTransport || o.writePerson != n.writePerson ||
         o.videoChunk != n.videoChunk || o.widthWrite != n.widthWrite ||
         o.heightWrite != n.heightWrite || o.tcp != n.tcp || o.decodeNvidia != n.decodeNvidia ||
         o.decodeDirectX != n.decodeDirectX || o.showConsole != n.showConsole;
}

// A restart takes precedence over the window command: when height and unShowVideo both change,
// only the restart is queued.
void CameraEditor::applyCameraCommonChange(const CameraCommon& old, const CameraCommon& now,
                                           int index) {
  Supervisor& supervisor = shell_.supervisor();
  // The tasks capture the table's address and no reference to a local, so they can run after this
  // method has returned, as long as the table lives.
  CameraTable* table = &table_;
  if (needsRestart(old, now)) {
    supervisor.asyncCameraTask([table](int i) { table->restartStream(i); }, index);
    status(kUiStartSent, workingCameraCommon.videoName);
  } else if (old.unShowVideo != now.unShowVideo) {
    // The stored flag is negative while the command is positive: unShowVideo true sends 0, false
    // sends 1.
    const int show = now.unShowVideo ? 0 : 1;
    supervisor.asyncCameraTask(
        [table, show](int i) { table->setStreamWindowState(kVideoWindow, show, i); }, index);
  }
}

void CameraEditor::status(int text, const std::string& name) {
  shell_.setStatusText(uiText(text) + name);
}

void CameraEditor::trace(const std::string& text) { shell_.context().writeLog(kLogTrace, text); }

// The table's record supplies the ID for the load and stays in place when the load fails, so the
// working record is filled either way.
void CameraEditor::refresh(int index) {
  workingCameraCommon = table_.getCameraCommon(index);
  if (shell_.store().loadCameraByIndex(static_cast<int32_t>(workingCameraCommon.ID))) {
    workingCameraCommon = shell_.store().cameraCommon;
  }
}

void CameraEditor::refreshMainCopy() {
  shell_.workingMainConfig = shell_.store().mainConfig;
  shell_.publishView();
}

void CameraEditor::editCamera(int x, int y) {
  const int tile = table_.hitTestTiles(x, y);
  // The icon is not known yet, so the previous one is kept for now; it is replaced below once a
  // camera tile is certain.
  table_.setHover(tile, table_.hoverIcon());
  // Tested before the sign check because the add tile is no camera index; the negative values that
  // remain end the call.
  if (tile == kAddTile) {
    addCamera();
    return;
  }
  if (tile < 0) return;
  const int icon = table_.hitTestTileIcon(tile, x, y);
  table_.setHover(tile, icon);
  switch (icon) {
    case kSlotStartStop:
      startStop(tile);
      break;
    case kSlotSettings:
      editSettings(tile);
      break;
    case kSlotRecognition:
      editRecognition(tile);
      break;
    case kSlotSignals:
      editSignals(tile);
      break;
    case kSlotDelete:
      deleteCamera(tile);
      break;
    case kSlotRunStatus:
      toggleRunStatus(tile);
      break;
    case kSlotVideoWindow:
      toggleVideoWindow(tile);
      break;
    default:
      break;
  }
}

void CameraEditor::startStop(int index) {
  workingCameraCommon = table_.getCameraCommon(index);
  Supervisor& supervisor = shell_.supervisor();
  // Any flag other than 1 is treated as not running, so the click starts the camera.
  if (table_.getStreamWindowFlag(index) != 1) {
    supervisor.asyncVideoStart(index, -1);
    status(kUiStartSent, workingCameraCommon.videoName);
  } else {
    supervisor.asyncVideoStop(index);
    // The restart control starts a stopped camera again while its run status is on: the
    // operator is told so, and how to keep it stopped.
    const ManagerContext& context = shell_.context();
    const bool restartedAgain =
        context.runState >= kRunStateOn && context.view().startStatus && table_.plannedRun(index);
    status(kUiStopSent, workingCameraCommon.videoName +
                            (restartedAgain ? uiText(kUiStopUndoneByRestart) : std::string()));
  }
}

void CameraEditor::editSettings(int index) {
  refresh(index);
  // The dialog edits workingCameraCommon in place, so the earlier values must be copied first;
  // applyCameraCommonChange compares against them at the end.
  const CameraCommon old = workingCameraCommon;
  if (dialogResult(dialogs_.settings, *this) != ui::kIdOk) return;
  if (table_.setCameraCommon(index, workingCameraCommon) != 0) {
    status(kUiSettingsError);
    return;
  }
  table_.drawCamera();
  const std::string& name = workingCameraCommon.videoName;
  status(kUiSettingsChanged, name);
  // The recognition and control records carry the camera's name too. Both are updated before
  // saveCameraAt, or a renamed camera would be saved with its old name in them.
  workingCameraRecognition = table_.getCameraRecognition(index);
  workingCameraRecognition.name = name;
  (void)table_.setCameraRecognition(index, workingCameraRecognition);
  workingCameraControl = table_.getCameraControl(index);
  workingCameraControl.name = name;
  (void)table_.setCameraControl(index, workingCameraControl);
  (void)table_.saveCameraAt(index);
  refreshMainCopy();
  trace("editCamera changed: " + name);
  if (table_.getStreamWindowFlag(index) != 1) return;  // read at the program's next start
  trace("editCamera signal to " + name);
  applyCameraCommonChange(old, workingCameraCommon, index);
}

void CameraEditor::editRecognition(int index) {
  workingCameraCommon = table_.getCameraCommon(index);
  // An unreadable document leaves the table's record in the dialog (never a stale one).
  workingCameraRecognition = table_.getCameraRecognition(index);
  if (shell_.store().loadCameraByIndex(static_cast<int32_t>(workingCameraCommon.ID))) {
    workingCameraRecognition = shell_.store().cameraRecognition;
  }
  // The common record decides the name, so a different one in the loaded recognition record is
  // replaced when the dialog is accepted.
  workingCameraRecognition.name = workingCameraCommon.videoName;
  if (dialogResult(dialogs_.recognition, *this) != ui::kIdOk) return;
  if (table_.setCameraRecognition(index, workingCameraRecognition) != 0) {
    status(kUiRecognitionError);
    return;
  }
  const std::string& name = workingCameraCommon.videoName;
  (void)table_.setCameraCommon(index, workingCameraCommon);
  status(kUiRecognitionChanged, name);
  (void)table_.saveCameraAt(index);
  // No comparison with the old values is made here: an accepted dialog restarts a running camera
  // even if nothing was changed. The restart is queued after the save, so the new values are
  // already stored by then.
  if (table_.getStreamWindowFlag(index) == 1) {
    trace("editCameraRecph signal to " + name);
    CameraTable* table = &table_;
    shell_.supervisor().asyncCameraTask([table](int i) { table->restartStream(i); }, index);
  }
  trace("editCamera changed recog: " + name);
}

void CameraEditor::editSignals(int index) {
  workingCameraCommon = table_.getCameraCommon(index);
  workingCameraControl = table_.getCameraControl(index);
  if (shell_.store().loadCameraByIndex(static_cast<int32_t>(workingCameraCommon.ID))) {
    workingCameraControl = shell_.store().cameraControl;
  }
  workingCameraControl.name = workingCameraCommon.videoName;
  if (dialogResult(dialogs_.signals, *this) != ui::kIdOk) return;
  // The request is moved to a local and cleared before the record reaches the table, so it is
  // acted on once and not saved with the camera's settings.
  const bool reportRequested = workingCameraControl.reportRequested;
  workingCameraControl.reportRequested = false;
  if (table_.setCameraControl(index, workingCameraControl) != 0) {
    status(kUiControlError);
    return;
  }
  const std::string& name = workingCameraCommon.videoName;
  status(kUiControlChanged, name);
  (void)table_.saveCameraAt(index);
  trace("editCamera changed control: " + name);
  Supervisor& supervisor = shell_.supervisor();
  if (reportRequested) {
    // A report is asked for only while controlStatus is 0. Otherwise the operator sees an error
    // box, but the control settings saved above stay in force.
    if (shell_.context().controlStatus != 0) {
      shell_.ui().messageBox(nullptr, uiTextUtf8(kUiReportImpossible),
                             uiTextUtf8(kUiCaptionMessage), ui::MessageBoxStyle::errorOk);
    } else {
      // The request is on its way at once; the operator learns the outcome when the control
      // server answers (once the report is written, which may take seconds).
      status(kUiReportSent);
      ui::Ui& ui = shell_.ui();
      supervisor.asyncGenerateReport(
          true, static_cast<int>(workingCameraCommon.ID), [this, &ui](const Status& outcome) {
            // The callback hands its work to the UI through post instead of touching the status
            // bar itself. outcome is copied because the reference may not outlive the callback,
            // and this editor must still exist when the posted work runs.
            ui.post([this, &ui, outcome] {
              if (outcome.ok()) {
                status(kUiReportWritten);
              } else {
                ui.messageBox(nullptr, reportFailureText(outcome), uiTextUtf8(kUiCaptionMessage),
                              ui::MessageBoxStyle::errorOk);
              }
            });
          });
    }
  }
  // Reached with or without a report, since the control settings have changed in either case.
  supervisor.asyncUpdateConfig(true, -1);
}

void CameraEditor::deleteCamera(int index) {
  if (shell_.ui().messageBox(nullptr, uiTextUtf8(kUiConfirmDelete), uiTextUtf8(kUiCaptionWarning),
                             ui::MessageBoxStyle::warningOkCancel) != ui::kIdOk) {
    return;
  }
  // A running camera program is stopped first: its id would otherwise pass to the next new
  // camera while the program keeps running under it.
  const bool running = table_.getStreamWindowFlag(index) == 1;
  // The document name, the common record and the window are all looked up before
  // table_.deleteCamera, because the index may not stand for this camera afterwards.
  const std::string document = table_.documentName(index);
  const CameraCommon common = table_.getCameraCommon(index);
  const platform::WindowHandle window =
      running ? findCameraWindow(static_cast<int32_t>(common.ID), common.videoName) : 0;
  std::string name;
  if (!table_.deleteCamera(index, name)) return;
  // The handle is 0 when the camera was not running or no window was found, and then there is
  // nothing to stop. The task captures window and document by value, as it cannot look them up by
  // index any more.
  if (window != 0) {
    CameraTable* table = &table_;
    shell_.supervisor().addPending([table, window, document] {
      (void)table->stopProgram(window, document, "deleted " + document);
    });
  }
  table_.drawCamera();
  shell_.saveMainDocument();
  refreshMainCopy();
  status(kUiCameraDeleted, name);
  trace("editCamera deleted: " + name);
}

void CameraEditor::toggleRunStatus(int index) {
  bool on = false;
  if (!table_.toggleCameraRunStatus(index, on)) return;
  refresh(index);
  table_.drawCamera();
  status(on ? kUiRunStatusOn : kUiRunStatusOff, workingCameraCommon.videoName);
  // refresh may have loaded a stored record that still holds the old run status, so the new value
  // is set again before the record goes to the table and is saved.
  workingCameraCommon.autoRun = on;
  if (table_.setCameraCommon(index, workingCameraCommon) == 0) (void)table_.saveCameraAt(index);
  refreshMainCopy();
}

void CameraEditor::toggleVideoWindow(int index) {
  refresh(index);
  // The two records differ only in unShowVideo, so with an ordinary fps applyCameraCommonChange
  // sends the window command and does not restart the camera.
  const CameraCommon old = workingCameraCommon;
  workingCameraCommon.unShowVideo = !workingCameraCommon.unShowVideo;
  if (table_.setCameraCommon(index, workingCameraCommon) != 0) return;
  refreshMainCopy();
  (void)table_.saveCameraAt(index);
  if (table_.getStreamWindowFlag(index) != 0) {
    trace("editCamera 6,7 signal to " + workingCameraCommon.videoName);
    applyCameraCommonChange(old, workingCameraCommon, index);
  }
  table_.drawCamera();
}

void CameraEditor::addCamera() {
  const std::string name = newCameraName(table_.nextId());
  // A full table ends the call before the dialog opens. table_.addCamera can still refuse after
  // the dialog, which gives the same status text.
  if (table_.cameraCount() >= kMaxCameras) {
    status(kUiTooManyCameras);
    return;
  }
  CameraCommon common;
  // Set only while the dialog is open, which lets the dialog tell a new camera from an existing
  // one; it is cleared before the record is stored.
  common.newCamera = true;
  common.videoName = name;
  common.videoChunk = shell_.workingMainConfig.videoChunk;
  workingCameraCommon = common;
  if (dialogResult(dialogs_.settings, *this) != ui::kIdOk) return;
  workingCameraCommon.newCamera = false;
  // A new camera starts with its run status on, whatever the dialog left in this field.
  workingCameraCommon.autoRun = true;
  CameraRecognition recognition = initCameraRecognition();
  recognition.name = workingCameraCommon.videoName;
  CameraControl control = initCameraControl();
  control.name = workingCameraCommon.videoName;
  int32_t id = 0;
  if (table_.addCamera(workingCameraCommon, recognition, control, id, false) != 0) {
    status(kUiTooManyCameras);
    return;
  }
  table_.drawCamera();
  // The id is known only after table_.addCamera has given it out. It must be in the record before
  // setCurrentCamera, because that copy is what saveCameraByIndex saves.
  workingCameraCommon.ID = static_cast<uint32_t>(id);
  ConfigStore& store = shell_.store();
  store.setCurrentCamera(workingCameraCommon, recognition, control);
  // A failed save is logged and does not undo the addition: the camera stays in the table and the
  // main document is still saved.
  if (Status saved = store.saveCameraByIndex(id); !saved.ok()) {
    shell_.context().writeLog(kLogError, saved.toString());
  }
  shell_.saveMainDocument();
  refreshMainCopy();
  trace("editCamera add: " + workingCameraCommon.videoName);
  shell_.supervisor().asyncUpdateConfig(true, -1);
  status(kUiCameraAdded, workingCameraCommon.videoName);
}

}  // namespace qoks::manager
