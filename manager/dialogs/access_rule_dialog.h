#pragma once
// Dialog 157 "Добавить список в расширенный список": a rule of the shown extended list, added
// when the editor's selected entry is -1, else changed (the entry is the rule's position).
// The rule names a list that is not extended and admits it every day, on chosen weekdays or
// on one date, between two times of day.
#include <cstdint>

#include "manager/dialogs/white_list_manager_dialog.h"

namespace qoks::manager {

enum AccessRuleId : int {
  kAccessRuleDialog = 157,
  kRuleListChooser = 1089,
  kRuleEveryDay = 1068,
  kRuleWeekdays = 1069,
  kRuleOneDate = 1070,
  kRuleDate = 1080,
  kRuleStartTime = 1081,
  kRuleEndTime = 1082,
};

// The weekday boxes, Monday (day digit 0) first.
inline constexpr int kWeekdayBoxes[7] = {1047, 1051, 1052, 1060, 1061, 1063, 1064};

const ui::DialogTemplate& accessRuleTemplate();
void fillNestedListDialog(ui::Dialog& dialog, WhiteListEditor& editor);
std::int64_t addNestedListDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                  WhiteListEditor& editor);
// 1 when the dialog closed through "ОК" (a rule added or changed, or nothing to do), 2 when
// cancelled.
int runAccessRuleDialog(WhiteListEditor& editor);

}  // namespace qoks::manager
