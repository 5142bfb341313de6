/*
 * Shows the recognition settings, checks what the operator entered and copies it into the working
 * record on confirmation. Two tables drive most of it: kCountries ties a check box to a bool field
 * for building, filling and reading, and kChecks holds the limits. The init message fills the
 * controls from the record. OK reads them into a fresh record, runs the checks, asks about the
 * restart, and then replaces the working record in one assignment, so a rejected or unconfirmed OK
 * leaves it untouched.
 */
#include "manager/dialogs/recognition_settings_dialog.h"

#include <algorithm>

#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Ids of UI texts. The range ids travel in kChecks to showDialogError; the two questions are
// looked up with uiTextUtf8 for a yes/no box.
constexpr int kUiObjectsRange = 143;
constexpr int kUiWidthRange = 30;
constexpr int kUiHeightRange = 29;
constexpr int kUiMaxSymbolsRange = 28;
constexpr int kUiMinSymbolsRange = 27;
constexpr int kUiPortRange = 26;
constexpr int kUiRestartQuestion = 31;
constexpr int kUiUnlockQuestion = 144;

// Highest index into kModelNames, used both when selecting and when reading the model. It must
// move together with the array: four names give 0..3.
constexpr int kLastModel = 3;
const char* const kModelNames[] = {"Max", "small", "micro", "nano"};

// The member pointer lets one loop fill the boxes and another read them back without naming the
// fields.
struct Country {
  int id;
  const char* caption;
  bool RecognitionSrvConfig::*field;
};
// The order sets the layout, four entries to a column. A ninth would start a third column at x 212
// and run into the service frame, which begins at 220.
constexpr Country kCountries[] = {
    {kCountryRu, "Россия", &RecognitionSrvConfig::ru},
    {kCountryAz, "Азербайджан", &RecognitionSrvConfig::az},
    {kCountryAm, "Армения", &RecognitionSrvConfig::am},
    {kCountryBy, "Беларусь", &RecognitionSrvConfig::by},
    {kCountryKz, "Казахстан", &RecognitionSrvConfig::kz},
    {kCountryKg, "Кыргызстан", &RecognitionSrvConfig::kg},
    {kCountryTj, "Таджикистан", &RecognitionSrvConfig::tj},
    {kCountryUz, "Узбекистан", &RecognitionSrvConfig::uz},
};

// The checks in the order they are shown: the first failing one gives the message.
struct RangeCheck {
  // Both limits are inclusive, and a check looks at its own field alone, never at two fields
  // together.
  int32_t RecognitionSrvConfig::*field;
  int32_t lowest;
  int32_t highest;
  int message;
};
// Every lowest value is above -1, the number read from a box without one, so an empty box fails
// its range check like any other bad value.
constexpr RangeCheck kChecks[] = {
    {&RecognitionSrvConfig::gpuObjects, 1, 8, kUiObjectsRange},
    {&RecognitionSrvConfig::minPlateWidth, 20, 2000, kUiWidthRange},
    {&RecognitionSrvConfig::minPlateHeight, 8, 1000, kUiHeightRange},
    {&RecognitionSrvConfig::maxSymbolsPlate, 1, 40, kUiMaxSymbolsRange},
    {&RecognitionSrvConfig::minSymbolsPlate, 0, 20, kUiMinSymbolsRange},
    {&RecognitionSrvConfig::port, kLowestPort, kHighestPort, kUiPortRange},
};

