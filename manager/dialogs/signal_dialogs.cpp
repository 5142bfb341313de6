/*
 * Builds and runs two modal dialogs: 126 edits a camera's four signal switches and report
 * settings, 128 edits one signal's sending policy and request. Each run function passes messages
 * to a procedure that fills the controls at init and, on OK, reads them into a fresh record,
 * checks the ranges and only then changes the caller's object. An edit button in 126 opens 128 on
 * a copy of the signal and stores it back when 128 ends with OK. That store takes effect at once,
 * so a later Cancel in 126 does not undo it.
 */
#include "manager/dialogs/signal_dialogs.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Texts of the manager's table that these dialogs show.
constexpr int kUiSignalsTitle = 51;
constexpr int kUiSignalTitle = 52;
constexpr int kUiCloseDelayRange = 53;
constexpr int kUiSendTimeoutRange = 104;
constexpr int kUiRepeatMinutesRange = 118;
constexpr int kUiStandSecondsRange = 119;
constexpr int kUiPeriodTooLong = 120;
constexpr int kUiPeriodMonths = 121;
constexpr int kUiPeriodReversed = 122;
constexpr int kUiMovingConfRange = 125;

// A report period must be shorter than 40 days.
constexpr double kLongestPeriodSeconds = 40.0 * 24 * 3600;
// A signal's request URL and body are read as up to this many characters.
constexpr std::size_t kRequestTextLimit = 1022;
// The highest valid list index, not a count. It must match the order and number of items added in
// fillSignalSetupDialog, as must kLastEncoding.
constexpr int kLastMethod = 2;    // GET, POST, PUT
constexpr int kLastEncoding = 1;  // code page 1251, UTF-8

// The controls of one signal in dialog 126. Row i belongs to signals[i] of the camera control and
// is shown to the operator as signal i + 1.
struct SignalControls {
  int on;
  int name;
  int edit;
};
// Raising controlSignalCount without adding rows here would still compile and leave the new rows
// with zero ids.
constexpr std::array<SignalControls, controlSignalCount> kSignals = {{
    {kSigOn1, kSigName1, kSigEdit1},
    {kSigOn2, kSigName2, kSigEdit2},
    {kSigOn3, kSigName3, kSigEdit3},
    {kSigOn4, kSigName4, kSigEdit4},
}};

ui::DialogTemplate buildSignals() {
  TemplateBuilder b(kSignalsDialog, "Сигналы и отчеты от видеопотока", 571, 187);
  for (int i = 0; i < controlSignalCount; ++i) {
    // Columns are 140 units apart and 136 wide, which leaves a gap of 4. The fourth starts at 7 +
    // 3 * 140 = 427 and ends at 563, inside the dialog's width of 571.
    const int x = 7 + i * 140;
    const std::string number = std::to_string(i + 1);
    b.frame("Сигнал " + number, {x, 5, 136, 58});
    b.add(kSignals[i].on, ControlKind::checkBox, "Включить отправку сигнала " + number,
          {x + 5, 17, 128, 11});
    b.label("Имя:", {x + 5, 32, 20, 9});
    // Read-only, because a name is changed only in dialog 128. The field is refreshed after that
    // dialog is confirmed and is not read back on OK.
    b.add(kSignals[i].name, ControlKind::edit, "", {x + 27, 30, 104, 12}, ui::kStyleReadOnly);
    b.add(kSignals[i].edit, ControlKind::button, "Редактировать", {x + 5, 45, 126, 14});
  }
  b.frame("Отчеты для единственного автомобиля в кадре", {7, 68, 330, 62});
  b.label("Минимальное время между повторами автомобиля (мин) (1-1500)", {13, 82, 266, 9});
  b.add(kSigRepeatMinutes, ControlKind::edit, "", {283, 80, 48, 12});
  b.label("Минимальное время стояния (сек) (1-36000)", {13, 98, 266, 9});
  b.add(kSigStandSeconds, ControlKind::edit, "", {283, 96, 48, 12});
  b.add(kSigExcludeMoving, ControlKind::checkBox,
        "Исключить для движущихся с достоверностью:", {13, 113, 266, 11});
  b.add(kSigMovingConf, ControlKind::edit, "", {283, 112, 48, 12}, ui::kStyleDisabled);

  b.add(kSigDailyReport, ControlKind::checkBox, "Ежедневный отчет за  сутки", {345, 70, 140, 11});
  b.add(kSigDailyTime, ControlKind::dateTime, "", {490, 69, 60, 12},
        ui::kStyleTimePicker | ui::kStyleDisabled);
  b.label("Немедленная генерация произвольного отчета", {345, 88, 220, 9});
  b.label("Начало", {345, 103, 34, 9});
  b.add(kSigStartDate, ControlKind::dateTime, "", {382, 101, 88, 12});
  b.add(kSigStartTime, ControlKind::dateTime, "", {475, 101, 60, 12}, ui::kStyleTimePicker);
  b.label("Конец", {345, 118, 34, 9});
  b.add(kSigEndDate, ControlKind::dateTime, "", {382, 116, 88, 12});
  b.add(kSigEndTime, ControlKind::dateTime, "", {475, 116, 60, 12}, ui::kStyleTimePicker);
  b.add(kSigGenerate, ControlKind::button, "Генерация", {345, 134, 68, 15});
  b.label("<-- При нажатии окно будет закрыто", {418, 137, 148, 9});

  b.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {433, 166, 63, 15});
  b.add(ui::kIdCancel, ControlKind::button, "Отмена", {502, 166, 63, 15});
  return b.build();
}

