#pragma once
// Dialogs 126 and 128, what the control server does with a camera's results. Dialog 126
// switches the camera's four signal rules on or off, opens each rule's editor and sets the
// report options (repeat and standing times, moving vehicles, the daily report and a report
// generated at once). Dialog 128 edits one signal rule: name, all plates or a white list,
// open or close signal with its delay, and the outgoing request (receiver preset, method,
// URL, body, encoding, pictures, time-out).
#include <cstdint>
#include <functional>

#include "common/config/config_store.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum SignalsId : int {
  kSignalsDialog = 126,
  kSigOn1 = 1047,
  kSigOn2 = 1051,
  kSigOn3 = 1052,
  kSigOn4 = 1060,
  kSigName1 = 1042,
  kSigName2 = 1043,
  kSigName3 = 1044,
  kSigName4 = 1045,
  kSigEdit1 = 1036,
  kSigEdit2 = 1037,
  kSigEdit3 = 1039,
  kSigEdit4 = 1040,
  kSigRepeatMinutes = 1046,
  kSigStandSeconds = 1049,
  kSigExcludeMoving = 1063,
  kSigMovingConf = 1050,
  kSigDailyReport = 1061,
  kSigDailyTime = 1080,
  kSigStartDate = 1081,
  kSigStartTime = 1082,
  kSigEndDate = 1083,
  kSigEndTime = 1084,
  kSigGenerate = 1041,
};

enum SignalSetupId : int {
  kSignalSetupDialog = 128,
  kSetName = 1042,
  kSetAllPlates = 1068,
  kSetWhiteListOnly = 1069,
  kSetWhiteList = 1072,
  kSetEditWhiteLists = 1036,
  kSetOpen = 1070,
  kSetClose = 1071,
  kSetCloseDelay = 1044,
  kSetNoCloseAfterPlate = 1047,
  kSetPreset = 1062,
  kSetApplyPreset = 1037,
  kSetMethod = 1066,
  kSetSendTimeout = 1048,
  kSetUrl = 1045,
  kSetBody = 1046,
  kSetImage = 1051,
  kSetSmallImage = 1052,
  kSetPlateImage = 1060,
  kSetCarImage = 1061,
  kSetEncoding = 1063,
};

const ui::DialogTemplate& signalsTemplate();
const ui::DialogTemplate& signalSetupTemplate();

// What the signal dialogs use beside their records.
struct SignalDialogServices {
  // The receiver presets and the white lists (read on the GUI thread; the lists under
  // their lock).
  ConfigStore& store;
  // Dialog 130, the white-list manager; unset, "Изменить" only refreshes the list.
  std::function<int(ui::Ui&)> whiteListManager;
};

std::int64_t signalsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                            CameraControl& workingCameraControl, ControlSignal& editedSignal,
                            const SignalDialogServices& services, bool& reportFlag);
std::int64_t signalSetupDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                ControlSignal& editedSignal, const SignalDialogServices& services);

// Runs dialog 126 on the working record: 1 after OK or "Генерация" with valid input (the
// report options and on switches stored; reportRequested set by "Генерация"), 2 after cancel.
// Signals edited through dialog 128 are in the working record at once, even after a cancel.
int runSignalsDialog(ui::Ui& ui, CameraControl& workingCameraControl, ControlSignal& editedSignal,
                     const SignalDialogServices& services);
// Runs dialog 128 on `editedSignal`: 1 after a valid OK (the signal replaced, its number and
// on switch kept), 2 after cancel (unchanged).
int runSignalSetupDialog(ui::Ui& ui, ControlSignal& editedSignal,
                         const SignalDialogServices& services);

}  // namespace qoks::manager
