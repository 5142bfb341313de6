#pragma once
// Hooks the settings dialogs into the shell: the main menu's settings item (136) and the main
// panel's buttons "Распознавание" (122), "Контроль" (140), "Управление" (142), "Мессенджеры"
// (153) and "Списки" (130). Each works on the shell's working records; the shell stores what
// they changed.
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/shell.h"

namespace qoks::manager {

// `whiteLists` is the white-list editor's state for the whole run (it must outlive the shell).
void installSettingsDialogs(ShellServices& services, WhiteListEditorState& whiteLists);

}  // namespace qoks::manager
