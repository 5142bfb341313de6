#pragma once
// Every dialog of the manager, each filled with a record that shows what it can show (names in
// Cyrillic, switches on, lists with entries), for GUI tests that go through all of them: one
// entry per dialog with a function that runs it modally on the given Ui.
//
// The records live in the gallery; each run starts from them as they are (a dialog that was
// ended with OK may have changed its record).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/ui/ui.h"

namespace qoks::manager::testing {

struct GalleryDialog {
  std::string name;  // "dialog128" ...
  std::function<void()> run;
};

class DialogGallery {
 public:
  // `scratch` holds the white lists and a silent camera-discovery tool.
  DialogGallery(ui::Ui& ui, const std::filesystem::path& scratch);
  ~DialogGallery();
  DialogGallery(const DialogGallery&) = delete;
  DialogGallery& operator=(const DialogGallery&) = delete;

  const std::vector<GalleryDialog>& dialogs() const { return dialogs_; }
  const GalleryDialog* find(const std::string& name) const;

 private:
  struct Records;
  std::unique_ptr<Records> records_;
  std::vector<GalleryDialog> dialogs_;
};

}  // namespace qoks::manager::testing