ui::DialogTemplate buildSignalSetup() {
  // Controls built with this style depend on another choice. They start disabled, and
  // fillSignalSetupDialog enables those that fit the signal being edited.
  constexpr auto kOff = ui::kStyleDisabled;
  TemplateBuilder b(kSignalSetupDialog, "Настройка сигнала ", 561, 384);
  b.label("Имя сигнала (необязательно):", {7, 8, 130, 9});
  b.add(kSetName, ControlKind::edit, "", {140, 6, 250, 12});

  b.frame("Политика отправки", {7, 24, 547, 44});
  b.add(kSetAllPlates, ControlKind::radio, "Для всех номеров", {13, 36, 130, 11}, ui::kStyleNone,
        1);
  b.add(kSetWhiteListOnly, ControlKind::radio, "Использовать белый список", {13, 51, 130, 11},
        ui::kStyleNone, 1);
  b.label("Белый список", {152, 52, 56, 9});
  b.add(kSetWhiteList, ControlKind::comboBox, "", {211, 50, 200, 12}, kOff);
  b.add(kSetEditWhiteLists, ControlKind::button, "Изменить", {416, 49, 62, 14}, kOff);

  b.frame("Тип сигнала", {7, 72, 547, 42});
  b.add(kSetOpen, ControlKind::radio, "Посылать сигнал \"Открыть\" при обнаружении номера",
        {13, 84, 530, 11}, ui::kStyleNone, 2);
  b.add(kSetClose, ControlKind::radio,
        "Посылать сигнал \"Закрыть\" (отличие от \"Открыть\" - можно выставлять задержку)",
        {13, 98, 530, 11}, ui::kStyleNone, 2);

  b.frame("Дополнительная настройка сигнала \"Закрыть\"", {7, 118, 547, 44});
  b.label("Задержка сигнала \"Закрыть\" (мс) (1-100000)", {13, 132, 186, 9});
  // The digits style does not limit the size of the number, so the range is checked in
  // acceptSignalSetup.
  b.add(kSetCloseDelay, ControlKind::edit, "", {202, 130, 60, 12}, ui::kStyleDigits | kOff);
  b.add(kSetNoCloseAfterPlate, ControlKind::checkBox,
        "Не посылать сигнал \"Закрыть\", если в период задержки был распознан автомобильный "
        "номер",
        {13, 146, 530, 11}, kOff);

  b.frame("Настройка приемника", {7, 166, 547, 190});
  b.label(
      "Выберите тип приемника или оставьте \"Свой\", чтобы заполнить самостоятельно.  "
      "\"Применить приемник\" перезаписывает нижние поля",
      {13, 178, 535, 18});
  b.add(kSetPreset, ControlKind::comboBox, "", {13, 198, 200, 12});
  b.add(kSetApplyPreset, ControlKind::button, "Применить приемник", {218, 197, 95, 14});
  b.label("Тип запроса", {13, 216, 54, 9});
  b.add(kSetMethod, ControlKind::comboBox, "", {70, 214, 70, 12});
  b.label("Ожидание принятия (мс) (1-10000)", {152, 216, 140, 9});
  b.add(kSetSendTimeout, ControlKind::edit, "", {295, 214, 60, 12}, ui::kStyleDigits);
  b.label("Используемые теги: {plate} {streamIdx} {direction} {datetime}", {70, 231, 330, 9});
  b.label("URL запроса", {13, 243, 54, 9});
  b.add(kSetUrl, ControlKind::edit, "", {70, 241, 477, 12});
  b.label("Тело запроса", {13, 258, 54, 9});
  b.add(kSetBody, ControlKind::edit, "", {70, 257, 477, 60}, ui::kStyleMultiLine);
  b.add(kSetImage, ControlKind::checkBox, "Изображение {image}", {13, 322, 190, 11}, kOff);
  b.add(kSetSmallImage, ControlKind::checkBox, "Уменьшенное изображение {smallImage}",
        {208, 322, 200, 11}, kOff);
  b.add(kSetPlateImage, ControlKind::checkBox, "Изображение номера {plateImage}",
        {13, 337, 190, 11}, kOff);
  b.add(kSetCarImage, ControlKind::checkBox, "Изображение автомобиля {carImage}",
        {208, 337, 200, 11}, kOff);
  b.label("Кодировка для тела запроса:", {418, 322, 130, 9});
  b.add(kSetEncoding, ControlKind::comboBox, "", {418, 335, 129, 12});

  b.add(ui::kIdOk, ControlKind::defaultButton, "ОК", {423, 363, 63, 15});
  b.add(ui::kIdCancel, ControlKind::button, "Отмена", {491, 363, 63, 15});
  return b.build();
}

