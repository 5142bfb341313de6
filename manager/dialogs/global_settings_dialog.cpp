/*
 * Shows the main settings in a modal dialog and writes them back once they are accepted. The
 * layout is built once and passed to the Ui with a callback, through which globalSettingsDlgProc
 * receives the messages. On init it copies the working MainConfig into the controls; on OK it
 * reads them into a separate record, checks the two log folders, and only then copies the shown
 * fields to the working config. A refused OK keeps the dialog open and, like a cancel, leaves the
 * working config as it was.
 */
#include "manager/dialogs/global_settings_dialog.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui/folder_browser.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Highest index of each list, counted from 0: six levels end at 5, five sizes at 4, two split
// periods at 1. Filling and reading both use these limits, so they must change together with the
// items added to the lists.
constexpr int kLastLevel = 5;
constexpr int kLastSize = 4;
constexpr int kLastDivide = 1;
const char* const kLevelNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Critical"};
// The null first entry keeps each index equal to the stored sizeImage value, and the loop that
// adds the names must therefore start at 1.
const char* const kSizeNames[] = {nullptr, "1/2", "1/4", "1/8", "1/16"};  // 0 is UI text 80

// Texts of the table.
constexpr int kUiFullSize = 80;
constexpr int kUiEveryDay = 81;
constexpr int kUiEveryHour = 82;
constexpr int kUiSystemLogFolderMissing = 84;
constexpr int kUiRecogLogFolderMissing = 85;

// Each "..." button and the box it fills.
struct Picker {
  int button;
  int box;
};
// The dialog procedure finds the box through this table, so a folder button without an entry here
// would do nothing when pressed.
constexpr Picker kPickers[] = {{kPickSystemLogPath, kSystemLogPathBox},
                               {kPickRecogLogPath, kRecogLogPathBox},
                               {kPickReportsPath, kReportsPathBox},
                               {kPickVideoPath, kVideoPathBox}};

// Rectangles are x, y, width and height. Each frame must enclose its rows: the first covers y 2 to
// 62 and its last list ends at 54, and the next frame starts at 66. Moving one group means
// shifting those below it.
ui::DialogTemplate buildTemplate() {
  constexpr auto digits = ui::kStyleDigits;
  TemplateBuilder t(kGlobalSettingsDialog, "Настройки", 331, 350);
  // A folder row: label, box and its "..." button.
  auto folderRow = [&t](const char* caption, int y, int box, int button) {
    // The box sits 11 below its label, so a row placed at y 13 has its box at 24 and ends at 36.
    // The box ends at x 292 and the button starts at 296, which keeps them apart.
    t.label(caption, {12, y, 300, 9});
    t.add(box, ControlKind::edit, "", {12, y + 11, 280, 12});
    t.add(button, ControlKind::button, "...", {296, y + 11, 24, 12});
  };
  // A label with a short box or list at its right.
  auto valueRow = [&t](const char* caption, int y, int id, ControlKind kind,
                       std::uint32_t style = ui::kStyleNone) {
    // The label is 2 lower than the control so that the text lines up with it, and it ends at x
    // 190, before the control's 194.
    t.label(caption, {12, y + 2, 178, 9});
    t.add(id, kind, "", {194, y, kind == ControlKind::comboBox ? 90 : 60, 12}, style);
  };
  t.frame("Системный журнал", {4, 2, 323, 60});
  folderRow("Папка системного журнала ", 13, kSystemLogPathBox, kPickSystemLogPath);
  valueRow("Уровень сообщений журнала", 42, kSystemLevelList, ControlKind::comboBox);

  t.frame("Журнал распознавания", {4, 66, 323, 140});
  folderRow("Папка журнала распознавания", 77, kRecogLogPathBox, kPickRecogLogPath);
  t.label("Формат журнала номеров", {12, 105, 300, 9});
  t.add(kRecogFormatBox, ControlKind::edit, "", {12, 116, 308, 12});
  t.add(kSaveImageBox, ControlKind::checkBox, "Сохранять изображение с номером",
        {12, 133, 300, 12});
  valueRow("Размер изображения", 150, kSizeImageList, ControlKind::comboBox);
  valueRow("Разделять файл журнала", 168, kDivideLogList, ControlKind::comboBox);
  valueRow("Время жизни журнала (в днях 0 - бесконечно)", 186, kTimeLifeBox, ControlKind::edit,
           digits);

  t.frame("Отчеты", {4, 210, 323, 40});
  folderRow("Папка для отчетов", 221, kReportsPathBox, kPickReportsPath);

  t.frame("Запись видео", {4, 254, 323, 74});
  folderRow("Папка для видео-выхода", 265, kVideoPathBox, kPickVideoPath);
  valueRow("Размер чанка в секундах по умолчанию", 293, kVideoChunkBox, ControlKind::edit);
  valueRow("Максимальный размер папки в Mb", 310, kMaxVideoSizeBox, ControlKind::edit);

  t.add(kAutoRunBox, ControlKind::checkBox, "Автозапуск", {8, 333, 100, 12});
  t.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {213, 332, 54, 14});
  t.add(ui::kIdCancel, ControlKind::button, "Отмена", {273, 332, 54, 14});
  return t.build();
}

