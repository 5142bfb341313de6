/*
 * Runs the white list editor: a chooser picks a list, a table shows its rows, and buttons add,
 * delete and save. whiteListManagerDlgProc handles the messages; changes go through store
 * operations or a further dialog, after which refreshListChoice rebuilds the chooser and has
 * fillListView redraw the table. fillListView also records the shown list in the store's
 * selection, which later commands and the entry dialogs read, so it has to run before them. The
 * column layout depends on the list kind, and `shownKind` remembers which layout the table has
 * now.
 */
#include "manager/dialogs/white_list_manager_dialog.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "manager/dialogs/access_rule_dialog.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/new_white_list_dialog.h"
#include "manager/dialogs/template_builder.h"
#include "manager/dialogs/white_list_entry_dialog.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Texts of the table.
constexpr int kUiColumnId = 61;
constexpr int kUiColumnNum = 62;
constexpr int kUiColumnCar = 63;
constexpr int kUiColumnAdd = 64;
constexpr int kUiColumnTime1 = 159;
constexpr int kUiColumnTime2 = 160;
constexpr int kUiColumnListName = 161;
constexpr int kUiColumnDays = 162;
constexpr int kUiAllDays = 163;
// Indexed by WhiteListKind, so the order must follow that enum.
constexpr int kUiKindCaptions[] = {164, 165, 166};
constexpr int kUiAddNumber = 170;
constexpr int kUiAddNested = 171;
constexpr int kUiDeleteNumber = 172;
constexpr int kUiDeleteNested = 173;
constexpr int kUiListZeroKept = 68;
constexpr int kUiDeleteQuestion = 69;
constexpr int kUiListSaved = 72;
constexpr int kUiCloseQuestion = 73;

// The buttons that act on the chosen list.
constexpr int kListButtons[] = {kDeleteList, kSaveList, kAddRow, kDeleteRow};

struct Column {
  int text;
  double width;  // fraction of the list view's width; the last column takes the rest
};
// Indexed by WhiteListKind. The columns of a kind must stand in the order in which fillListView
// adds the cells, and for the two plate kinds a column's position is also its sort column. The
// fractions of a kind add up to 1, for example 0.05 + 0.28 + 0.28 + 0.39.
const std::vector<Column> kColumns[] = {
    {{kUiColumnId, 0.05}, {kUiColumnNum, 0.28}, {kUiColumnCar, 0.28}, {kUiColumnAdd, 0.39}},
    {{kUiColumnId, 0.05},
     {kUiColumnNum, 0.18},
     {kUiColumnCar, 0.18},
     {kUiColumnAdd, 0.28},
     {kUiColumnTime1, 0.15},
     {kUiColumnTime2, 0.16}},
    {{kUiColumnId, 0.05},
     {kUiColumnListName, 0.28},
     {kUiColumnDays, 0.28},
     {kUiColumnTime1, 0.19},
     {kUiColumnTime2, 0.20}},
};

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kWhiteListManagerDialog, "Менеджер белых списков", 669, 365);
  t.label("Выбрать белый список", {7, 9, 84, 9});
  t.add(kListChooser, ControlKind::comboBox, "", {94, 7, 250, 12});
  t.add(kAddList, ControlKind::button, "Добавить новый", {350, 6, 84, 14});
  // Starts disabled, like the save and row buttons, because the dialog opens on list 0, for which
  // the chooser's handler keeps them off too.
  t.add(kDeleteList, ControlKind::button, "Удалить выбранный", {438, 6, 90, 14},
        ui::kStyleDisabled);
  t.add(kListKindCaption, ControlKind::text, "", {7, 26, 655, 9});
  t.add(kListView, ControlKind::listView, "", {7, 38, 655, 300});
  t.add(kSaveList, ControlKind::button, "Сохранить список", {7, 345, 90, 14}, ui::kStyleDisabled);
  t.add(kAddRow, ControlKind::button, "Добавить  номер", {101, 345, 120, 14}, ui::kStyleDisabled);
  t.add(kDeleteRow, ControlKind::button, "Удалить номер", {225, 345, 120, 14}, ui::kStyleDisabled);
  t.add(ui::kIdOk, ControlKind::defaultButton, "Закрыть", {608, 345, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "", {0, 0, 1, 1}, ui::kStyleHidden);
  return t.build();
}

