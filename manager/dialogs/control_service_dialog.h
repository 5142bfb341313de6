#pragma once
// Dialog 142 "Настройки сервиса управления": the control server's settings in the working
// ControlSrvConfig (port, debug console, journal database mode, three white-list switches).
// The port is checked, the operator confirms the server's restart, and only then the working
// record changes.
#include <cstdint>

#include "common/config/server_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum ControlServiceId : int {
  kControlServiceDialog = 142,
  kControlPortBox = 1042,
  kHttpLoggerBox = 1047,
  kNoDatabase = 1068,
  kOneDatabase = 1069,
  kMonthlyDatabase = 1070,
  kEqualLatinCyrBox = 1051,
  kNoServiceSymbolsBox = 1052,
  kAutoUpdateListsBox = 1053,
};

const ui::DialogTemplate& controlServiceTemplate();
// The controls' values; port -1 without a number, modeDB 2 when no radio button is checked.
ControlSrvConfig readControlServiceDialog(const ui::Dialog& dialog);
std::int64_t controlServiceDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   ControlSrvConfig& working);
// 1 after a valid port and a confirmed restart, 2 on "Отмена" (nothing changed).
int runControlServiceDialog(ui::Ui& ui, ControlSrvConfig& working);

}  // namespace qoks::manager