// ---- dialog 126 ----

void setPicker(ui::Dialog& dialog, int id, const DateTime& value) {
  // A record that holds no date leaves the picker at its own start value.
  if (value.year != 0) dialog.setDateTime(id, value);
}

// The date of `date` (year, month, day of week, day) with the time of `time` (hour, minute,
// second, millisecond); a picker without a value leaves its part as it was.
DateTime readPeriodEnd(const ui::Dialog& dialog, int dateId, int timeId) {
  // Both pickers return a full DateTime, but only half of each is used. With 5 March in the date
  // picker and 08:30 in the time picker the result is 5 March 08:30, whatever time the first or
  // date the second carries.
  DateTime value;
  if (const auto date = dialog.dateTime(dateId)) {
    value.year = date->year;
    value.month = date->month;
    value.dayOfWeek = date->dayOfWeek;
    value.day = date->day;
  }
  if (const auto time = dialog.dateTime(timeId)) {
    value.hour = time->hour;
    value.minute = time->minute;
    value.second = time->second;
    value.milliseconds = time->milliseconds;
  }
  return value;
}

// Starts from an initial record and fills in only what dialog 126 has controls for. Signal names
// and requests therefore hold initial values, and the result must not replace a working record as
// a whole.
CameraControl readSignalsDialog(const ui::Dialog& dialog) {
  CameraControl c = initCameraControl();
  for (int i = 0; i < controlSignalCount; ++i) c.signals[i].on = dialog.isChecked(kSignals[i].on);
  c.dailyReport = dialog.isChecked(kSigDailyReport);
  c.notDelMoveGroup = dialog.isChecked(kSigExcludeMoving);
  // The -1 given as fallback lies below the lower limit of each numeric rule, so a field that
  // yields it is refused later instead of being stored.
  c.timeMinBetweenSimilarCar = readDialogInt(dialog, kSigRepeatMinutes, -1);
  c.timeMinStop = readDialogInt(dialog, kSigStandSeconds, -1);
  c.notDelMoveGroupQualThresh = static_cast<float>(readDialogDouble(dialog, kSigMovingConf, -1.0));
  // Without a picker value the time from initCameraControl stays in place.
  if (const auto daily = dialog.dateTime(kSigDailyTime)) c.timeDailyReport = *daily;
  c.timeReportStart = readPeriodEnd(dialog, kSigStartDate, kSigStartTime);
  c.timeReportEnd = readPeriodEnd(dialog, kSigEndDate, kSigEndTime);
  return c;
}

// Both limits are allowed values: for the range 1 to 1500, the numbers 1 and 1500 pass while 0 and
// 1501 do not.
bool outside(double value, double low, double high) { return value < low || value > high; }

