#pragma once
// Dialog 134 "Добавить номер": a plate entry of the shown ordinary or one-time list, added
// when the editor's selected entry is -1, else changed. The start and end pickers matter to
// one-time lists only (an ordinary list's file carries no times). Texts with a comma, a quote
// or a line break are refused: the list's CSV file could not hold them.
#include <cstdint>

#include "manager/dialogs/white_list_manager_dialog.h"

namespace qoks::manager {

enum WhiteListEntryId : int {
  kWhiteListEntryDialog = 134,
  kEntryNumBox = 1042,
  kEntryCarBox = 1043,
  kEntryAddBox = 1044,
  kEntryStartDate = 1080,
  kEntryStartTime = 1081,
  kEntryEndDate = 1082,
  kEntryEndTime = 1083,
};

const ui::DialogTemplate& whiteListEntryTemplate();
void fillAddNumberDialog(ui::Dialog& dialog, WhiteListEditor& editor);
std::int64_t addNumberDlgProc(ui::Dialog& dialog, const ui::Message& message,
                              WhiteListEditor& editor);
// 1 when an entry was added or changed, 2 when cancelled.
int runWhiteListEntryDialog(WhiteListEditor& editor);

// The date of a date picker's value with the time of day of a time picker's value.
DateTime joinDateAndTime(const DateTime& date, const DateTime& time);

}  // namespace qoks::manager
