#pragma once
// Hooks the settings dialogs into the shell: the main menu's settings item (136) and the main
// panel's buttons "Распознавание" (122), "Контроль" (140), "Управление" (142), "Мессенджеры"
// (153) and "Списки" (130). Each works on the shell's working records; the shell stores what
// they changed.
#include "manager/shell.h"

namespace qoks::manager {

void installSettingsDialogs(ShellServices& services);

}  // namespace qoks::manager