// The first broken rule's message, -1 when everything passes. A period whose length cannot
// be worked out passes the period rules.
int firstBrokenSignalsRule(const CameraControl& c) {
  // The rules run in a fixed order and the first one broken decides the message. This one applies
  // even when the exclusion box is unticked. A typed 0.3 still passes after its trip through
  // float, since it widens to about 0.30000001.
  if (outside(c.notDelMoveGroupQualThresh, 0.3, 1.0)) return kUiMovingConfRange;
  const double period = secondsBetween(c.timeReportStart, c.timeReportEnd);
  // Equal start and end give 0 and pass. The period rules apply to a plain OK too, not only to the
  // generate button.
  if (period < 0) return kUiPeriodReversed;
  // The limit is 3,456,000 seconds and is itself refused: exactly 40 days fails, one second less
  // passes.
  if (period >= kLongestPeriodSeconds) return kUiPeriodTooLong;
  if (outside(c.timeMinStop, 1, 36000)) return kUiStandSecondsRange;
  if (outside(c.timeMinBetweenSimilarCar, 1, 1500)) return kUiRepeatMinutesRange;
  // At most two neighbouring months; of the backward steps only December to January passes.
  const int step = c.timeReportEnd.month - c.timeReportStart.month;
  // January to February gives 1 and December to January gives -11, so both pass. 30 January to 5
  // March gives 2 and 25 November to 2 January gives -10; both are refused although they are
  // shorter than 40 days.
  if (step > 1 || (step <= -1 && step >= -10)) return kUiPeriodMonths;
  return -1;
}

// All or nothing: when a rule is broken the message is shown and the working record stays
// untouched. It does not close the dialog. The caller does that on true, which lets OK and the
// generate button share these checks.
bool acceptSignals(ui::Ui& ui, ui::Dialog& dialog, CameraControl& working) {
  const CameraControl read = readSignalsDialog(dialog);
  if (const int message = firstBrokenSignalsRule(read); message >= 0) {
    showDialogError(ui, dialog, message);
    return false;
  }
  // Copied field by field, because only the switch of each signal was read here. Assigning the
  // whole record would wipe the names and requests set through dialog 128.
  for (int i = 0; i < controlSignalCount; ++i) working.signals[i].on = read.signals[i].on;
  working.timeMinBetweenSimilarCar = read.timeMinBetweenSimilarCar;
  working.timeMinStop = read.timeMinStop;
  working.dailyReport = read.dailyReport;
  working.timeDailyReport = read.timeDailyReport;
  working.timeReportStart = read.timeReportStart;
  working.timeReportEnd = read.timeReportEnd;
  working.notDelMoveGroup = read.notDelMoveGroup;
  working.notDelMoveGroupQualThresh = read.notDelMoveGroupQualThresh;
  return true;
}

void fillSignalsDialog(ui::Dialog& dialog, const CameraControl& c) {
  dialog.setTitle(uiTextUtf8(kUiSignalsTitle) + cp1251ToUtf8(c.name));
  for (int i = 0; i < controlSignalCount; ++i) {
    showDialogText(dialog, kSignals[i].name, c.signals[i].name);
    dialog.check(kSignals[i].on, c.signals[i].on);
  }
  showDialogInt(dialog, kSigRepeatMinutes, c.timeMinBetweenSimilarCar);
  showDialogInt(dialog, kSigStandSeconds, c.timeMinStop);
  dialog.check(kSigExcludeMoving, c.notDelMoveGroup);
  // The click handler keeps this state in step later, but it runs only on a click, so the first
  // state has to be set here. The daily time picker is treated the same way.
  dialog.enable(kSigMovingConf, c.notDelMoveGroup);
  dialog.setText(kSigMovingConf, floatToText(c.notDelMoveGroupQualThresh));
  dialog.check(kSigDailyReport, c.dailyReport);
  dialog.enable(kSigDailyTime, c.dailyReport);
  setPicker(dialog, kSigDailyTime, c.timeDailyReport);
  // The same value goes to the date and the time picker of each end; readPeriodEnd later joins the
  // two halves again.
  setPicker(dialog, kSigStartDate, c.timeReportStart);
  setPicker(dialog, kSigStartTime, c.timeReportStart);
  setPicker(dialog, kSigEndDate, c.timeReportEnd);
  setPicker(dialog, kSigEndTime, c.timeReportEnd);
}

// ---- dialog 128 ----

std::vector<std::string> whiteListNames(ConfigStore& store) {
  std::vector<std::string> names;
  // The lock is held only while the names are copied, so the controls are filled from the copy
  // without holding it. The copy keeps the store's order, which lets a list position stand for a
  // white list.
  MutexLock lock(store.whiteListLock);
  for (const auto& list : store.whiteLists) names.push_back(list.name);
  return names;
}

