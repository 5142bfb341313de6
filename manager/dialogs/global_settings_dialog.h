#pragma once
// Dialog 136 "Настройки": the folders, the system log level, the recognition journal, the
// video folder and the manager's auto-start switch of the working main document.
//
// The "..." buttons open the folder browser and put the chosen folder into their box only:
// the working document changes on "ОК", never on "Отмена".
#include <cstdint>

#include "common/config/main_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum GlobalSettingsId : int {
  kGlobalSettingsDialog = 136,
  kSystemLogPathBox = 1042,
  kRecogLogPathBox = 1043,
  kRecogFormatBox = 1044,
  kTimeLifeBox = 1045,
  kReportsPathBox = 1046,
  kSaveImageBox = 1047,
  kVideoPathBox = 1049,
  kVideoChunkBox = 1050,
  kAutoRunBox = 1052,
  kSystemLevelList = 1062,
  kSizeImageList = 1066,
  kMaxVideoSizeBox = 1067,
  kDivideLogList = 1072,
  kPickSystemLogPath = 1036,
  kPickRecogLogPath = 1037,
  kPickReportsPath = 1038,
  kPickVideoPath = 1039,
};

const ui::DialogTemplate& globalSettingsTemplate();

// Shows `working` in the dialog.
void fillGlobalSettingsDialog(ui::Dialog& dialog, const MainConfig& working);
// The dialog's values over initMainConfig's defaults, with startStatus and globalRestart of
// `working`.
MainConfig readGlobalSettingsDialog(const ui::Dialog& dialog, const MainConfig& working);
std::int64_t globalSettingsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   MainConfig& working);
// Runs dialog 136 on `working`: 1 after a valid "ОК" (the shown fields changed, every other
// field kept), 2 on "Отмена" (nothing changed).
int runGlobalSettingsDialog(ui::Ui& ui, MainConfig& working);

}  // namespace qoks::manager
