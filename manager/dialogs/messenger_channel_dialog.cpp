/*
 * Edits one messenger channel in a modal dialog. The callback given to the Ui passes messages to
 * mesChannelDlgProc, which fills the controls from the chosen slot on init and keeps dependent
 * controls in step with their switches. On OK the controls are read into a fresh record, which
 * replaces the slot only if both skip times are in range. Until then the working config is
 * untouched.
 */
#include "manager/dialogs/messenger_channel_dialog.h"

#include <string>

#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

constexpr int kUiSlot = 151;
constexpr int kUiSkipTimeRange = 152;
constexpr int kUiFirstImageChoice = 147;  // 147..150: the four image choices
// Index of the last image choice, counted from 0, used both to fill the list and to limit what is
// read from it.
constexpr int kLastImage = 3;
constexpr const char* kTelegram = "Telegram";

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kMessengerChannelDialog, "Слот", 309, 243);
  t.label("Имя канала (необязательно):", {10, 8, 290, 9});
  t.add(kChannelNameBox, ControlKind::edit, "", {10, 19, 289, 12});
  t.add(kChannelOnBox, ControlKind::checkBox, "Включить канал", {10, 36, 150, 12});
  t.label("Тип канала:", {10, 56, 80, 9});
  t.add(kChannelTypeList, ControlKind::comboBox, "", {94, 54, 100, 12});
  t.label("Токен бота (на диске хранится в зашифрованном виде):", {10, 74, 290, 9});
  // Starts masked, in agreement with the reveal switch beside it, which starts unchecked.
  t.add(kChannelTokenBox, ControlKind::edit, "", {10, 85, 224, 12}, ui::kStylePassword);
  t.add(kChannelRevealToken, ControlKind::checkBox, "Показать", {240, 85, 62, 12});
  t.label("ID канала:", {10, 104, 290, 9});
  t.add(kChannelChatBox, ControlKind::edit, "", {10, 115, 289, 12});
  t.add(kDelaySameBox, ControlKind::checkBox,
        "Пропуск при отправке такого же номера (мс):", {10, 136, 212, 12});
  // Both time boxes start disabled; fillChannelDialog then enables each one whose switch is on in
  // the record.
  t.add(kDelaySameMsBox, ControlKind::edit, "", {228, 136, 71, 12},
        ui::kStyleDigits | ui::kStyleDisabled);
  t.add(kDelayAnyBox, ControlKind::checkBox,
        "Пропуск при отправке любого номера (мс):", {10, 154, 212, 12});
  t.add(kDelayAnyMsBox, ControlKind::edit, "", {228, 154, 71, 12},
        ui::kStyleDigits | ui::kStyleDisabled);
  t.label("Посылать ли изображение:", {10, 176, 110, 9});
  t.add(kChannelImageList, ControlKind::comboBox, "", {124, 174, 175, 12});
  t.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {186, 222, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {245, 222, 54, 14});
  return t.build();
}

}  // namespace

