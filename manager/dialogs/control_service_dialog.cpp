/*
 * Describes dialog 142 in a template, fills its controls from the working ControlSrvConfig and
 * writes the settings back on accept. runControlServiceDialog passes the template to the UI
 * together with a callback that forwards each message to controlServiceDlgProc. On init the
 * procedure copies the record into the controls; on OK it reads them into a separate record,
 * checks the port and asks about the restart. Only a "yes" copies that record over the working one
 * and closes the dialog.
 */
#include "manager/dialogs/control_service_dialog.h"

#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// This and the next constant are numbers of texts in the manager's text table.
constexpr int kUiPortRange = 26;
constexpr int kUiRestartQuestion = 102;
constexpr int kDatabaseGroup = 1;
// The database radio buttons by modeDB.
constexpr int kDatabaseModes[] = {kNoDatabase, kOneDatabase, kMonthlyDatabase};
// Used when no radio button is checked, which happens when the stored mode was outside 0..2 and
// the operator chose none.
constexpr int32_t kDefaultModeDB = 2;

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kControlServiceDialog, "Настройки сервиса управления", 297, 167);
  t.label("Порт:", {10, 10, 30, 9});
  t.add(kControlPortBox, ControlKind::edit, "", {42, 8, 60, 12}, ui::kStyleDigits);
  t.add(kHttpLoggerBox, ControlKind::checkBox, "Выводить отладочную консоль", {112, 8, 180, 12});
  t.frame("Использование базы данных", {4, 24, 289, 54});
  t.add(kNoDatabase, ControlKind::radio, "Не использовать", {12, 35, 270, 12}, ui::kStyleNone,
        kDatabaseGroup);
  t.add(kOneDatabase, ControlKind::radio, "Единственный файл", {12, 49, 270, 12}, ui::kStyleNone,
        kDatabaseGroup);
  t.add(kMonthlyDatabase, ControlKind::radio, "На каждый месяц свой файл базы данных",
        {12, 63, 270, 12}, ui::kStyleNone, kDatabaseGroup);
  t.frame("Белые списки", {4, 82, 289, 62});
  t.add(kEqualLatinCyrBox, ControlKind::checkBox,
        "Приравнивать между собой одинаковые латинские и кириллические символы", {8, 93, 284, 12});
  t.add(kAutoUpdateListsBox, ControlKind::checkBox,
        "Автоматический подхват изменений списков сервисом Управления", {12, 107, 278, 12});
  t.add(kNoServiceSymbolsBox, ControlKind::checkBox, "Не возвращать служебные символы в номере",
        {12, 121, 278, 12});
  t.add(ui::kIdOk, ControlKind::defaultButton, "Перезапуск сервиса", {144, 149, 90, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {238, 149, 54, 14});
  return t.build();
}

}  // namespace

const ui::DialogTemplate& controlServiceTemplate() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

ControlSrvConfig readControlServiceDialog(const ui::Dialog& dialog) {
  // Starts from the defaults, and an accept replaces the whole working record with it. A setting
  // added to ControlSrvConfig therefore has to be read here too, or an accept resets it.
  ControlSrvConfig read;
  // -1 lies below kLowestPort, so a box without a number fails the same range check as a port of
  // 80.
  read.port = readDialogInt(dialog, kControlPortBox, -1);
  read.httpLogger = dialog.isChecked(kHttpLoggerBox);
  read.modeDB = kDefaultModeDB;
  // The position in the table is the mode: with kOneDatabase checked the loop stops at 1.
  for (int32_t mode = 0; mode < static_cast<int32_t>(std::size(kDatabaseModes)); ++mode) {
    if (dialog.isChecked(kDatabaseModes[mode])) {
      read.modeDB = mode;
      break;
    }
  }
  read.equalLatinCyr = dialog.isChecked(kEqualLatinCyrBox);
  read.notReturnServSymb = dialog.isChecked(kNoServiceSymbolsBox);
  read.autoUpdateListsInControl = dialog.isChecked(kAutoUpdateListsBox);
  return read;
}

std::int64_t controlServiceDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   ControlSrvConfig& working) {
  if (message.kind == ui::DialogMessage::init) {
    showDialogInt(dialog, kControlPortBox, working.port);
    dialog.check(kHttpLoggerBox, working.httpLogger);
    dialog.check(kEqualLatinCyrBox, working.equalLatinCyr);
    dialog.check(kNoServiceSymbolsBox, working.notReturnServSymb);
    dialog.check(kAutoUpdateListsBox, working.autoUpdateListsInControl);
    // Any other mode checks none.
    if (working.modeDB >= 0 && working.modeDB < static_cast<int32_t>(std::size(kDatabaseModes))) {
      dialog.check(kDatabaseModes[working.modeDB], true);
    }
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  if (message.w == ui::kIdOk) {
    // Read into its own record, so a bad port or a "no" leaves both the working settings and the
    // open dialog as they are.
    const ControlSrvConfig read = readControlServiceDialog(dialog);
    if (read.port < kLowestPort || read.port > kHighestPort) {
      showDialogError(ui, dialog, kUiPortRange);
    } else if (ui.messageBox(&dialog, uiTextUtf8(kUiRestartQuestion), uiTextUtf8(kUiCaptionCaution),
                             ui::MessageBoxStyle::warningYesNo) == ui::kIdYes) {
      working = read;
      dialog.end(ui::kIdOk);
    }
  } else if (message.w == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
  }
  // Every command counts as handled, including a refused accept and clicks on the other controls.
  return 1;
}

int runControlServiceDialog(ui::Ui& ui, ControlSrvConfig& working) {
  return ui.dialogBox(controlServiceTemplate(),
                      [&ui, &working](ui::Dialog& dialog, const ui::Message& message) {
                        return controlServiceDlgProc(ui, dialog, message, working);
                      });
}

}  // namespace qoks::manager
