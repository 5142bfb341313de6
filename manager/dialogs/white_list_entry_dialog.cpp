/*
 * Edits one plate entry through a modal dialog. The init message fills the controls from the
 * store; OK reads them, checks them and passes them to the store, which adds or changes an entry
 * according to the editor's selected entry id. That id and the shown list live in the store's
 * selection, so the caller must set them before opening the dialog. A failed check or a refused
 * store call shows an error and leaves the dialog open, so the operator's input stays on screen.
 */
#include "manager/dialogs/white_list_entry_dialog.h"

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

constexpr int kUiNumEmpty = 70;
constexpr int kUiNumExists = 71;
constexpr int kUiEntryNotChanged = 169;
constexpr int kPickers[] = {kEntryStartDate, kEntryStartTime, kEntryEndDate, kEntryEndTime};

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kWhiteListEntryDialog, "Добавить номер", 309, 201);
  t.label("Автомобильный номер (обязательно к заполнению)", {7, 7, 295, 9});
  t.add(kEntryNumBox, ControlKind::edit, "", {7, 18, 295, 12});
  t.label("Марка автомобиля (информационное поле)", {7, 36, 295, 9});
  t.add(kEntryCarBox, ControlKind::edit, "", {7, 47, 295, 12});
  t.label("Дополнительная информация (информационное поле)", {7, 65, 295, 9});
  t.add(kEntryAddBox, ControlKind::edit, "", {7, 76, 295, 12});
  t.label("Начальная дата и время", {7, 96, 295, 9});
  t.add(kEntryStartDate, ControlKind::dateTime, "", {7, 107, 110, 12});
  t.add(kEntryStartTime, ControlKind::dateTime, "", {124, 107, 80, 12}, ui::kStyleTimePicker);
  t.label("Конечная дата и время", {7, 126, 295, 9});
  t.add(kEntryEndDate, ControlKind::dateTime, "", {7, 137, 110, 12});
  t.add(kEntryEndTime, ControlKind::dateTime, "", {124, 137, 80, 12}, ui::kStyleTimePicker);
  t.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {190, 180, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {248, 180, 54, 14});
  return t.build();
}

}  // namespace

// Day 5 at 09:00 as `date` with day 1 at 18:30 as `time` gives day 5 at 18:30. The other half of
// both arguments is dropped, so whatever a picker reports there does not matter.
DateTime joinDateAndTime(const DateTime& date, const DateTime& time) {
  DateTime joined{};
  joined.year = date.year;
  joined.month = date.month;
  joined.day = date.day;
  joined.hour = time.hour;
  joined.minute = time.minute;
  joined.second = time.second;
  return joined;
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const ui::DialogTemplate& whiteListEntryTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

void fillAddNumberDialog(ui::Dialog& dialog, WhiteListEditor& editor) {
  // Comes before the early returns, so the pickers are disabled both when adding to an ordinary
  // list and when changing one of its entries.
  if (editor.state.shownKind == kOrdinaryList) {
    for (const int id : kPickers) dialog.enable(id, false);
  }
  if (editor.selectedEntryId() == -1) return;  // adding: empty boxes, pickers at "now"
  const WhiteListEntry entry = editor.store.getSelectedWhiteListEntry();
  // With no such entry the boxes stay empty, yet OK still takes the change branch, because that
  // goes by the selected id.
  if (entry.ID == -1) return;
  showDialogText(dialog, kEntryNumBox, entry.num);
  showDialogText(dialog, kEntryCarBox, entry.car);
  showDialogText(dialog, kEntryAddBox, entry.add);
  if (editor.state.shownKind == kOrdinaryList) return;
  // A time text that cannot be read leaves its pickers as they are.
  if (DateTime start; parseTimeText(entry.time1, start)) {
    // Both pickers get the full value; on OK the date is taken from the first and the time of day
    // from the second.
    dialog.setDateTime(kEntryStartDate, start);
    dialog.setDateTime(kEntryStartTime, start);
  }
  if (DateTime end; parseTimeText(entry.time2, end)) {
    dialog.setDateTime(kEntryEndDate, end);
    dialog.setDateTime(kEntryEndTime, end);
  }
}

// Returns 1 for init and for command messages, 0 for other kinds. Commands other than OK and
// Cancel count as handled and do nothing.
std::int64_t addNumberDlgProc(ui::Dialog& dialog, const ui::Message& message,
                              WhiteListEditor& editor) {
  if (message.kind == ui::DialogMessage::init) {
    fillAddNumberDialog(dialog, editor);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  if (message.w == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
    return 1;
  }
  if (message.w != ui::kIdOk) return 1;

  const std::string num = readDialogText(dialog, kEntryNumBox);
  if (num.empty()) {
    showDialogError(editor.ui, dialog, kUiNumEmpty);
    return 1;
  }
  const std::string car = readDialogText(dialog, kEntryCarBox);
  const std::string add = readDialogText(dialog, kEntryAddBox);
  if (!fitsWhiteListFile(num) || !fitsWhiteListFile(car) || !fitsWhiteListFile(add)) {
    showDialogError(editor.ui, dialog, kUiEntryCharacters);
    return 1;
  }
  // The pickers are read whether they are enabled or not.
  const DateTime now = editor.ui.localTime();
  // A picker without a value counts as `now`. The clock is read once for all four, since separate
  // reads around midnight could pair the old day with a time from the new one.
  auto picked = [&](int id) { return dialog.dateTime(id).value_or(now); };
  const DateTime start = joinDateAndTime(picked(kEntryStartDate), picked(kEntryStartTime));
  const DateTime end = joinDateAndTime(picked(kEntryEndDate), picked(kEntryEndTime));

  ConfigStore& store = editor.store;
  const int32_t entryId = editor.selectedEntryId();
  if (entryId == -1) {
    // Adding passes the times as DateTime values, while the change below has to turn them into
    // texts first.
    if (store.addWhiteListEntry(editor.shownList(), num, car, add, start, end)) {
      dialog.end(ui::kIdOk);
    } else {
      showDialogError(editor.ui, dialog, kUiNumExists);
    }
    return 1;
  }
  // A change does not check num against the other entries.
  WhiteListEntry entry;
  entry.ID = entryId;
  entry.num = num;
  entry.car = car;
  entry.add = add;
  entry.time1 = dateToText(start, 0);
  entry.time2 = dateToText(end, 0);
  if (store.updateWhiteListEntry(editor.shownList(), entryId, entry)) {
    dialog.end(ui::kIdOk);
  } else {
    showDialogError(editor.ui, dialog, kUiEntryNotChanged);
  }
  return 1;
}

int runWhiteListEntryDialog(WhiteListEditor& editor) {
  // Capturing `editor` by reference works because dialogBox returns the dialog's result, so the
  // handler is needed only while this call runs.
  return editor.ui.dialogBox(whiteListEntryTemplate(),
                             [&editor](ui::Dialog& dialog, const ui::Message& message) {
                               return addNumberDlgProc(dialog, message, editor);
                             });
}

}  // namespace qoks::manager
