#pragma once
// Dialog 124, how one camera program recognises and reports plates: the confirmation method,
// the repeat delay, the trajectory settings, the minimum confidence, the plate-area filter, the
// recognition zone, the crossing lines and a few switches. It edits the camera editor's working
// CameraRecognition and one switch of its working CameraCommon (the overlay buttons).
#include <cstdint>

#include "common/config/camera_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum StreamRecognitionId : int {
  kStreamRecognitionDialog = 124,
  kRecHideResults = 1047,
  kRecDebug = 1063,
  kRecMethod = 1062,
  kRecDelay = 1042,
  kRecSequence = 1066,
  kRecAgeSeconds = 1043,
  kRecAgeFrames = 1044,
  kRecMinConf = 1045,
  kRecNoTemplate = 1065,
  kRecBorder = 1055,
  kRecSquare = 1051,
  kRecMinSquare = 1050,
  kRecMaxSquare = 1052,
  kRecUseZone = 1060,
  kRecZoneX = 1067,
  kRecZoneY = 1068,
  kRecZoneWidth = 1069,
  kRecZoneHeight = 1070,
  kRecLinesY = 1049,
  kRecLineAngle = 1053,
  kRecLineDistance = 1054,
  kRecInvert = 1061,
  kRecOverlayButtons = 1064,
};

// Methods of the method list; 3 and 4 follow vehicles along their trajectory.
inline constexpr int kMethodStanding = 3;
inline constexpr int kMethodLineCrossing = 4;

const ui::DialogTemplate& streamRecognitionTemplate();

void fillStreamRecogDialog(ui::Dialog& dialog, const CameraRecognition& recognition,
                           const CameraCommon& common);
// The fields of the controls on the defaults of initCameraRecognition; the name is the
// working record's.
CameraRecognition readStreamRecogDialog(const ui::Dialog& dialog,
                                        const CameraRecognition& recognition);
// Enables the fields that method `m` and sequence type `t` use.
void enableStreamRecogControls(ui::Dialog& dialog, int m, int t);
std::int64_t streamRecogDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                CameraRecognition& workingCameraRecognition,
                                CameraCommon& workingCameraCommon);

// Runs dialog 124: 1 after a valid accept (the recognition record replaced except the fields
// the dialog does not show, and the common record's overlay switch set), 2 after cancel
// (nothing changed).
int runStreamRecogDialog(ui::Ui& ui, CameraRecognition& workingCameraRecognition,
                         CameraCommon& workingCameraCommon);

}  // namespace qoks::manager
