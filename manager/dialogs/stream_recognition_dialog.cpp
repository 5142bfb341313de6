/*
 * Builds and runs the modal dialog that edits how a camera's video stream is recognised: method,
 * trajectory sequence, confidence, plate area, zone and crossing lines. Opening it fills the
 * controls from the camera's records, and later changes to the switches and lists enable or
 * disable the controls that depend on them. OK reads the controls into a fresh record, checks it
 * and replaces the caller's record if no rule fails; otherwise a message appears and the dialog
 * stays open. Tables pairing control ids with record fields drive both filling and reading, which
 * keeps the two directions in step.
 */
#include "manager/dialogs/stream_recognition_dialog.h"

#include <utility>

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Texts of the manager's table that this dialog shows.
constexpr int kUiRecognitionTitle = 34;
// The method list adds 0 to 4 to this number and so uses texts 35 to 39. A sixth method would run
// into text 40, the first sequence name.
constexpr int kUiMethodOneFrame = 35;  // the five methods follow in order
constexpr int kUiSequenceByTime = 40;
constexpr int kUiSequenceByFrames = 41;
constexpr int kUiDelayRange = 42;
constexpr int kUiAgeingRange = 43;
constexpr int kUiSquareRange = 44;
constexpr int kUiZoneOutside = 45;
constexpr int kUiLinesRange = 46;
constexpr int kUiMinConfRange = 47;

// The angle box's value when it holds no number: outside every valid angle.
constexpr double kUnreadableAngle = -100.0;
// Row counts of the two combo boxes. The highest valid row is one less, so methods run from 0 to 4
// and sequences from 0 to 1.
constexpr int kMethodCount = 5;
constexpr int kSequenceCount = 2;

