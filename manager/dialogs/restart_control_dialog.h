#pragma once
// Dialog 140 "Контроль за запущенными процессами": the restart control switch (globalRestart)
// of the working main document.
#include <cstdint>

#include "common/config/main_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum RestartControlId : int {
  kRestartControlDialog = 140,
  kRestartControlBox = 1047,
};

const ui::DialogTemplate& restartControlTemplate();
std::int64_t processControlDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                   MainConfig& working);
// 1 on "ОК" (globalRestart = the box), 2 on "Отмена" (nothing changed).
int runRestartControlDialog(ui::Ui& ui, MainConfig& working);

}  // namespace qoks::manager