// True only for an existing directory. An empty path is refused first, and the error_code overload
// makes a path that can't be examined count as false instead of throwing.
bool isDirectory(const std::string& cp1251Path) {
  std::error_code error;
  return !cp1251Path.empty() && std::filesystem::is_directory(nativePath(cp1251Path), error);
}

}  // namespace

const ui::DialogTemplate& globalSettingsTemplate() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

// The position of an item in a list is the number stored in the config, so the order in which
// items are added matters. Each list is reset before it is filled, so a second fill doesn't repeat
// its items.
void fillGlobalSettingsDialog(ui::Dialog& dialog, const MainConfig& working) {
  showDialogText(dialog, kSystemLogPathBox, working.systemLogPath);
  showDialogText(dialog, kRecogLogPathBox, working.recogLogPath);
  showDialogText(dialog, kRecogFormatBox, working.recogFormat);
  showDialogText(dialog, kReportsPathBox, working.reportsPath);
  showDialogText(dialog, kVideoPathBox, working.videoPath);
  showDialogInt(dialog, kTimeLifeBox, working.timeLife);
  showDialogInt(dialog, kVideoChunkBox, working.videoChunk);
  showDialogInt(dialog, kMaxVideoSizeBox, working.maxSizeVideoDirectoryMb);

  dialog.resetItems(kSystemLevelList);
  for (const char* name : kLevelNames) dialog.addItem(kSystemLevelList, name);
  selectClamped(dialog, kSystemLevelList, working.systemLevel, kLastLevel);
  dialog.resetItems(kSizeImageList);
  dialog.addItem(kSizeImageList, uiTextUtf8(kUiFullSize));
  // Index 0 was added above from the UI texts; with sizeImage 2 the list then shows "1/4".
  for (int i = 1; i <= kLastSize; ++i) dialog.addItem(kSizeImageList, kSizeNames[i]);
  selectClamped(dialog, kSizeImageList, working.sizeImage, kLastSize);
  dialog.resetItems(kDivideLogList);
  dialog.addItem(kDivideLogList, uiTextUtf8(kUiEveryDay));
  dialog.addItem(kDivideLogList, uiTextUtf8(kUiEveryHour));
  selectClamped(dialog, kDivideLogList, working.divideLogRecog, kLastDivide);

  dialog.check(kSaveImageBox, working.saveImage);
  dialog.check(kAutoRunBox, working.autoRunManager);
}

