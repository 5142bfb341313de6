/*
 * Plays each modal dialog by running the next script queued for its template, then the posted
 * work, and force-ends one still open, so runModal never waits for a person.
 */
#include "manager/ui/headless_host.h"

namespace qoks::ui {

int HeadlessHost::runModal(Ui& ui, Dialog& dialog) {
  opened_.push_back(dialog.templateId());
  auto& queue = scripts_[dialog.templateId()];
  if (!queue.empty()) {
    // Taken off the queue before it runs, so a nested dialog of the same template gets the next
    // script.
    Script script = std::move(queue.front());
    queue.pop_front();
    script(dialog);
  }
  ui.pump();  // work posted by the dialog (e.g. an end from another thread)
  if (!dialog.ended()) {
    ++unfinished_;
    dialog.end(kIdCancel);
  }
  return dialog.result();
}

int HeadlessHost::messageBox(Ui&, const Dialog* owner, const std::string& text,
                             const std::string& caption, MessageBoxStyle style) {
  shownBoxes_.push_back({text, caption, style, owner ? owner->templateId() : 0});
  if (!answers_.empty()) {
    const int result = answers_.front();
    answers_.pop_front();
    return result;
  }
  return style == MessageBoxStyle::warningYesNo ? kIdYes : kIdOk;
}

}  // namespace qoks::ui