// Also turns away -1, which stands for a rule without a linked list or a chooser without a
// selection.
bool validIndex(const ConfigStore& store, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < store.whiteLists.size();
}

// Writes list `index`; true when its file was written. The list is marked first, so a write
// that fails leaves it marked as modified whatever it was before.
bool saveListReported(ConfigStore& store, int32_t index) {
  // The index is used unchecked here, so the caller must have passed it through validIndex.
  store.whiteLists[index].modified = true;
  return store.saveWhiteList(index).ok();
}

// Opens the entry dialog of the shown list's kind; refreshes the view when it ends with 1.
void editRow(ui::Dialog& dialog, WhiteListEditor& editor) {
  const int result = editor.state.shownKind == kExtendedList ? runAccessRuleDialog(editor)
                                                             : runWhiteListEntryDialog(editor);
  // The -1 keeps the current sort order, so an edit does not reshuffle the table.
  if (result == ui::kIdOk) refreshListChoice(dialog, editor.shownList(), -1, editor);
}

void enableListButtons(ui::Dialog& dialog, bool enabled) {
  for (const int id : kListButtons) dialog.enable(id, enabled);
}

}  // namespace

WhiteListKind listKind(const WhiteList& list) {
  if (list.extended) return kExtendedList;
  return list.timeLimited ? kOneTimeList : kOrdinaryList;
}

// Works on its own copy, so the stored order is untouched. Order 5, for example, gives column 5 /
// 2 = 2, the car, and 5 % 2 = 1, descending. A click on a time column gives 8 or more, which is
// past kLastSortOrder and returns the entries as stored.
std::vector<WhiteListEntry> sortedEntries(std::vector<WhiteListEntry> entries, int32_t sortOrder) {
  if (sortOrder < 0 || sortOrder > kLastSortOrder) return entries;
  const bool descending = sortOrder % 2 == 1;
  auto textKey = [sortOrder](const WhiteListEntry& e) -> const std::string& {
    switch (sortOrder / 2) {
      case 1:
        return e.num;
      case 2:
        return e.car;
      // Stands for column 3: the range check above leaves columns 0 to 3, and column 0 is compared
      // by ID without this key.
      default:
        return e.add;
    }
  };
  // std::string compares its bytes as unsigned characters.
  auto before = [&](const WhiteListEntry& a, const WhiteListEntry& b) {
    // Descending swaps the operands instead of negating the result. Equal keys then compare false
    // both ways, as std::stable_sort requires, and keep their stored order.
    if (sortOrder / 2 == 0) return descending ? b.ID < a.ID : a.ID < b.ID;
    return descending ? textKey(b) < textKey(a) : textKey(a) < textKey(b);
  };
  std::stable_sort(entries.begin(), entries.end(), before);
  return entries;
}

const ui::DialogTemplate& whiteListManagerTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

void setListColumns(ui::Dialog& dialog, int32_t kind, WhiteListEditorState& state) {
  // Keeps the lookups in kUiKindCaptions and kColumns within bounds; a kind of 5, for example,
  // becomes 2.
  kind = std::clamp(kind, static_cast<int32_t>(kOrdinaryList), static_cast<int32_t>(kExtendedList));
  dialog.setText(kListKindCaption, uiTextUtf8(kUiKindCaptions[kind]));
  state.shownKind = kind;
  std::vector<std::string> captions;
  std::vector<double> widths;
  for (const Column& column : kColumns[kind]) {
    captions.push_back(uiTextUtf8(column.text));
    widths.push_back(column.width);
  }
  dialog.setColumns(kListView, std::move(captions), std::move(widths));
}