// Fills a list with code page 1251 names and selects the last one equal to `wanted`, else
// the first.
void fillNames(ui::Dialog& dialog, int id, const std::vector<std::string>& names,
               const std::string& wanted) {
  // Old entries are removed first, since the white list chooser is filled again each time its
  // editor closes.
  dialog.resetItems(id);
  // Stays 0 when no name matches, so a signal whose white list no longer exists shows the first
  // one.
  int chosen = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    dialog.addItem(id, cp1251ToUtf8(names[i]));
    if (names[i] == wanted) chosen = static_cast<int>(i);
  }
  dialog.select(id, chosen);
}

// Ties each picture box to its flag in the request. Enabling, showing and reading all loop over
// this table, so a new picture needs a row here and a control in the template.
const std::pair<int, bool SignalRequest::*> kPictures[] = {
    {kSetImage, &SignalRequest::image},
    {kSetSmallImage, &SignalRequest::smallImage},
    {kSetPlateImage, &SignalRequest::plateImage},
    {kSetCarImage, &SignalRequest::carImage},
};

// GET sends no body and no pictures, PUT a body without pictures, POST both.
void applyRequestType(ui::Dialog& dialog, int method) {
  // Methods are list positions: 0 GET, 1 POST, 2 PUT. Only the enabled state changes; text and
  // ticks stay in the disabled controls and are still read on OK. A selection of -1 disables them
  // all.
  dialog.enable(kSetBody, method == 1 || method == 2);
  for (const auto& [id, field] : kPictures) dialog.enable(id, method == 1);
}

// Shows a request both at init and when a preset is applied. The method list must already have its
// items, because a position is selected in it.
void showRequest(ui::Dialog& dialog, const SignalRequest& request) {
  selectClamped(dialog, kSetMethod, request.typeRequest, kLastMethod);
  // The selection is read back instead of using typeRequest, so the enabled controls match the
  // method on screen even if the stored number was out of range.
  applyRequestType(dialog, dialog.selection(kSetMethod));
  showDialogText(dialog, kSetUrl, request.URL);
  showDialogText(dialog, kSetBody, request.body);
  for (const auto& [id, field] : kPictures) dialog.check(id, request.*field);
}

void fillSignalSetupDialog(ui::Dialog& dialog, const ControlSignal& s, ConfigStore& store) {
  dialog.setTitle(uiTextUtf8(kUiSignalTitle) + std::to_string(s.numSignal));
  // Only the matching button of the pair is ticked. The controls that depend on it are set
  // directly below, as no click handler runs for the first display.
  dialog.check(s.typeOpen ? kSetOpen : kSetClose, true);
  dialog.enable(kSetCloseDelay, !s.typeOpen);
  dialog.enable(kSetNoCloseAfterPlate, !s.typeOpen);
  dialog.check(s.typeSendAll ? kSetAllPlates : kSetWhiteListOnly, true);
  dialog.enable(kSetWhiteList, !s.typeSendAll);
  dialog.enable(kSetEditWhiteLists, !s.typeSendAll);
  dialog.check(kSetNoCloseAfterPlate, s.notSendClose);
  showDialogText(dialog, kSetName, s.name);
  showDialogInt(dialog, kSetCloseDelay, s.timeOutClose);
  showDialogInt(dialog, kSetSendTimeout, s.timeOutSend);
  // The items must be in place before showRequest selects one of them.
  dialog.resetItems(kSetMethod);
  for (const char* method : {"GET", "POST", "PUT"}) dialog.addItem(kSetMethod, method);
  std::vector<std::string> presets;
  for (const auto& preset : store.signalTemplates) presets.push_back(preset.name);
  // Selecting a preset here does not load it. The fields below come from the signal's own request,
  // and a preset reaches them only through the apply button.
  fillNames(dialog, kSetPreset, presets, s.signal.name);
  showRequest(dialog, s.signal);
  fillNames(dialog, kSetWhiteList, whiteListNames(store), s.nameWhiteList);
  dialog.resetItems(kSetEncoding);
  dialog.addItem(kSetEncoding, "Windows-1251");
  dialog.addItem(kSetEncoding, "UTF-8");
  selectClamped(dialog, kSetEncoding, s.signal.bodyEncoding, kLastEncoding);
}