// Controls that depend on a switch or on the method start disabled here, and fillStreamRecogDialog
// then sets their state from the record. The ranges written in the labels repeat the limits in
// brokenRule, so a changed limit has to be edited in both places.
ui::DialogTemplate buildTemplate() {
  constexpr auto kOff = ui::kStyleDisabled;
  constexpr auto kDigitsOff = ui::kStyleDigits | ui::kStyleDisabled;
  TemplateBuilder b(kStreamRecognitionDialog, "Настройка распознавания видеопотока", 561, 427);
  b.add(kRecHideResults, ControlKind::checkBox,
        "Отключить вывод результатов распознавания в окно видео", {7, 7, 270, 11});
  b.add(kRecDebug, ControlKind::checkBox, "Вывод отладочных результатов распознавания",
        {284, 7, 270, 11});

  b.frame("Метод распознавания", {7, 23, 547, 84});
  b.label("Метод:", {14, 38, 40, 9});
  b.add(kRecMethod, ControlKind::comboBox, "", {56, 36, 170, 12});
  b.label("Задержка при отправке того же номера (мс) (0,100000):", {236, 38, 236, 9});
  b.add(kRecDelay, ControlKind::edit, "", {476, 36, 70, 12}, ui::kStyleDigits);
  b.label("Настройки траектории", {14, 56, 212, 9});
  b.label("Тип последовательности:", {14, 72, 104, 9});
  b.add(kRecSequence, ControlKind::comboBox, "", {122, 70, 104, 12}, kOff);
  b.label("Время до устаревания (с) (1,1000):", {236, 72, 236, 9});
  b.add(kRecAgeSeconds, ControlKind::edit, "", {476, 70, 70, 12}, kDigitsOff);
  b.label("Кадров до устаревания (1,1000):", {236, 88, 236, 9});
  b.add(kRecAgeFrames, ControlKind::edit, "", {476, 86, 70, 12}, kDigitsOff);

  b.label("Минимальная достоверность распознавания номера при возвращении результата (0.1-0.9):",
          {7, 116, 465, 9});
  // Takes a fraction such as 0.5, so unlike the delay and ageing boxes it goes without the digits
  // style.
  b.add(kRecMinConf, ControlKind::edit, "", {476, 114, 78, 12});
  b.add(kRecNoTemplate, ControlKind::checkBox, "Не возвращать номера, которым не найден шаблон",
        {7, 132, 300, 11});

  b.frame("Расширенные настройки", {7, 150, 547, 200});
  b.add(kRecBorder, ControlKind::checkBox,
        "Удалять краевые номера (номера на краю изображения дают мусор)", {14, 163, 330, 11});
  b.add(kRecSquare, ControlKind::checkBox,
        "Использовать площадь номера для дополнительной фильтрации результата ",
        {14, 177, 360, 11});
  b.frame("Площадь номера (относительно площади изображения 0-1)", {14, 191, 533, 30});
  b.label("Минимальная:", {21, 205, 60, 9});
  b.add(kRecMinSquare, ControlKind::edit, "", {84, 203, 60, 12}, kOff);
  b.label("Максимальная:", {160, 205, 62, 9});
  b.add(kRecMaxSquare, ControlKind::edit, "", {225, 203, 60, 12}, kOff);
  b.add(kRecUseZone, ControlKind::checkBox,
        "Использовать зону распознавания (иначе распознается во всем изображении)",
        {14, 227, 380, 11});
  b.frame("Зона распознавания в относительных единицах (0 - 1)", {14, 241, 533, 30});
  b.label("X:", {21, 255, 12, 9});
  b.add(kRecZoneX, ControlKind::edit, "", {36, 253, 55, 12}, kOff);
  b.label("Y:", {104, 255, 12, 9});
  b.add(kRecZoneY, ControlKind::edit, "", {119, 253, 55, 12}, kOff);
  b.label("Ширина:", {187, 255, 40, 9});
  b.add(kRecZoneWidth, ControlKind::edit, "", {229, 253, 55, 12}, kOff);
  b.label("Высота:", {297, 255, 38, 9});
  b.add(kRecZoneHeight, ControlKind::edit, "", {337, 253, 55, 12}, kOff);
  b.frame("Линии пересечения для определения въезда/выезда по методу Траектория",
          {14, 277, 533, 48});
  b.label("Y (0-1):", {21, 291, 36, 9});
  b.add(kRecLinesY, ControlKind::edit, "", {60, 289, 55, 12}, kOff);
  b.label("Угол (градусы) (-45,45):", {128, 291, 106, 9});
  b.add(kRecLineAngle, ControlKind::edit, "", {237, 289, 55, 12}, kOff);
  b.label("Расстояние (0-1):", {305, 291, 78, 9});
  b.add(kRecLineDistance, ControlKind::edit, "", {386, 289, 55, 12}, kOff);
  b.add(kRecInvert, ControlKind::checkBox, "Инвертировать направление", {21, 307, 200, 11});
  b.add(kRecOverlayButtons, ControlKind::checkBox,
        "Показать расширенные настройки в окне видеопотока", {14, 333, 330, 11});

  b.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {421, 405, 63, 15});
  b.add(ui::kIdCancel, ControlKind::button, "Отмена", {491, 405, 63, 15});
  return b.build();
}