// Redraws the table for list `index` and makes it the shown list. An index out of range changes
// nothing: the old rows and the old selection remain.
void fillListView(ui::Dialog& dialog, int32_t index, WhiteListEditor& editor) {
  const ConfigStore& store = editor.store;
  if (!validIndex(store, index)) return;
  dialog.clearRows(kListView);
  const WhiteList& list = store.whiteLists[index];
  const WhiteListKind kind = listKind(list);
  // New columns for another list, and for a list of another kind than the columns show (the
  // first list shown at an opening may be of any kind).
  if (index != editor.shownList() || kind != editor.state.shownKind) {
    setListColumns(dialog, kind, editor.state);
  }
  if (kind == kExtendedList) {
    for (std::size_t p = 0; p < list.rules.size(); ++p) {
      const AccessRule& rule = list.rules[p];
      // `links` runs parallel to `rules` but may be shorter; a missing or outdated link gives an
      // empty name instead of an access out of range.
      const int32_t linked = p < list.links.size() ? list.links[p] : -1;
      const std::string name = validIndex(store, linked) ? store.whiteLists[linked].name : "";
      const std::string days = rule.permitted_access_days == "all_days"
                                   ? uiTextUtf8(kUiAllDays)
                                   : cp1251ToUtf8(rule.permitted_access_days);
      // The first cell is the rule's position, which getSelectedRowId later returns as the entry
      // id for an extended list. Rules keep their stored order, whatever `sortOrder` says.
      dialog.addRow(kListView, {std::to_string(p), cp1251ToUtf8(name), days,
                                cp1251ToUtf8(rule.permitted_access_time1),
                                cp1251ToUtf8(rule.permitted_access_time2)});
    }
    dialog.setText(kAddRow, uiTextUtf8(kUiAddNested));
    dialog.setText(kDeleteRow, uiTextUtf8(kUiDeleteNested));
  } else {
    // Sorting changes the display only. The ID in the first cell still finds the right entry after
    // a reorder, which the row number would not.
    for (const WhiteListEntry& e : sortedEntries(list.entries, editor.state.sortOrder)) {
      std::vector<std::string> row = {std::to_string(e.ID), cp1251ToUtf8(e.num),
                                      cp1251ToUtf8(e.car), cp1251ToUtf8(e.add)};
      if (kind == kOneTimeList) {
        row.push_back(cp1251ToUtf8(e.time1));
        row.push_back(cp1251ToUtf8(e.time2));
      }
      dialog.addRow(kListView, std::move(row));
    }
    dialog.setText(kAddRow, uiTextUtf8(kUiAddNumber));
    dialog.setText(kDeleteRow, uiTextUtf8(kUiDeleteNumber));
  }
  // Must stay after the column check above, which compares `index` with the list shown before this
  // call.
  editor.store.listSelection.selectedListIndex = index;
}

// Rebuilds the chooser from the store, then shows list `index`. A negative `sortOrder` keeps the
// one in use. Items are added in store order, so a chooser position doubles as an index into
// `whiteLists`, and the handlers rely on that.
void refreshListChoice(ui::Dialog& dialog, int32_t index, int32_t sortOrder,
                       WhiteListEditor& editor) {
  if (sortOrder >= 0) editor.state.sortOrder = sortOrder;
  dialog.resetItems(kListChooser);
  for (const WhiteList& list : editor.store.whiteLists) {
    dialog.addItem(kListChooser, cp1251ToUtf8(list.name));
  }
  dialog.select(kListChooser, index);
  fillListView(dialog, index, editor);
}

int32_t getSelectedRowId(const ui::Dialog& dialog) {
  constexpr std::size_t kRowIdChars = 200;
  const int row = dialog.selection(kListView);
  const auto& rows = dialog.rows(kListView);
  // The test for an empty row protects the access to its first cell below.
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || rows[row].empty()) return -1;
  return parseDialogInt(utf8ToCp1251(ui::utf8Prefix(rows[row][0], kRowIdChars))).value_or(-1);
}

