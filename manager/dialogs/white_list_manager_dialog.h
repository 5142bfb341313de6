#pragma once
// Dialog 130 "Менеджер белых списков": the operator's editor of the white lists that the
// control server matches plates against. It works on ConfigStore's lists through the store's
// white-list operations and opens dialog 132 (a new list), 134 (a plate entry of an ordinary
// or one-time list) and 157 (a rule of an extended list).
//
// Creating and deleting a list reach the disk at once; entries and rules only when the shown
// list is saved ("Сохранить список"), and a list whose file could not be written says so and
// stays marked as modified. Every opening reloads all lists from disk.
#include <cstdint>
#include <vector>

#include "common/config/config_store.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum WhiteListManagerId : int {
  kWhiteListManagerDialog = 130,
  kListChooser = 1062,
  kAddList = 1037,
  kDeleteList = 1036,
  kListKindCaption = 1088,
  kListView = 1076,
  kSaveList = 1039,
  kAddRow = 1040,
  kDeleteRow = 1043,
};

// List kinds as the editor shows them (extended wins when both flags are set).
enum WhiteListKind : int32_t {
  kOrdinaryList = 0,
  kOneTimeList = 1,
  kExtendedList = 2,
};

// Row orders of the list view (applied to ordinary and one-time lists): 2 x column, + 1 for
// descending; any other value keeps the stored order.
inline constexpr int32_t kLastSortOrder = 7;

// The editor's state for the whole run of the manager, kept between openings of dialog 130.
// The shown list and the entry that dialog 134 or 157 edits are the store's `listSelection`
// (selectedListIndex, selectedEntryId), which the store's operations read.
struct WhiteListEditorState {
  int32_t shownKind = kOrdinaryList;  // the kind whose columns the list view has
  int32_t sortOrder = 0;
  std::vector<int32_t> nestedChoiceMap;  // dialog 157: list index of each chooser entry
};

// What the four white-list dialogs work on.
struct WhiteListEditor {
  ui::Ui& ui;
  ConfigStore& store;
  WhiteListEditorState& state;

  int32_t shownList() const { return store.listSelection.selectedListIndex; }
  int32_t selectedEntryId() const { return store.listSelection.selectedEntryId; }
};

WhiteListKind listKind(const WhiteList& list);
// The entries in `sortOrder` (a stable order; texts compare as unsigned code page 1251 bytes,
// a shorter text first when it is the start of the longer one).
std::vector<WhiteListEntry> sortedEntries(std::vector<WhiteListEntry> entries, int32_t sortOrder);

const ui::DialogTemplate& whiteListManagerTemplate();
void setListColumns(ui::Dialog& dialog, int32_t kind, WhiteListEditorState& state);
void fillListView(ui::Dialog& dialog, int32_t index, WhiteListEditor& editor);
void refreshListChoice(ui::Dialog& dialog, int32_t index, int32_t sortOrder,
                       WhiteListEditor& editor);
// The first column of the selected row as a number; -1 without a selection or a number.
int32_t getSelectedRowId(const ui::Dialog& dialog);
std::int64_t whiteListManagerDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                     WhiteListEditor& editor);
// Runs dialog 130: 1 on "Закрыть", 2 on Escape or the close box (callers ignore it).
int runWhiteListManager(ui::Ui& ui, ConfigStore& store, WhiteListEditorState& state);

}  // namespace qoks::manager
