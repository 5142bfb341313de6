#pragma once
// Dialog 132 "Добавление нового белого списка": the name and the kind of a new white list,
// created at once (file and index written) by the store. A name with a quote or a backslash
// is refused: the index file could not hold it safely.
#include <cstdint>

#include "manager/dialogs/white_list_manager_dialog.h"

namespace qoks::manager {

enum NewWhiteListId : int {
  kNewWhiteListDialog = 132,
  kNewListNameBox = 1042,
  kNewListOrdinary = 1068,
  kNewListOneTime = 1069,
  kNewListExtended = 1070,
};

const ui::DialogTemplate& newWhiteListTemplate();
std::int64_t addWhiteListDlgProc(ui::Dialog& dialog, const ui::Message& message,
                                 WhiteListEditor& editor);
// 1 when a list was created (the store appends it last), 2 when cancelled.
int runNewWhiteListDialog(WhiteListEditor& editor);

}  // namespace qoks::manager
