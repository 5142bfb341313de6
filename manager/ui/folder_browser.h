#pragma once
// The GUI layer's folder browser: a modal dialog built from the layer's own controls, so any
// host shows it and tests script it like every other dialog. The operator walks the folder
// tree (double click or "Открыть" enters a folder, "Вверх" goes to the parent, "Домой" to the
// home folder, a path may be typed) and chooses the folder shown with "Выбрать".
#include <optional>
#include <string>

#include "manager/ui/ui.h"

namespace qoks::ui {

enum FolderBrowserId : int {
  kFolderBrowserDialog = 9101,
  kFolderPath = 1001,   // edit: the folder shown
  kFolderList = 1002,   // list box: its sub-folders
  kFolderUp = 1003,     // "Вверх"
  kFolderHome = 1004,   // "Домой"
  kFolderEnter = 1005,  // "Открыть": the selected sub-folder, or the typed path
};

const DialogTemplate& folderBrowserTemplate();

// Shows the browser starting in `start` (UTF-8; its nearest existing parent when it is no
// folder, the home folder when nothing of it exists). The chosen folder as an absolute UTF-8
// path, or nothing when the operator cancelled.
std::optional<std::string> pickFolder(Ui& ui, const std::string& start);

}  // namespace qoks::ui
