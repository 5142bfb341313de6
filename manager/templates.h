#pragma once
// Dialog templates of the manager's shell: the main panel (111) and the about box (150). The
// positions are this program's own layout; ids, captions and sizes are fixed.
#include "manager/ui/dialog.h"

namespace qoks::manager {

// Main panel controls.
enum MainPanelId : int {
  kPanelDialog = 111,
  kStartAll = 1036,
  kStopAll = 1037,
  kRecognitionSettings = 1039,
  kRestartControlSettings = 1087,
  kControlSettings = 1044,
  kWhiteLists = 1045,
  kMessengers = 1038,
  kServicesStatus = 1040,
  kCameraCounts = 1043,
  kCameraPanel = 1041,
  kStatusBar = 11111,
};

// About box controls.
enum AboutId : int {
  kAboutDialog = 150,
  kAboutTitle = 1090,
  kAboutVersion = 1041,
  kAboutWebPage = 1037,
  kAboutNotice = 1042,
};

// Static labels carry ids from here up: they are never addressed by code.
inline constexpr int kLabelIdBase = 60000;

const ui::DialogTemplate& mainPanelTemplate();
const ui::DialogTemplate& aboutTemplate();

// The camera panel's place in the main panel, in dialog units (left and top edges).
inline constexpr int kCameraPanelLeftDU = 4;
inline constexpr int kCameraPanelTopDU = 62;

}  // namespace qoks::manager
