/*
 * Lets the operator add or change one rule of the extended list shown in the editor. On init the
 * fill step turns the stored rule into control states and records in nestedChoiceMap which list
 * stands behind each row of the chooser. Radio clicks then enable only the inputs of the chosen
 * day mode. On OK the same map turns the selected row back into a list index, so filling has to
 * come before accepting, and the store's lists must keep their order in between. The finished rule
 * goes straight into the editor's store, while Cancel leaves the store alone.
 */
#include "manager/dialogs/access_rule_dialog.h"

#include <string>

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

constexpr int kUiEmptyListRefused = 167;
constexpr int kUiNoWeekday = 168;
constexpr int kDaysGroup = 1;
// Monday comes first, in step with kWeekdayBoxes: one index serves as caption, box and day digit.
const char* const kWeekdayNames[7] = {"ПН", "ВТ", "СР", "ЧТ", "ПТ", "СБ", "ВС"};
// A rule's time of day is read as a time on this date.
constexpr const char* kRuleTimeDate = "2000-01-01T";

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kAccessRuleDialog, "Добавить список в расширенный список", 309, 179);
  t.label("Выберите обычный список", {7, 7, 295, 9});
  t.add(kRuleListChooser, ControlKind::comboBox, "", {7, 18, 295, 12});
  t.frame("Выбрать разрешенные дни", {4, 35, 301, 84});
  // The three day radios carry the same group number because they form one choice.
  t.add(kRuleEveryDay, ControlKind::radio, "Список действует каждый день", {10, 46, 290, 12},
        ui::kStyleNone, kDaysGroup);
  t.add(kRuleWeekdays, ControlKind::radio, "Список действует выбранные дни недели",
        {10, 60, 290, 12}, ui::kStyleNone, kDaysGroup);
  for (int d = 0; d < 7; ++d) {
    // The boxes stand 40 units apart: Monday starts at x = 18 and Sunday at 18 + 6 * 40 = 258,
    // ending at 294, inside the frame.
    t.add(kWeekdayBoxes[d], ControlKind::checkBox, kWeekdayNames[d], {18 + d * 40, 74, 36, 12});
  }
  t.add(kRuleOneDate, ControlKind::radio, "Список действует в конкретную дату", {10, 90, 180, 12},
        ui::kStyleNone, kDaysGroup);
  t.add(kRuleDate, ControlKind::dateTime, "", {194, 89, 104, 12});
  t.label("Время, которое действует список (00 - начало и 24 -  конец означает все сутки)",
          {7, 122, 295, 18});
  t.add(kRuleStartTime, ControlKind::dateTime, "", {7, 142, 80, 12}, ui::kStyleTimePicker);
  t.add(kRuleEndTime, ControlKind::dateTime, "", {92, 142, 80, 12}, ui::kStyleTimePicker);
  t.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {190, 160, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {248, 160, 54, 14});
  return t.build();
}

void enableWeekdays(ui::Dialog& dialog, bool enabled) {
  for (const int id : kWeekdayBoxes) dialog.enable(id, enabled);
}

// `today` at the given time of day.
DateTime todayAt(DateTime today, int hour, int minute, int second) {
  today.hour = static_cast<std::uint16_t>(hour);
  today.minute = static_cast<std::uint16_t>(minute);
  today.second = static_cast<std::uint16_t>(second);
  today.milliseconds = 0;
  return today;
}

}  // namespace

// The template is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const ui::DialogTemplate& accessRuleTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

void fillNestedListDialog(ui::Dialog& dialog, WhiteListEditor& editor) {
  const ConfigStore& store = editor.store;
  AccessRule rule = initAccessRule();
  const int32_t shown = editor.shownList();
  const int32_t selected = editor.selectedEntryId();
  // The stored rule is loaded only when the shown list is extended and the entry lies within its
  // rules. Otherwise the initial rule stands and the dialog opens as for a new one.
  if (selected != -1 && shown >= 0 && static_cast<std::size_t>(shown) < store.whiteLists.size()) {
    const WhiteList& list = store.whiteLists[shown];
    if (list.extended && selected >= 0 && static_cast<std::size_t>(selected) < list.rules.size()) {
      rule = list.rules[selected];
    }
  }
  // A rule without a file names no list yet; the steps below then leave its weekday marks, date
  // and times unread.
  const bool hasFile = !rule.file.empty();

  auto& map = editor.state.nestedChoiceMap;
  // The map is rebuilt together with the chooser's items, because a leftover entry would shift
  // rows against lists.
  map.clear();
  dialog.resetItems(kRuleListChooser);
  int remembered = 0;
  for (std::size_t i = 0; i < store.whiteLists.size(); ++i) {
    const WhiteList& list = store.whiteLists[i];
    // Skipping extended lists makes rows and list indices differ. With an ordinary, an extended
    // and an ordinary list the map becomes {0, 2}, so row 1 means list 2.
    if (list.extended) continue;
    // The map's size before the push is the row this list is about to get. If several lists share
    // the file, the last one is preselected; if none matches, row 0 is.
    if (hasFile && rule.file == list.file) remembered = static_cast<int>(map.size());
    dialog.addItem(kRuleListChooser, cp1251ToUtf8(list.name));
    map.push_back(static_cast<int32_t>(i));
  }
  dialog.select(kRuleListChooser, remembered);

  // The kind decides the radio: 0 is every day, 1 is chosen weekdays, 2 is a single date.
  const PermittedDays days = parseWeekDays(rule.permitted_access_days);
  if (days.kind == 0) dialog.check(kRuleEveryDay, true);
  if (hasFile && days.kind == 1) dialog.check(kRuleWeekdays, true);
  if (hasFile && days.kind == 2) dialog.check(kRuleOneDate, true);
  if (days.kind != 1) enableWeekdays(dialog, false);
  if (hasFile && days.kind == 1) {
    for (const int32_t d : days.days) {
      if (d >= 0 && d < 7) dialog.check(kWeekdayBoxes[d], true);
    }
  }
  dialog.enable(kRuleDate, days.kind == 2);
  const DateTime today = editor.ui.localTime();
  if (hasFile && days.kind == 2) {
    // Only the date part comes from the rule; the time of day stays that of the local clock.
    DateTime date = today;
    date.year = days.date.year;
    date.month = days.date.month;
    date.day = days.date.day;
    dialog.setDateTime(kRuleDate, date);
  }
  // A new rule starts with the whole day, 00:00:00 to 23:59:59.
  DateTime start = todayAt(today, 0, 0, 0);
  DateTime end = todayAt(today, 23, 59, 59);
  if (hasFile) {
    (void)parseTimeText(kRuleTimeDate + rule.permitted_access_time1, start);
    (void)parseTimeText(kRuleTimeDate + rule.permitted_access_time2, end);
  }
  dialog.setDateTime(kRuleStartTime, start);
  dialog.setDateTime(kRuleEndTime, end);
}