// Starts from the defaults, and each number or list falls back to the default already in the
// record. An emptied number box therefore gives the default, not the value the working config had.
MainConfig readGlobalSettingsDialog(const ui::Dialog& dialog, const MainConfig& working) {
  MainConfig read = initMainConfig();
  // These two have no control in this dialog; without the copy the result would carry their
  // defaults.
  read.startStatus = working.startStatus;
  read.globalRestart = working.globalRestart;
  read.systemLogPath = readDialogText(dialog, kSystemLogPathBox);
  read.recogLogPath = readDialogText(dialog, kRecogLogPathBox);
  read.recogFormat = readDialogText(dialog, kRecogFormatBox);
  read.reportsPath = readDialogText(dialog, kReportsPathBox);
  read.videoPath = readDialogText(dialog, kVideoPathBox);
  read.systemLevel = readDialogChoice(dialog, kSystemLevelList, kLastLevel, read.systemLevel);
  read.sizeImage = readDialogChoice(dialog, kSizeImageList, kLastSize, read.sizeImage);
  read.divideLogRecog = readDialogChoice(dialog, kDivideLogList, kLastDivide, read.divideLogRecog);
  read.timeLife = readDialogInt(dialog, kTimeLifeBox, read.timeLife);
  read.videoChunk = readDialogInt(dialog, kVideoChunkBox, read.videoChunk);
  read.maxSizeVideoDirectoryMb =
      readDialogInt(dialog, kMaxVideoSizeBox, read.maxSizeVideoDirectoryMb);
  read.saveImage = dialog.isChecked(kSaveImageBox);
  read.autoRunManager = dialog.isChecked(kAutoRunBox);
  return read;
}

// Returns 1 for init and for every command, including ids it doesn't act on, and 0 for other kinds
// of message. The command's control id comes in message.w.
std::int64_t globalSettingsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   MainConfig& working) {
  if (message.kind == ui::DialogMessage::init) {
    fillGlobalSettingsDialog(dialog, working);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  const int id = static_cast<int>(message.w);
  // The browser is given the folder now in the box, and the box keeps its text when no folder
  // comes back.
  for (const Picker& picker : kPickers) {
    if (id != picker.button) continue;
    // The chosen folder goes into the box only; "ОК" takes it into the working document.
    if (const auto chosen = ui::pickFolder(ui, dialog.text(picker.box))) {
      dialog.setText(picker.box, *chosen);
    }
    return 1;
  }
  if (id == ui::kIdOk) {
    const MainConfig read = readGlobalSettingsDialog(dialog, working);
    // The recognition folder is tested first, so when both are missing only its message appears.
    // Neither error branch ends the dialog, so the user can correct the path.
    if (!isDirectory(read.recogLogPath)) {
      showDialogError(ui, dialog, kUiRecogLogFolderMissing);
    } else if (!isDirectory(read.systemLogPath)) {
      showDialogError(ui, dialog, kUiSystemLogFolderMissing);
    } else {
      // Only the fields this dialog shows change.
      working.systemLogPath = read.systemLogPath;
      // Copied field by field because the record just read holds defaults for settings without a
      // control; assigning it whole would reset those. A new control needs a line here as well as
      // in the fill and read functions.
      working.systemLevel = read.systemLevel;
      working.recogLogPath = read.recogLogPath;
      working.recogFormat = read.recogFormat;
      working.saveImage = read.saveImage;
      working.sizeImage = read.sizeImage;
      working.divideLogRecog = read.divideLogRecog;
      working.timeLife = read.timeLife;
      working.reportsPath = read.reportsPath;
      working.videoPath = read.videoPath;
      working.videoChunk = read.videoChunk;
      working.maxSizeVideoDirectoryMb = read.maxSizeVideoDirectoryMb;
      working.autoRunManager = read.autoRunManager;
      // Ends only after the last field is copied, so a caller that gets kIdOk finds the config
      // complete.
      dialog.end(ui::kIdOk);
    }
  } else if (id == ui::kIdCancel) {
    dialog.end(ui::kIdCancel);
  }
  return 1;
}

int runGlobalSettingsDialog(ui::Ui& ui, MainConfig& working) {
  // The callback holds references to ui and working, which is sound because dialogBox returns only
  // when the modal dialog is over.
  return ui.dialogBox(globalSettingsTemplate(),
                      [&ui, &working](ui::Dialog& dialog, const ui::Message& message) {
                        return globalSettingsDlgProc(ui, dialog, message, working);
                      });
}

}  // namespace qoks::manager