// The check boxes and the switches of CameraRecognition they edit.
const std::pair<int, bool CameraRecognition::*> kSwitches[] = {
    {kRecHideResults, &CameraRecognition::unShowResultVideo},
    {kRecDebug, &CameraRecognition::debugModeRecog},
    {kRecSquare, &CameraRecognition::Square},
    {kRecUseZone, &CameraRecognition::useZone},
    {kRecInvert, &CameraRecognition::invert},
    {kRecBorder, &CameraRecognition::deleteBorderNumbers},
    {kRecNoTemplate, &CameraRecognition::deleteNumbersWidthoutTemplate},
};
// A box that holds no number is read as -1, which lies outside the range of all three fields, so
// brokenRule refuses it.
const std::pair<int, std::int32_t CameraRecognition::*> kIntegers[] = {
    {kRecDelay, &CameraRecognition::delaySendSame},
    {kRecAgeSeconds, &CameraRecognition::tLimitTime},
    {kRecAgeFrames, &CameraRecognition::tLimitFrames},
};
// Unreadable text is read as -1 here too, except for the line angle. A pair added to this table is
// filled and read without further code, but it needs its own check in brokenRule, or the -1 would
// be stored.
const std::pair<int, float CameraRecognition::*> kNumbers[] = {
    {kRecMinConf, &CameraRecognition::minConf},
    {kRecMinSquare, &CameraRecognition::minSquare},
    {kRecMaxSquare, &CameraRecognition::maxSquare},
    {kRecZoneX, &CameraRecognition::x},
    {kRecZoneY, &CameraRecognition::y},
    {kRecZoneWidth, &CameraRecognition::width},
    {kRecZoneHeight, &CameraRecognition::height},
    {kRecLinesY, &CameraRecognition::linesY},
    {kRecLineAngle, &CameraRecognition::lineAlfa},
    {kRecLineDistance, &CameraRecognition::lineDist},
};
// These boxes follow the zone switch, while the line boxes below follow the chosen method.
constexpr int kZoneBoxes[] = {kRecZoneX, kRecZoneY, kRecZoneWidth, kRecZoneHeight};
constexpr int kLineBoxes[] = {kRecLinesY, kRecLineAngle, kRecLineDistance};

// Takes ids written as a braced list. The named arrays need the template below, because an array
// does not convert to an initializer_list.
void enableAll(ui::Dialog& dialog, std::initializer_list<int> ids, bool on) {
  for (const int id : ids) dialog.enable(id, on);
}
template <std::size_t N>
void enableAll(ui::Dialog& dialog, const int (&ids)[N], bool on) {
  for (const int id : ids) dialog.enable(id, on);
}

// Both bounds belong to the valid range: outside(1000, 1, 1000) is false. A float argument is
// widened to double, so a typed 0.9, held as about 0.89999998, still counts as inside 0.1 to 0.9.
bool outside(double value, double low, double high) { return value < low || value > high; }

// The validation: each failing rule sets its message and the last one set is shown; the delay
// counts only when the ageing rule passes. -1 when everything passes.
int brokenRule(const CameraRecognition& r) {
  // Later rules overwrite the message of earlier ones, so they stand in rising priority: with a
  // delay of -1 and a line Y of 2, the lines message is shown. Moving a rule changes which message
  // the user sees, not whether the input is refused.
  int message = -1;
  // Both ageing boxes are checked whatever the method and sequence, so a 0 in a disabled frames
  // box still blocks OK.
  const bool ageing = outside(r.tLimitTime, 1, 1000) || outside(r.tLimitFrames, 1, 1000);
  if (!ageing && outside(r.delaySendSame, 0, 100000)) message = kUiDelayRange;
  if (ageing) message = kUiAgeingRange;
  // Equal bounds pass, but a minimum of 0.3 with a maximum of 0.2 fails although each lies within
  // 0 to 1. The area switch is not consulted.
  if (outside(r.minSquare, 0, 1) || outside(r.maxSquare, 0, 1) || r.maxSquare < r.minSquare) {
    message = kUiSquareRange;
  }
  // A zone also needs a positive width and height (an unreadable one reads as -1).
  if (r.x < 0 || r.x + r.width > 1 || r.y < 0 || r.y + r.height > 1 || !(r.width > 0) ||
      !(r.height > 0)) {
    // For example, an x of 0.5 with a width of 0.6 ends at 1.1, past the edge of the picture. The
    // zone is checked even when its switch is off.
    message = kUiZoneOutside;
  }
  // An unreadable angle arrives as -100 and fails here; the -1 used for the other boxes would pass
  // as a valid angle.
  if (outside(r.linesY, 0, 1) || outside(r.lineAlfa, -45, 45) || outside(r.lineDist, 0, 1)) {
    message = kUiLinesRange;
  }
  // In double precision, so a value typed as 0.1 or 0.9 passes.
  if (outside(static_cast<double>(r.minConf), 0.1, 0.9)) message = kUiMinConfRange;
  return message;
}