// Builds the signal from the controls on top of initial values. The number and the switch have no
// control in this dialog, so acceptSignalSetup has to restore them.
ControlSignal readSignalSetupDialog(const ui::Dialog& dialog, ConfigStore& store) {
  ControlSignal s = initControlSignal();
  s.name = readDialogText(dialog, kSetName);
  s.typeOpen = dialog.isChecked(kSetOpen);
  s.typeSendAll = dialog.isChecked(kSetAllPlates);
  // The chooser gives a position, which is turned back into a name through a fresh copy of the
  // list. The bounds check covers no selection and a list that has become shorter; the initial
  // name then stays.
  const std::vector<std::string> lists = whiteListNames(store);
  if (const int chosen = dialog.selection(kSetWhiteList);
      chosen >= 0 && static_cast<std::size_t>(chosen) < lists.size()) {
    s.nameWhiteList = lists[chosen];
  }
  s.notSendClose = dialog.isChecked(kSetNoCloseAfterPlate);
  s.timeOutClose = readDialogInt(dialog, kSetCloseDelay, -1);
  s.timeOutSend = readDialogInt(dialog, kSetSendTimeout, -1);
  // The last argument keeps the initial method if the chooser gives no usable position. The
  // encoding below is read in the same way.
  s.signal.typeRequest = readDialogChoice(dialog, kSetMethod, kLastMethod, s.signal.typeRequest);
  s.signal.URL = readDialogText(dialog, kSetUrl, kRequestTextLimit);
  s.signal.body = readDialogText(dialog, kSetBody, kRequestTextLimit);
  for (const auto& [id, field] : kPictures) s.signal.*field = dialog.isChecked(id);
  s.signal.bodyEncoding =
      readDialogChoice(dialog, kSetEncoding, kLastEncoding, s.signal.bodyEncoding);
  // The request keeps the name "Custom": the preset chosen is not recorded in the signal.
  return s;
}

// Ends the dialog itself, but only after both ranges pass. On an error it returns early, so the
// dialog stays open with the operator's input and the edited signal is unchanged.
void acceptSignalSetup(ui::Ui& ui, ui::Dialog& dialog, ControlSignal& edited, ConfigStore& store) {
  ControlSignal read = readSignalSetupDialog(dialog, store);
  // 1 and 10000 are accepted. The fallback -1 fails here, and also fails the delay check below.
  if (outside(read.timeOutSend, 1, 10000)) {
    showDialogError(ui, dialog, kUiSendTimeoutRange);
    return;
  }
  // Checked for open signals too, although the box is disabled for them.
  if (outside(read.timeOutClose, 0, 100000)) {
    showDialogError(ui, dialog, kUiCloseDelayRange);
    return;
  }
  // Both values must be carried over before the assignment below, which replaces the edited signal
  // as a whole.
  read.numSignal = edited.numSignal;
  read.on = edited.on;
  edited = std::move(read);
  dialog.end(ui::kIdOk);
}

}  // namespace

// Built on the first call and reused for every later opening. The returned reference stays valid
// until the program ends.
const ui::DialogTemplate& signalsTemplate() {
  static const ui::DialogTemplate t = buildSignals();
  return t;
}

const ui::DialogTemplate& signalSetupTemplate() {
  static const ui::DialogTemplate t = buildSignalSetup();
  return t;
}