// Returns 1 for init and for command messages, including commands it ignores, and 0 for other
// kinds.
std::int64_t whiteListManagerDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                     WhiteListEditor& editor) {
  ConfigStore& store = editor.store;
  ui::Ui& ui = editor.ui;
  if (message.kind == ui::DialogMessage::init) {
    store.loadAllWhiteLists();
    // Needed although fillListView sets columns too: it does so only when the list or its kind
    // differs from the last one shown. Reopening on an ordinary list 0 that was also shown last
    // would otherwise leave the new table without columns.
    setListColumns(dialog, kOrdinaryList, editor.state);
    refreshListChoice(dialog, 0, -1, editor);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  switch (static_cast<int>(message.w)) {
    case kListChooser: {
      if (message.l != ui::kNotifyChanged) break;
      const int p = dialog.selection(kListChooser);
      // False for list 0 and for no selection, so neither can be changed through the buttons.
      enableListButtons(dialog, p > 0);
      editor.state.sortOrder = 0;
      fillListView(dialog, p, editor);
      break;
    }
    case kListView:
      if (message.l == ui::kNotifyColumnClicked) {
        int32_t& order = editor.state.sortOrder;
        // A click on the sorted column flips its direction, and another column starts ascending.
        // From order 2, clicking column 1 gives 3 and clicking it again gives 2; clicking column 2
        // then gives 4.
        if (message.code == order / 2) {
          order += order % 2 == 0 ? 1 : -1;
        } else {
          order = 2 * message.code;
        }
        fillListView(dialog, editor.shownList(), editor);
      } else if (message.l == ui::kNotifyDoubleClicked) {
        const int32_t id = getSelectedRowId(dialog);
        if (id == -1) break;
        // Must be set before editRow, because the dialog it opens reads the entry to edit from the
        // store's selection.
        store.listSelection.selectedEntryId = id;
        editRow(dialog, editor);
      }
      break;
    case kAddRow:
      // Clears an id left by an earlier double click, which would turn the addition into a change.
      store.listSelection.selectedEntryId = -1;
      editRow(dialog, editor);
      break;
    case kDeleteRow:
      if (const int32_t id = getSelectedRowId(dialog); id != -1) {
        (void)store.deleteWhiteListEntry(id);
        // Redraws from what the store now holds, so the table is right whether or not the deletion
        // succeeded.
        refreshListChoice(dialog, editor.shownList(), -1, editor);
      }
      break;
    case kSaveList: {
      const int32_t shown = editor.shownList();
      if (!validIndex(store, shown)) break;
      const std::string name = store.whiteLists[shown].name;
      if (saveListReported(store, shown)) {
        (void)ui.messageBox(&dialog, uiTextUtf8(kUiListSaved) + cp1251ToUtf8(name) + "!",
                            uiTextUtf8(kUiCaptionMessage), ui::MessageBoxStyle::informationOk);
      } else {
        showDialogErrorText(ui, dialog, uiText(kUiListNotSaved) + name + "!");
      }
      break;
    }
    case kDeleteList: {
      const int p = dialog.selection(kListChooser);
      if (p < 0 || !validIndex(store, p)) break;
      // Checked here as well, so that keeping list 0 does not depend on the state of the button.
      if (p == 0) {
        showDialogError(ui, dialog, kUiListZeroKept);
        break;
      }
      const std::string question =
          uiTextUtf8(kUiDeleteQuestion) + cp1251ToUtf8(store.whiteLists[p].name) + "?";
      if (ui.messageBox(&dialog, question, uiTextUtf8(kUiCaptionWarning),
                        ui::MessageBoxStyle::warningOkCancel) == ui::kIdOk) {
        (void)store.deleteWhiteList(p);
        // Goes back to list 0 sorted by ascending ID, since `p` may no longer name a list.
        refreshListChoice(dialog, 0, 0, editor);
      }
      break;
    }
    case kAddList:
      if (runNewWhiteListDialog(editor) == ui::kIdOk) {
        // The new list is taken to be the last one: with three lists after the addition, index 2
        // is shown.
        refreshListChoice(dialog, static_cast<int32_t>(store.whiteLists.size()) - 1, 0, editor);
        enableListButtons(dialog, true);
      }
      break;
    case ui::kIdOk: {
      // Finds the first modified list, and the question names that one even if others are modified
      // too. Without any, the dialog closes unasked, and the short-circuit keeps `modified->name`
      // from being read at the end iterator.
      const auto modified = std::find_if(store.whiteLists.begin(), store.whiteLists.end(),
                                         [](const WhiteList& list) { return list.modified; });
      if (modified == store.whiteLists.end() ||
          ui.messageBox(&dialog, uiTextUtf8(kUiCloseQuestion) + cp1251ToUtf8(modified->name) + "!",
                        uiTextUtf8(kUiCaptionWarning),
                        ui::MessageBoxStyle::warningOkCancel) == ui::kIdOk) {
        dialog.end(ui::kIdOk);
      }
      break;
    }
    case ui::kIdCancel:
      // Ends at once, without the question about modified lists.
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

int runWhiteListManager(ui::Ui& ui, ConfigStore& store, WhiteListEditorState& state) {
  // Lives on the stack for this one run, while `state` belongs to the caller and so carries the
  // sort order over to the next opening.
  WhiteListEditor editor{ui, store, state};
  return ui.dialogBox(whiteListManagerTemplate(),
                      [&editor](ui::Dialog& dialog, const ui::Message& message) {
                        return whiteListManagerDlgProc(dialog, message, editor);
                      });
}

}  // namespace qoks::manager