// Works on a copy until the rules have passed, so a refused OK leaves both caller records
// untouched and the dialog open for correction.
void accept(ui::Ui& ui, ui::Dialog& dialog, CameraRecognition& recognition, CameraCommon& common) {
  CameraRecognition read = readStreamRecogDialog(dialog, recognition);
  if (const int message = brokenRule(read); message >= 0) {
    showDialogError(ui, dialog, message);
    return;
  }
  // Fields the dialog does not show keep their values.
  read.showTime = recognition.showTime;
  read.portServer = recognition.portServer;
  read.timeoutServerRecog = recognition.timeoutServerRecog;
  // Replaces the whole record. The copy began as a default record, so a new field without a
  // control must be carried over above, or each accepted OK would reset it to its default.
  recognition = read;
  // This switch belongs to the other record and is therefore not in the tables. It is stored after
  // validation, so a refused OK does not change it.
  common.drawOptionsButtons = dialog.isChecked(kRecOverlayButtons);
  dialog.end(ui::kIdOk);
}

}  // namespace

// The template is built on the first call and kept until the program ends, so the returned
// reference stays valid.
const ui::DialogTemplate& streamRecognitionTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

// Here m is the row of the method box and t the row of the sequence box. Methods are compared by
// order, so renumbering their constants changes which controls open. The branches set controls
// both on and off, because the user can move between methods in either direction and nothing may
// keep the state of the previous one.
void enableStreamRecogControls(ui::Dialog& dialog, int m, int t) {
  if (m < kMethodLineCrossing) {
    dialog.enable(kRecDelay, true);
    enableAll(dialog, kLineBoxes, false);
  }
  if (m < kMethodStanding) enableAll(dialog, {kRecSequence, kRecAgeSeconds, kRecAgeFrames}, false);
  if (m >= kMethodStanding) {
    dialog.enable(kRecSequence, true);
    // Row 0 of the sequence box means ageing by time, so the seconds box opens and the frames box
    // closes; the other row does the reverse.
    dialog.enable(kRecAgeSeconds, t == 0);
    dialog.enable(kRecAgeFrames, t != 0);
  }
  if (m == kMethodLineCrossing) {
    dialog.enable(kRecDelay, false);
    enableAll(dialog, kLineBoxes, true);
  }
}

void fillStreamRecogDialog(ui::Dialog& dialog, const CameraRecognition& r,
                           const CameraCommon& common) {
  // The record keeps the name in code page 1251, while the dialog takes UTF-8.
  dialog.setTitle(uiTextUtf8(kUiRecognitionTitle) + cp1251ToUtf8(r.name));
  for (const auto& [id, field] : kSwitches) dialog.check(id, r.*field);
  dialog.check(kRecOverlayButtons, common.drawOptionsButtons);
  // Debug output can be switched only while results are shown. The handler of the hide switch
  // applies the same rule, so the two must be changed together.
  dialog.enable(kRecDebug, !r.unShowResultVideo);
  enableAll(dialog, {kRecMinSquare, kRecMaxSquare}, r.Square);
  enableAll(dialog, kZoneBoxes, r.useZone);
  for (const auto& [id, field] : kIntegers) dialog.setText(id, std::to_string(r.*field));
  for (const auto& [id, field] : kNumbers) dialog.setText(id, floatToText(r.*field));
  // Emptying the list first keeps a second filling from doubling its rows. The rows must also
  // exist before one can be selected below.
  dialog.resetItems(kRecMethod);
  for (int i = 0; i < kMethodCount; ++i)
    dialog.addItem(kRecMethod, uiTextUtf8(kUiMethodOneFrame + i));
  dialog.resetItems(kRecSequence);
  dialog.addItem(kRecSequence, uiTextUtf8(kUiSequenceByTime));
  dialog.addItem(kRecSequence, uiTextUtf8(kUiSequenceByFrames));
  selectClamped(dialog, kRecMethod, r.method, kMethodCount - 1);
  selectClamped(dialog, kRecSequence, r.trajTypeSpeed, kSequenceCount - 1);
  // Asks the boxes for their rows instead of using the record, because a stored number out of
  // range may be shown as another row and the enabled controls must match what is shown. It comes
  // last, once both boxes have their selection.
  enableStreamRecogControls(dialog, dialog.selection(kRecMethod), dialog.selection(kRecSequence));
}

