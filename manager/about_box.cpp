/*
 * Fills the about dialog and answers its messages. runAboutBox shows the template modally and
 * passes each message to aboutDlgProc, which takes the version text and the opener from the
 * caller's AboutBox.
 */
#include "manager/about_box.h"

#include "manager/templates.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

void fillAboutDialog(ui::Dialog& dialog, const std::string& versionText) {
  dialog.setText(kAboutVersion, uiTextUtf8(kUiVersion) + versionText);
  dialog.setText(kAboutNotice, aboutNotice());
}

std::int64_t aboutDlgProc(ui::Dialog& dialog, const ui::Message& message, const AboutBox& box) {
  switch (message.kind) {
    case ui::DialogMessage::init:
      fillAboutDialog(dialog, box.versionText);
      return 1;
    case ui::DialogMessage::colour:
      // The title stands in green on the dialog's own background.
      return message.w == kAboutTitle ? ui::colourAnswer(0, 128, 0) : 0;
    case ui::DialogMessage::command:
      if (message.w == kAboutWebPage) {
        // The opener may be left empty: calling an empty std::function would throw, so the button
        // then does nothing.
        if (box.open) (void)box.open(kProductWebAddress);  // the shell reports nothing either
      } else if (message.w == ui::kIdOk || message.w == ui::kIdCancel) {
        dialog.end(static_cast<int>(message.w));
      }
      return 1;
    default:
      return 0;
  }
}

int runAboutBox(ui::Ui& ui, const AboutBox& box) {
  // Holding box by reference is enough because the dialog is modal: dialogBox returns only once
  // the dialog has ended.
  return ui.dialogBox(aboutTemplate(), [&box](ui::Dialog& dialog, const ui::Message& message) {
    return aboutDlgProc(dialog, message, box);
  });
}

}  // namespace qoks::manager