// Handles the messages of dialog 126, returning 1 for those it takes and 0 for the rest. Edit
// buttons are looked up in kSignals before the switch, so they need no case of their own.
std::int64_t signalsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                            CameraControl& working, ControlSignal& editedSignal,
                            const SignalDialogServices& services, bool& reportFlag) {
  if (message.kind == ui::DialogMessage::init) {
    reportFlag = false;
    fillSignalsDialog(dialog, working);
    return 1;
  }
  // Only clicks matter here. Typing in a field causes no work, because the values are read when
  // the dialog is confirmed.
  if (message.kind != ui::DialogMessage::command || message.l != ui::kNotifyClicked) return 0;
  const int id = static_cast<int>(message.w);
  for (int i = 0; i < controlSignalCount; ++i) {
    if (id != kSignals[i].edit) continue;
    // Dialog 128 works on this copy, so its Cancel leaves the working signal as it was.
    editedSignal = working.signals[i];
    // The number comes from the position and not from the stored record: the third button, i = 2,
    // edits signal 3.
    editedSignal.numSignal = i + 1;
    if (runSignalSetupDialog(ui, editedSignal, services) == ui::kIdOk) {
      // The switch belongs to dialog 126. Its box may already differ on screen, but that tick is
      // taken over only by acceptSignals.
      editedSignal.on = working.signals[i].on;
      working.signals[i] = editedSignal;
      showDialogText(dialog, kSignals[i].name, editedSignal.name);
    }
    return 1;
  }
  switch (id) {
    case kSigDailyReport:
      dialog.enable(kSigDailyTime, dialog.isChecked(kSigDailyReport));
      break;
    case kSigExcludeMoving:
      dialog.enable(kSigMovingConf, dialog.isChecked(kSigExcludeMoving));
      break;
    case ui::kIdOk:
      if (acceptSignals(ui, dialog, working)) dialog.end(ui::kIdOk);
      break;
    // Follows the same checks as OK and also ends with kIdOk, so the caller tells the two apart by
    // working.reportRequested. The flags are set only after the checks pass.
    case kSigGenerate:
      if (acceptSignals(ui, dialog, working)) {
        reportFlag = true;
        working.reportRequested = true;
        dialog.end(ui::kIdOk);
      }
      break;
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

std::int64_t signalSetupDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                ControlSignal& edited, const SignalDialogServices& services) {
  if (message.kind == ui::DialogMessage::init) {
    fillSignalSetupDialog(dialog, edited, services.store);
    return 1;
  }
  if (message.kind != ui::DialogMessage::command) return 0;
  const int id = static_cast<int>(message.w);
  // Change notifications end here for every control, so the switch below sees only other commands.
  // Of them only a new method has an effect, as it decides which request parts can be edited.
  if (message.l == ui::kNotifyChanged) {
    if (id == kSetMethod) applyRequestType(dialog, dialog.selection(kSetMethod));
    return 1;
  }
  switch (id) {
    case kSetAllPlates:
    case kSetWhiteListOnly: {
      // One handler serves both buttons, since it reads the resulting state and not which one was
      // clicked. The open and close pair below works alike.
      const bool lists = dialog.isChecked(kSetWhiteListOnly);
      dialog.enable(kSetWhiteList, lists);
      dialog.enable(kSetEditWhiteLists, lists);
      break;
    }
    case kSetOpen:
    case kSetClose: {
      const bool close = dialog.isChecked(kSetClose);
      dialog.enable(kSetCloseDelay, close);
      dialog.enable(kSetNoCloseAfterPlate, close);
      break;
    }
    case kSetApplyPreset: {
      // Preset names were added in the order of signalTemplates, so the position is used as an
      // index once it has been checked.
      const int chosen = dialog.selection(kSetPreset);
      const auto& presets = services.store.signalTemplates;
      if (chosen >= 0 && static_cast<std::size_t>(chosen) < presets.size()) {
        showRequest(dialog, presets[chosen]);  // the encoding stays as it is
      }
      break;
    }
    case kSetEditWhiteLists:
      // The editor may be absent, in which case the list is just filled again. Its result is
      // ignored because the names are reread anyway. The selection returns to the name in the
      // edited signal, not to one picked since the dialog opened.
      if (services.whiteListManager) (void)services.whiteListManager(ui);
      fillNames(dialog, kSetWhiteList, whiteListNames(services.store), edited.nameWhiteList);
      break;
    case ui::kIdOk:
      acceptSignalSetup(ui, dialog, edited, services.store);
      break;
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

int runSignalsDialog(ui::Ui& ui, CameraControl& workingCameraControl, ControlSignal& editedSignal,
                     const SignalDialogServices& services) {
  bool reportFlag = false;
  // The lambda captures by reference, which works because the dialog is modal: the flag and the
  // arguments outlive each message. The return value is the id the dialog ended with.
  return ui.dialogBox(signalsTemplate(), [&](ui::Dialog& dialog, const ui::Message& message) {
    return signalsDlgProc(ui, dialog, message, workingCameraControl, editedSignal, services,
                          reportFlag);
  });
}

// The caller must set the signal's number beforehand, as the title shows it, and its switch, as
// both are carried through unchanged. On Cancel the signal keeps its old content.
int runSignalSetupDialog(ui::Ui& ui, ControlSignal& editedSignal,
                         const SignalDialogServices& services) {
  return ui.dialogBox(signalSetupTemplate(), [&](ui::Dialog& dialog, const ui::Message& message) {
    return signalSetupDlgProc(ui, dialog, message, editedSignal, services);
  });
}

}  // namespace qoks::manager