const ui::DialogTemplate& messengerChannelTemplate() {
  // Built once, on the first call; later calls return the same object.
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

void fillChannelDialog(ui::Dialog& dialog, const MessengerChannel& channel, int slot) {
  // Slots count from 0 but the title counts from 1, so slot 2 is shown with the number 3.
  dialog.setTitle(uiTextUtf8(kUiSlot) + std::to_string(slot + 1));
  showDialogText(dialog, kChannelNameBox, channel.name);
  showDialogText(dialog, kChannelTokenBox, channel.token);
  showDialogText(dialog, kChannelChatBox, channel.chatID);
  dialog.check(kChannelOnBox, channel.on);
  // One type exists: it is shown whatever the record holds.
  dialog.resetItems(kChannelTypeList);
  dialog.addItem(kChannelTypeList, kTelegram);
  dialog.select(kChannelTypeList, 0);
  dialog.check(kDelaySameBox, channel.delaySame);
  // The box follows its switch from the start; later changes are handled in mesChannelDlgProc. The
  // number is shown even when the box is disabled.
  dialog.enable(kDelaySameMsBox, channel.delaySame);
  dialog.check(kDelayAnyBox, channel.delayAny);
  dialog.enable(kDelayAnyMsBox, channel.delayAny);
  showDialogInt(dialog, kDelaySameMsBox, channel.delaySameMS);
  showDialogInt(dialog, kDelayAnyMsBox, channel.delayAnyMS);
  dialog.resetItems(kChannelImageList);
  for (int i = 0; i <= kLastImage; ++i) {
    // The list index is the stored image value: index 2 takes its caption from UI text 149.
    dialog.addItem(kChannelImageList, uiTextUtf8(kUiFirstImageChoice + i));
  }
  dialog.select(kChannelImageList, channel.image);  // none when outside 0..3
}

MessengerChannel readChannelDialog(const ui::Dialog& dialog) {
  MessengerChannel read = initMessengerChannel();
  read.name = readDialogText(dialog, kChannelNameBox);
  read.on = dialog.isChecked(kChannelOnBox);
  // The limit of 0 matches the single item in the list; a new type needs both a new item and a
  // higher limit.
  read.typeMessenger = readDialogChoice(dialog, kChannelTypeList, 0, read.typeMessenger);
  read.token = readDialogText(dialog, kChannelTokenBox);
  read.chatID = readDialogText(dialog, kChannelChatBox);
  read.delaySame = dialog.isChecked(kDelaySameBox);
  // The fallback of -1 lies outside the accepted range, so an empty box is refused on OK instead
  // of quietly becoming a default time.
  read.delaySameMS = readDialogInt(dialog, kDelaySameMsBox, -1);
  read.delayAny = dialog.isChecked(kDelayAnyBox);
  read.delayAnyMS = readDialogInt(dialog, kDelayAnyMsBox, -1);
  read.image = readDialogChoice(dialog, kChannelImageList, kLastImage, read.image);
  return read;
}

// Uses slot as an index without testing it, so the caller must pass a valid one, as
// runMessengerChannelDialog does.
std::int64_t mesChannelDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                               MessengersConfig& working, int slot) {
  if (message.kind == ui::DialogMessage::init) {
    fillChannelDialog(dialog, working.channels[slot], slot);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  switch (static_cast<int>(message.w)) {
    case kDelaySameBox:
      // Only the box's enabled state changes here. OK still reads its number when the switch is
      // off.
      dialog.enable(kDelaySameMsBox, dialog.isChecked(kDelaySameBox));
      break;
    case kDelayAnyBox:
      dialog.enable(kDelayAnyMsBox, dialog.isChecked(kDelayAnyBox));
      break;
    case kChannelRevealToken:
      // The mask is the inverse of the switch, and the token itself isn't changed.
      dialog.setPassword(kChannelTokenBox, !dialog.isChecked(kChannelRevealToken));
      break;
    case ui::kIdOk: {
      MessengerChannel read = readChannelDialog(dialog);
      // Both times are checked, whether their switches are on or not.
      auto outside = [](int32_t ms) { return ms < 0 || ms > kLongestSkipMs; };
      // Both ends of the range are accepted: 0 and 100000 pass, while -1 and 100001 show the
      // error. The break then skips the store and the end, so the dialog stays open.
      if (outside(read.delaySameMS) || outside(read.delayAnyMS)) {
        showDialogError(ui, dialog, kUiSkipTimeRange);
        break;
      }
      // No control holds the ID, so it is set here before the whole record replaces the old one;
      // slot 0 gets ID 1.
      read.channelID = slot + 1;
      working.channels[slot] = read;
      dialog.end(ui::kIdOk);
      break;
    }
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

int runMessengerChannelDialog(ui::Ui& ui, MessengersConfig& working, int slot) {
  // Checked before the dialog opens because slot indexes the channels array. A slot out of range
  // gives the same result as a cancel, with nothing shown or changed.
  if (slot < 0 || slot >= messengerChannelCount) return ui::kIdCancel;
  return ui.dialogBox(messengerChannelTemplate(),
                      [&ui, &working, slot](ui::Dialog& dialog, const ui::Message& message) {
                        return mesChannelDlgProc(ui, dialog, message, working, slot);
                      });
}

}  // namespace qoks::manager
