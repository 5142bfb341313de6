/*
 * Shows a single switch for the restart control and writes it to the working main configuration on
 * OK. The box is filled on init and read back on OK; Cancel ends the dialog without touching the
 * record.
 */
#include "manager/dialogs/restart_control_dialog.h"

#include "manager/dialogs/template_builder.h"

namespace qoks::manager {

using ui::ControlKind;

// Built once, on the first call, and shared by later openings.
const ui::DialogTemplate& restartControlTemplate() {
  static const ui::DialogTemplate t =
      TemplateBuilder(kRestartControlDialog, "Контроль за запущенными процессами", 309, 66)
          .add(kRestartControlBox, ControlKind::checkBox, "Включить контроль*", {10, 8, 200, 12})
          .label("* В режиме контроля сервисы и видеопотоки будут перезапускаться при закрытии",
                 {10, 24, 292, 18})
          .add(ui::kIdOk, ControlKind::defaultButton, "ОК", {190, 46, 54, 14})
          .add(ui::kIdCancel, ControlKind::button, "Отмена", {248, 46, 54, 14})
          .build();
  return t;
}

// Answers 1 for init and commands, 0 for the rest. The box id equals kCountryRu of the recognition
// dialog, which does no harm because ids are looked up within one dialog.
std::int64_t processControlDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                   MainConfig& working) {
  if (message.kind == ui::DialogMessage::init) {
    dialog.check(kRestartControlBox, working.globalRestart);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  if (message.w == ui::kIdOk) {
    // No other field is written, so the rest of the configuration survives OK.
    working.globalRestart = dialog.isChecked(kRestartControlBox);
    dialog.end(ui::kIdOk);
  } else if (message.w == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
  }
  return 1;
}

int runRestartControlDialog(ui::Ui& ui, MainConfig& working) {
  return ui.dialogBox(restartControlTemplate(),
                      [&working](ui::Dialog& dialog, const ui::Message& message) {
                        return processControlDlgProc(dialog, message, working);
                      });
}

}  // namespace qoks::manager