CameraRecognition readStreamRecogDialog(const ui::Dialog& dialog,
                                        const CameraRecognition& recognition) {
  // Starts from defaults and not from the camera's record, so the result holds what the controls
  // say plus the name. Disabled controls are read as well, which keeps their values through an OK.
  CameraRecognition r = initCameraRecognition();
  for (const auto& [id, field] : kSwitches) r.*field = dialog.isChecked(id);
  for (const auto& [id, field] : kIntegers) r.*field = readDialogInt(dialog, id, -1);
  for (const auto& [id, field] : kNumbers) {
    r.*field = static_cast<float>(
        readDialogDouble(dialog, id, id == kRecLineAngle ? kUnreadableAngle : -1.0));
  }
  // The fallback passed here is the default method, which r still holds at this point, and not the
  // camera's previous one. The sequence below works the same way.
  r.method = readDialogChoice(dialog, kRecMethod, kMethodCount - 1, r.method);
  r.trajTypeSpeed = readDialogChoice(dialog, kRecSequence, kSequenceCount - 1, r.trajTypeSpeed);
  r.name = recognition.name;
  return r;
}

// Returns 1 for the opening message and for commands, including commands it does nothing about,
// and 0 for other kinds of message.
std::int64_t streamRecogDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                CameraRecognition& recognition, CameraCommon& common) {
  if (message.kind == ui::DialogMessage::init) {
    fillStreamRecogDialog(dialog, recognition, common);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  // In a command, w carries the control id and l the notification code.
  const int id = static_cast<int>(message.w);
  if (message.l == ui::kNotifyChanged) {
    // A box without a selection reports a negative row. Passing that on as the sequence would
    // count as not 0 and open the frames box, so the update waits until both boxes have a row.
    if ((id == kRecMethod || id == kRecSequence) && dialog.selection(kRecMethod) >= 0 &&
        dialog.selection(kRecSequence) >= 0) {
      enableStreamRecogControls(dialog, dialog.selection(kRecMethod),
                                dialog.selection(kRecSequence));
    }
    // Change notifications end here and do not reach the switch below, which handles clicks.
    return 1;
  }
  switch (id) {
    case kRecHideResults:
      // Hiding the results disables the debug switch but does not clear it, so its tick is still
      // read and stored on OK.
      dialog.enable(kRecDebug, !dialog.isChecked(kRecHideResults));
      break;
    case kRecSquare:
      enableAll(dialog, {kRecMinSquare, kRecMaxSquare}, dialog.isChecked(kRecSquare));
      break;
    case kRecUseZone:
      enableAll(dialog, kZoneBoxes, dialog.isChecked(kRecUseZone));
      break;
    case ui::kIdOk:
      // Ends the dialog itself, and does so only if the rules pass.
      accept(ui, dialog, recognition, common);
      break;
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

int runStreamRecogDialog(ui::Ui& ui, CameraRecognition& workingCameraRecognition,
                         CameraCommon& workingCameraCommon) {
  // The handler captures the records by reference. That works because dialogBox is modal and
  // returns after the dialog has ended, while both records are still alive in the caller.
  return ui.dialogBox(streamRecognitionTemplate(), [&](ui::Dialog& dialog,
                                                       const ui::Message& message) {
    return streamRecogDlgProc(ui, dialog, message, workingCameraRecognition, workingCameraCommon);
  });
}

}  // namespace qoks::manager
