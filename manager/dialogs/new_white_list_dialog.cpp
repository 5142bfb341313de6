/*
 * Asks for a new white list's name and kind and has the editor's store create it. The message
 * procedure preselects the ordinary kind, then on OK checks the name, turns the checked radio
 * button into a kind number and calls the store. The dialog ends with OK only when the store
 * answers 0; a refused name or a failure listed in the table shows an error and leaves it open for
 * another try.
 */
#include "manager/dialogs/new_white_list_dialog.h"

#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

constexpr int kKindGroup = 1;
// The position in this array is the kind number given to the store, so reordering the entries
// changes which kind is created.
constexpr int kKindRadios[] = {kNewListOrdinary, kNewListOneTime, kNewListExtended};
// The store's answers of createWhiteList and their messages.
constexpr int kUiCreateFailures[] = {0, 65, 66, 67};  // 1 too many, 2 name taken, 3 no file

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kNewWhiteListDialog, "Добавление нового белого списка", 309, 106);
  t.label("Имя списка, например, \"Белый список для парадного шлагбаума\"", {7, 7, 295, 9});
  t.add(kNewListNameBox, ControlKind::edit, "", {7, 18, 295, 12});
  t.add(kNewListOrdinary, ControlKind::radio, "Обычный список", {7, 36, 295, 12}, ui::kStyleNone,
        kKindGroup);
  t.add(kNewListOneTime, ControlKind::radio, "Список для разовых пропусков", {7, 50, 295, 12},
        ui::kStyleNone, kKindGroup);
  t.add(kNewListExtended, ControlKind::radio,
        "Расширенный список (комбинация из нескольких списков)", {7, 64, 295, 12}, ui::kStyleNone,
        kKindGroup);
  t.add(ui::kIdOk, ControlKind::button, "ОК", {190, 86, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {248, 86, 54, 14});
  return t.build();
}

}  // namespace

const ui::DialogTemplate& newWhiteListTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

std::int64_t addWhiteListDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                 WhiteListEditor& editor) {
  if (message.kind == ui::DialogMessage::init) {
    dialog.check(kNewListOrdinary, true);
    dialog.setFocus(kNewListNameBox);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  if (message.w == ui::kIdOk) {
    const std::string name = readDialogText(dialog, kNewListNameBox);
    // Tested before the store is called, so a refused name creates nothing. An empty name passes
    // this test and is left to the store's answer.
    if (name.find_first_of("\"\\") != std::string::npos) {
      showDialogError(editor.ui, dialog, kUiListNameCharacters);
      return 1;
    }
    // Kind 0, the ordinary list, also stands when no radio button is checked. With the one-time
    // button checked the loop stops at k = 1.
    int32_t kind = 0;
    for (int32_t k = 0; k < static_cast<int32_t>(std::size(kKindRadios)); ++k) {
      if (dialog.isChecked(kKindRadios[k])) {
        kind = k;
        break;
      }
    }
    const int32_t answer = editor.store.createWhiteList(name, kind);
    if (answer == 0) {
      // The list already exists at this point, so the caller has nothing left to save.
      dialog.end(ui::kIdOk);
    } else if (answer > 0 && answer < static_cast<int32_t>(std::size(kUiCreateFailures))) {
      showDialogError(editor.ui, dialog, kUiCreateFailures[answer]);
    }
  } else if (message.w == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
  }
  return 1;
}

int runNewWhiteListDialog(WhiteListEditor& editor) {
  return editor.ui.dialogBox(newWhiteListTemplate(),
                             [&editor](ui::Dialog& dialog, const ui::Message& message) {
                               return addWhiteListDlgProc(dialog, message, editor);
                             });
}

}  // namespace qoks::manager