ui::DialogTemplate buildTemplate() {
  TemplateBuilder t(kRecognitionSettingsDialog,
                    "Глобальные настройки распознавания автомобильных номеров", 431, 191);
  t.frame("Включить шаблоны следующих стран *", {4, 2, 212, 104});
  for (std::size_t i = 0; i < std::size(kCountries); ++i) {
    // Fills downwards first: Кыргызстан is entry 5, so column 1, row 1, which puts it at x 112, y
    // 28.
    const int column = static_cast<int>(i / 4);
    const int row = static_cast<int>(i % 4);
    t.add(kCountries[i].id, ControlKind::checkBox, kCountries[i].caption,
          {12 + column * 100, 14 + row * 14, 96, 12});
  }
  t.label("* Если шаблоны не выбраны, то распознавание всё равно", {10, 72, 202, 16});
  t.label("будет работать, однако не будет соответствия шаблону.", {10, 88, 202, 16});
  t.add(kDebugConsoleBox, ControlKind::checkBox, "Выводить отладочную консоль", {8, 112, 200, 12});

  t.frame("Настройки сервиса распознавания **", {220, 2, 207, 168});
  struct Row {
    const char* caption;
    int id;
    ControlKind kind;
  };
  const Row rows[] = {{"Порт:", kRecognitionPortBox, ControlKind::edit},
                      {"Модели:", kModelList, ControlKind::comboBox},
                      {"Минимум символов в номере:", kMinSymbolsBox, ControlKind::edit},
                      {"Максимум символов в номере:", kMaxSymbolsBox, ControlKind::edit},
                      {"Минимум высоты номера (pix):", kMinHeightBox, ControlKind::edit},
                      {"Минимум ширины номера (pix):", kMinWidthBox, ControlKind::edit}};
  // Six rows, 16 apart, start at y 14 and end with the one at 94, which leaves the check box at
  // 112 free.
  int y = 14;
  for (const Row& row : rows) {
    t.label(row.caption, {226, y + 2, 128, 9});
    // The digits style belongs to edit boxes, so the model list goes without it. It does not
    // replace the range checks, because text set by the program can still be anything.
    t.add(row.id, row.kind, "", {358, y, 62, 12},
          row.kind == ControlKind::edit ? ui::kStyleDigits : ui::kStyleNone);
    y += 16;
  }
  t.add(kRotationBox, ControlKind::checkBox, "Пытаться повернуть номер при распознавании",
        {226, 112, 196, 12});
  t.add(kGpuBox, ControlKind::checkBox, "Включить GPU  (нужна NVIDIA видеокарта)",
        {226, 126, 196, 12});
  t.label("Количество объектов (СНЯТЬ БЛОК):", {226, 144, 128, 9});
  t.add(kUnlockObjects, ControlKind::button, "Блок", {358, 141, 28, 13});
  // Starts disabled; a Yes to the unlock question is what enables it.
  t.add(kObjectsBox, ControlKind::edit, "", {390, 141, 30, 12},
        ui::kStyleDigits | ui::kStyleDisabled);
  t.label("** Изменять с осторожностью", {226, 158, 196, 9});
  t.add(ui::kIdOk, ControlKind::defaultButton, "Перезапуск сервиса", {278, 174, 90, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {373, 174, 54, 14});
  return t.build();
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for any dialog that uses it.
const ui::DialogTemplate& recognitionSettingsTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

void fillGlobalRecogDialog(ui::Dialog& dialog, const RecognitionSrvConfig& working) {
  for (const Country& country : kCountries) dialog.check(country.id, working.*country.field);
  // Only mode 1 appears as checked, and reading gives back 1 or 0, so another stored number is not
  // preserved by OK.
  dialog.check(kDebugConsoleBox, working.mode == 1);
  dialog.check(kRotationBox, working.turn);
  dialog.check(kGpuBox, working.gpu);
  showDialogInt(dialog, kRecognitionPortBox, working.port);
  showDialogInt(dialog, kMinSymbolsBox, working.minSymbolsPlate);
  showDialogInt(dialog, kMaxSymbolsBox, working.maxSymbolsPlate);
  showDialogInt(dialog, kMinHeightBox, working.minPlateHeight);
  showDialogInt(dialog, kMinWidthBox, working.minPlateWidth);
  showDialogInt(dialog, kObjectsBox, working.gpuObjects);
  // The list is emptied before it is filled, and the selection comes last because it needs the
  // items. A stored 7 selects 3, "nano".
  dialog.resetItems(kModelList);
  for (const char* name : kModelNames) dialog.addItem(kModelList, name);
  selectClamped(dialog, kModelList, working.modeConfig, kLastModel);
}

// Starts from a default record, not from the working one. Since OK assigns the whole result, a
// field added to the record must be read here too or OK will reset it.
RecognitionSrvConfig readGlobalRecogDialog(const ui::Dialog& dialog) {
  RecognitionSrvConfig read;
  for (const Country& country : kCountries) read.*country.field = dialog.isChecked(country.id);
  read.mode = dialog.isChecked(kDebugConsoleBox) ? 1 : 0;
  read.turn = dialog.isChecked(kRotationBox);
  read.gpu = dialog.isChecked(kGpuBox);
  read.port = readDialogInt(dialog, kRecognitionPortBox, -1);
  read.minSymbolsPlate = readDialogInt(dialog, kMinSymbolsBox, -1);
  read.maxSymbolsPlate = readDialogInt(dialog, kMaxSymbolsBox, -1);
  read.minPlateHeight = readDialogInt(dialog, kMinHeightBox, -1);
  read.minPlateWidth = readDialogInt(dialog, kMinWidthBox, -1);
  read.gpuObjects = readDialogInt(dialog, kObjectsBox, -1);
  read.modeConfig = readDialogChoice(dialog, kModelList, kLastModel, read.modeConfig);
  return read;
}

// Answers 1 for init and for any command, also an unknown one, and 0 for other messages.
std::int64_t globalRecogDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                RecognitionSrvConfig& working) {
  if (message.kind == ui::DialogMessage::init) {
    fillGlobalRecogDialog(dialog, working);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  switch (static_cast<int>(message.w)) {
    case kUnlockObjects:
      if (ui.messageBox(&dialog, uiTextUtf8(kUiUnlockQuestion), uiTextUtf8(kUiCaptionCaution),
                        ui::MessageBoxStyle::warningYesNo) == ui::kIdYes) {
        dialog.enable(kObjectsBox, true);
      }
      break;
    case ui::kIdOk: {
      const RecognitionSrvConfig read = readGlobalRecogDialog(dialog);
      // Stops at the first entry out of range: 9 objects together with width 10 reports the
      // objects alone.
      const auto failed = std::find_if(std::begin(kChecks), std::end(kChecks), [&](auto& check) {
        const int32_t value = read.*check.field;
        return value < check.lowest || value > check.highest;
      });
      // Neither an error nor a No to the restart question ends the dialog, so the operator's input
      // stays in the boxes for another try.
      if (failed != std::end(kChecks)) {
        showDialogError(ui, dialog, failed->message);
      } else if (ui.messageBox(&dialog, uiTextUtf8(kUiRestartQuestion),
                               uiTextUtf8(kUiCaptionCaution),
                               ui::MessageBoxStyle::warningYesNo) == ui::kIdYes) {
        working = read;
        dialog.end(ui::kIdOk);
      }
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

// Returns the value handed to dialog.end. The handler holds references to ui and working, so both
// must live until the dialog closes.
int runRecognitionSettingsDialog(ui::Ui& ui, RecognitionSrvConfig& working) {
  return ui.dialogBox(recognitionSettingsTemplate(),
                      [&ui, &working](ui::Dialog& dialog, const ui::Message& message) {
                        return globalRecogDlgProc(ui, dialog, message, working);
                      });
}

}  // namespace qoks::manager
