#pragma once
// Dialog 155 "Слот N": one channel of the working MessengersConfig. The bot token is shown
// masked, with a switch that reveals it.
#include <cstdint>

#include "common/config/messengers_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum MessengerChannelId : int {
  kMessengerChannelDialog = 155,
  kChannelNameBox = 1042,
  kChannelOnBox = 1047,
  kChannelTypeList = 1062,
  kChannelTokenBox = 1043,
  kChannelRevealToken = 1091,
  kChannelChatBox = 1044,
  kDelaySameBox = 1051,
  kDelaySameMsBox = 1045,
  kDelayAnyBox = 1052,
  kDelayAnyMsBox = 1046,
  kChannelImageList = 1063,
};

// Skip times a channel may have, in milliseconds.
inline constexpr int32_t kLongestSkipMs = 100000;

const ui::DialogTemplate& messengerChannelTemplate();
void fillChannelDialog(ui::Dialog& dialog, const MessengerChannel& channel, int slot);
// The controls' values over initMessengerChannel; -1 for a skip-time box without a number.
MessengerChannel readChannelDialog(const ui::Dialog& dialog);
std::int64_t mesChannelDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                               MessengersConfig& working, int slot);
// Edits channel `slot` (0..9): 1 after a valid "ОК" (the channel replaced, channelID = slot +
// 1), 2 on "Отмена".
int runMessengerChannelDialog(ui::Ui& ui, MessengersConfig& working, int slot);

}  // namespace qoks::manager