// Answers 1 for init and for each command, even one it does nothing about, and 0 for other message
// kinds. Only OK leaves the switch and reaches the accepting code below it.
std::int64_t addNestedListDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                  WhiteListEditor& editor) {
  if (message.kind == ui::DialogMessage::init) {
    fillNestedListDialog(dialog, editor);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  switch (static_cast<int>(message.w)) {
    case kRuleEveryDay:
      // Disabled weekday boxes keep their marks, but these are read only while the weekdays radio
      // is checked.
      enableWeekdays(dialog, false);
      dialog.enable(kRuleDate, false);
      return 1;
    case kRuleWeekdays:
      enableWeekdays(dialog, true);
      dialog.enable(kRuleDate, false);
      return 1;
    case kRuleOneDate:
      enableWeekdays(dialog, false);
      dialog.enable(kRuleDate, true);
      return 1;
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      return 1;
    case ui::kIdOk:
      break;
    default:
      return 1;
  }

  const int c = dialog.selection(kRuleListChooser);
  // Row 0 is refused and the dialog stays open. It is also the row preselected when no list
  // matches, so the operator has to pick another.
  if (c == 0) {
    showDialogError(editor.ui, dialog, kUiEmptyListRefused);
    return 1;
  }
  const bool weekdays = dialog.isChecked(kRuleWeekdays);
  std::string digits;
  if (weekdays) {
    for (int d = 0; d < 7; ++d) {
      if (!dialog.isChecked(kWeekdayBoxes[d])) continue;
      // The comma goes before every digit but the first: Monday and Wednesday give "0,2".
      if (!digits.empty()) digits += ',';
      digits += std::to_string(d);
    }
    // Weekday mode without a day is refused here, before anything in the store has changed.
    if (digits.empty()) {
      showDialogError(editor.ui, dialog, kUiNoWeekday);
      return 1;
    }
  }

  ConfigStore& store = editor.store;
  const auto& map = editor.state.nestedChoiceMap;
  // A selection with no list behind it skips the writing, yet the dialog still closes with OK.
  if (c > 0 && static_cast<std::size_t>(c) < map.size() && map[c] >= 0 &&
      static_cast<std::size_t>(map[c]) < store.whiteLists.size()) {
    const WhiteList& named = store.whiteLists[map[c]];
    // Built from initial values rather than from the edited rule, so in every-day mode
    // permitted_access_days keeps what initAccessRule gives it.
    AccessRule rule = initAccessRule();
    rule.file = named.file;
    rule.linkedName = named.name;
    const DateTime now = editor.ui.localTime();
    if (weekdays) {
      rule.permitted_access_days = digits;
    } else if (dialog.isChecked(kRuleOneDate)) {
      rule.permitted_access_days = dateToText(dialog.dateTime(kRuleDate).value_or(now), 1);
    }
    rule.permitted_access_time1 = dateToText(dialog.dateTime(kRuleStartTime).value_or(now), 2);
    rule.permitted_access_time2 = dateToText(dialog.dateTime(kRuleEndTime).value_or(now), 2);

    const int32_t shown = editor.shownList();
    const bool shownExtended = shown >= 0 &&
                               static_cast<std::size_t>(shown) < store.whiteLists.size() &&
                               store.whiteLists[shown].extended;
    // An entry of -1 means adding, which only an extended list accepts; for any other list the new
    // rule is dropped. Other entries are changed through the store.
    if (editor.selectedEntryId() == -1) {
      if (shownExtended) {
        store.whiteLists[shown].rules.push_back(rule);
        store.whiteLists[shown].modified = true;
        store.linkExtendedLists();
      }
    } else {
      (void)store.updateAccessRule(shown, editor.selectedEntryId(), rule);
    }
  }
  dialog.end(ui::kIdOk);
  return 1;
}

int runAccessRuleDialog(WhiteListEditor& editor) {
  // The handler holds the editor by reference, so the editor has to outlive this call.
  return editor.ui.dialogBox(accessRuleTemplate(),
                             [&editor](ui::Dialog& dialog, const ui::Message& message) {
                               return addNestedListDlgProc(dialog, message, editor);
                             });
}

}  // namespace qoks::manager
