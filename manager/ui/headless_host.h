#pragma once
// A host without a display: runs modal dialogs from a script, answers message boxes from a
// list and records every box shown. Made for tests of dialog procedures.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "manager/ui/ui.h"

namespace qoks::ui {

class HeadlessHost : public UiHost {
 public:
  struct ShownBox {
    std::string text;
    std::string caption;
    MessageBoxStyle style;
    int ownerTemplate;  // template id of the owner, 0 for none
  };
  using Script = std::function<void(Dialog&)>;

  // The next modal dialog of this template runs `script` (set texts, click ids ...). A dialog
  // still open after its script ends with kIdCancel and is counted in unfinishedDialogs().
  void onModal(int templateId, Script script) { scripts_[templateId].push_back(std::move(script)); }
  // Answers for the next message boxes, in order; when they run out a box answers kIdOk
  // (kIdYes for a Yes/No box).
  void answer(std::vector<int> answers) {
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }

  const std::vector<ShownBox>& shownBoxes() const { return shownBoxes_; }
  void clearShownBoxes() { shownBoxes_.clear(); }
  const std::vector<int>& openedDialogs() const { return opened_; }
  int unfinishedDialogs() const { return unfinished_; }

  int runModal(Ui& ui, Dialog& dialog) override;
  int messageBox(Ui& ui, const Dialog* owner, const std::string& text, const std::string& caption,
                 MessageBoxStyle style) override;

 private:
  std::map<int, std::deque<Script>> scripts_;
  std::deque<int> answers_;
  std::vector<ShownBox> shownBoxes_;
  std::vector<int> opened_;
  int unfinished_ = 0;
};

}  // namespace qoks::ui
