/*
 * Lets the user walk the folder tree in a modal dialog and returns the folder chosen. pickFolder()
 * finds an existing folder to start from and runs the dialog with a FolderBrowser as its
 * procedure. Each move through the tree ends in show(), which sets the current folder and refills
 * both the path field and the list. The names kept by the browser and the rows of the list must
 * stay in the same order, because a selected row is turned back into a folder by its index.
 */
#include "manager/ui/folder_browser.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qoks::ui {

namespace fs = std::filesystem;

namespace {

DialogTemplate buildTemplate() {
  return DialogTemplate{kFolderBrowserDialog,
                        "Выбор папки",
                        300,
                        220,
                        {{kFolderPath, ControlKind::edit, "", {7, 7, 286, 12}},
                         {kFolderList, ControlKind::listBox, "", {7, 24, 286, 166}},
                         {kFolderUp, ControlKind::button, "Вверх", {7, 198, 50, 14}},
                         {kFolderHome, ControlKind::button, "Домой", {61, 198, 50, 14}},
                         {kFolderEnter, ControlKind::button, "Открыть", {115, 198, 50, 14}},
                         {kIdOk, ControlKind::defaultButton, "Выбрать", {189, 198, 50, 14}},
                         {kIdCancel, ControlKind::button, "Отмена", {243, 198, 50, 14}}}};
}

// The error_code overload keeps an unreadable or missing path from throwing; it counts as no
// folder.
bool isFolder(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// Falls back to the root when HOME is unset or names no folder.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && isFolder(home) ? fs::path(home) : fs::path("/");
}

// The folder itself, else its nearest existing parent, else the home folder.
fs::path startingFolder(const std::string& start) {
  std::error_code error;
  // Made absolute so that the climb below can reach the root. An empty start, or a failure here,
  // leaves an empty path and leads to the home folder.
  fs::path path = start.empty() ? fs::path() : fs::absolute(fs::path(start), error);
  // Climbs until something exists: for "/a/b/c" where just "/a" exists, it tries "/a/b" and stops
  // at "/a".
  while (!path.empty() && !isFolder(path)) {
    // The root is its own parent; without this check the loop would never end there.
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return isFolder(path) ? path.lexically_normal() : homeFolder();
}

class FolderBrowser {
 public:
  explicit FolderBrowser(fs::path folder) : folder_(std::move(folder)) {}

  std::int64_t proc(Dialog& dialog, const Message& message) {
    if (message.kind == DialogMessage::init) {
      show(dialog, folder_);
      return 1;
    }
    if (message.kind != DialogMessage::command) return 0;
    switch (static_cast<int>(message.w)) {
      case kFolderList:
        // The dialog selects the row before it sends this notification, so enterSelected() can
        // read the selection.
        if (message.l == kNotifyDoubleClicked) enterSelected(dialog);
        break;
      case kFolderEnter:
        // A selected row takes precedence over a typed path. show() clears the selection, so after
        // each move a typed path counts again until a row is selected.
        if (dialog.selection(kFolderList) >= 0) {
          enterSelected(dialog);
        } else if (isFolder(dialog.text(kFolderPath))) {
          show(dialog, fs::path(dialog.text(kFolderPath)).lexically_normal());
        }
        break;
      case kFolderUp:
        // At the root, parent_path() gives the root again, so the same folder is simply listed
        // anew.
        show(dialog, folder_.parent_path());
        break;
      case kFolderHome:
        show(dialog, homeFolder());
        break;
      case kIdOk: {
        // A typed path counts when it names a folder; otherwise the folder shown.
        const fs::path typed = fs::path(dialog.text(kFolderPath)).lexically_normal();
        // A selected but not entered row plays no part here. Must be set before the dialog ends,
        // as pickFolder() reads it afterwards.
        chosen_ = (isFolder(typed) && typed.is_absolute() ? typed : folder_).string();
        dialog.end(kIdOk);
        break;
      }
      case kIdCancel:
        dialog.end(kIdCancel);
        break;
      default:
        break;
    }
    return 1;
  }

  const std::string& chosen() const { return chosen_; }

 private:
  void enterSelected(Dialog& dialog) {
    const int row = dialog.selection(kFolderList);
    if (row < 0 || static_cast<std::size_t>(row) >= names_.size()) return;
    show(dialog, folder_ / names_[row]);
  }

  void show(Dialog& dialog, const fs::path& folder) {
    // A folder that has vanished or can't be examined leaves the current view as it was.
    if (!isFolder(folder)) return;
    folder_ = folder;
    names_.clear();
    std::error_code error;
    // A read error ends the loop without throwing, and the names found so far are still shown.
    for (fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      std::error_code kindError;
      const std::string name = it->path().filename().string();
      // Skips hidden names, plain files and entries whose kind can't be determined.
      if (name.empty() || name[0] == '.' || !it->is_directory(kindError)) continue;
      names_.push_back(name);
    }
    // Sorted before the list is filled, so that row i is names_[i]. The order is by bytes: "B"
    // comes before "a".
    std::sort(names_.begin(), names_.end());
    dialog.setText(kFolderPath, folder_.string());
    dialog.resetItems(kFolderList);
    for (const auto& name : names_) dialog.addItem(kFolderList, name);
  }

  fs::path folder_;
  std::vector<std::string> names_;
  std::string chosen_;
};

}  // namespace

const DialogTemplate& folderBrowserTemplate() {
  // Built once and kept for the program's life, since an open dialog holds a pointer to its
  // template.
  static const DialogTemplate t = buildTemplate();
  return t;
}

std::optional<std::string> pickFolder(Ui& ui, const std::string& start) {
  FolderBrowser browser(startingFolder(start));
  const int result = ui.dialogBox(
      folderBrowserTemplate(),
      [&browser](Dialog& dialog, const Message& message) { return browser.proc(dialog, message); });
  // Any result but OK counts as cancelled.
  if (result != kIdOk) return std::nullopt;
  return browser.chosen();
}

}  // namespace qoks::ui
