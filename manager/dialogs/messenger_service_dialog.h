#pragma once
// Dialog 153 "Сервис мессенджеров": the messenger service's on switch and port in the working
// MessengersConfig, and ten slot buttons that open dialog 155 for one channel each. A channel
// confirmed in dialog 155 is in the working record at once and raises `channelsChanged`,
// whatever dialog 153 ends with; the switch and the port change only on "ОК".
#include <cstdint>

#include "common/config/messengers_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum MessengerServiceId : int {
  kMessengerServiceDialog = 153,
  kMessengerOnBox = 1047,
  kMessengerPortBox = 1042,
};

// The slot buttons in channel order (channel 0 first).
inline constexpr int kSlotButtons[messengerChannelCount] = {1036, 1037, 1039, 1040, 1043,
                                                            1087, 1044, 1041, 1045, 1038};

struct MessengerDialogState {
  MessengersConfig& working;
  bool& channelsChanged;  // set when dialog 155 ends with "ОК"
  int channelSlot = 0;    // the channel dialog 155 edits
};

const ui::DialogTemplate& messengerServiceTemplate();
std::int64_t mesServiceDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                               MessengerDialogState& state);
// 1 after a valid "ОК" (on switch and port taken), 2 on "Отмена".
int runMessengerServiceDialog(ui::Ui& ui, MessengersConfig& working, bool& channelsChanged);

}  // namespace qoks::manager
