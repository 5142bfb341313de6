/*
 * Builds the messenger service dialog, runs it and answers its messages. The run function binds
 * the caller's config and change flag by reference into one state, which the message procedure
 * gets with each message. Init copies the config into the controls, colour queries read it to
 * paint the slot buttons, and commands write to it. The template is built on first use and shared
 * by later runs.
 */
#include "manager/dialogs/messenger_service_dialog.h"

#include <string>

#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/messenger_channel_dialog.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

constexpr int kUiPortRange = 26;
// Slot buttons of channels that are on: white text on green.
constexpr std::int64_t kOnText = ui::colourAnswer(255, 255, 255);
constexpr std::int64_t kOnBackground = ui::colourAnswer(0, 128, 0);

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kMessengerServiceDialog, "Сервис мессенджеров", 305, 133);
  t.add(kMessengerOnBox, ControlKind::checkBox, "Включить сервис мессенджеров", {10, 8, 200, 12});
  t.label("Порт:", {10, 27, 30, 9});
  t.add(kMessengerPortBox, ControlKind::edit, "", {42, 25, 60, 12}, ui::kStyleDigits);
  for (int slot = 0; slot < messengerChannelCount; ++slot) {
    // Five buttons to a row: slot 7 gets column 2 and row 1, so x = 10 + 2 * 58 = 126 and y = 46 +
    // 20 = 66.
    t.add(kSlotButtons[slot], ControlKind::button, "Слот " + std::to_string(slot + 1),
          {10 + (slot % 5) * 58, 46 + (slot / 5) * 20, 54, 16});
  }
  t.label("OK запускает сервис мессенджеров, если установлена галочка", {10, 92, 285, 9});
  t.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {186, 112, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {244, 112, 54, 14});
  return t.build();
}

// The channel of a slot button, -1 for any other control.
int slotOf(std::uint64_t id) {
  // The button ids are neither consecutive nor sorted, so the slot is found by search, not by
  // subtraction: id 1087 gives slot 5.
  for (int slot = 0; slot < messengerChannelCount; ++slot) {
    if (static_cast<std::uint64_t>(kSlotButtons[slot]) == id) return slot;
  }
  return -1;
}

}  // namespace

const ui::DialogTemplate& messengerServiceTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

std::int64_t mesServiceDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                               MessengerDialogState& state) {
  switch (message.kind) {
    case ui::DialogMessage::init:
      dialog.check(kMessengerOnBox, state.working.on);
      showDialogInt(dialog, kMessengerPortBox, state.working.port);
      return 1;
    case ui::DialogMessage::colour:
    case ui::DialogMessage::background: {
      const int slot = slotOf(message.w);
      // The slot test must come first, since -1 would index before the channel array. Reading the
      // working record here makes the colour follow a channel just edited.
      if (slot < 0 || !state.working.channels[slot].on) return 0;
      return message.kind == ui::DialogMessage::colour ? kOnText : kOnBackground;
    }
    case ui::DialogMessage::command:
      break;
    default:
      return 0;
  }
  if (const int slot = slotOf(message.w); slot >= 0) {
    state.channelSlot = slot;
    if (runMessengerChannelDialog(ui, state.working, slot) == ui::kIdOk) {
      // Only ever raised here: cancelling a later channel dialog does not clear it.
      state.channelsChanged = true;
    }
  } else if (message.w == ui::kIdOk) {
    const auto port = parseDialogInt(readDialogText(dialog, kMessengerPortBox));
    // Both limits are valid ports. A refused port leaves the dialog open and the switch unsaved
    // too, even when the service is being turned off.
    if (!port || *port < kLowestPort || *port > kHighestPort) {
      showDialogError(ui, dialog, kUiPortRange);
    } else {
      state.working.on = dialog.isChecked(kMessengerOnBox);
      state.working.port = *port;
      dialog.end(ui::kIdOk);
    }
  } else if (message.w == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
  }
  return 1;
}

int runMessengerServiceDialog(ui::Ui& ui, MessengersConfig& working, bool& channelsChanged) {
  MessengerDialogState state{working, channelsChanged};
  return ui.dialogBox(messengerServiceTemplate(),
                      [&ui, &state](ui::Dialog& dialog, const ui::Message& message) {
                        return mesServiceDlgProc(ui, dialog, message, state);
                      });
}

}  // namespace qoks::manager
