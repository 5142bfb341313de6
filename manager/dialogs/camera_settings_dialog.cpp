/*
 * Edits one CameraCommon record in a modal dialog. Init copies the record into the controls, and
 * clicks keep dependent controls enabled or disabled in step with their switches. OK reads the
 * controls into a fresh record, runs it through a table of range rules and replaces the caller's
 * record only when all of them pass; Cancel leaves it as it was. Camera discovery comes in as a
 * set of functions (tool check, scan, probe), and the address it finds goes only into the source
 * box, so it too takes effect on OK.
 */
#include "manager/dialogs/camera_settings_dialog.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "manager/dialogs/dialog_input.h"
#include "manager/dialogs/template_builder.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

using ui::ControlKind;

namespace {

// Texts of the manager's table that this dialog shows.
constexpr int kUiAddCameraTitle = 6;
constexpr int kUiSourceTooShort = 7;
constexpr int kUiFpsRange = 9;
constexpr int kUiReconnectSecondsRange = 10;
constexpr int kUiEditCameraTitle = 15;
constexpr int kUiWidthRange = 23;
constexpr int kUiHeightRange = 24;
constexpr int kUiAttemptsRange = 25;
constexpr int kUiNoCamerasFound = 145;
// This text and the next one frame the name and folder of the tool that was not found.
constexpr int kUiProbeToolMissing = 185;
constexpr int kUiProbeToolMissingEnd = 186;
constexpr int kUiNoRtspAddress = 146;
constexpr int kUiChunkRange = 156;
constexpr int kUiWriteWidthRange = 157;
constexpr int kUiWriteHeightRange = 158;

// The source and the name are read as up to this many characters.
constexpr std::size_t kCameraTextChars = 998;

// A label on the left and its number box on the right of a column.
void numberRow(TemplateBuilder& b, const char* caption, int id, int x, int y, int labelWidth,
               int boxWidth) {
  b.label(caption, {x, y + 2, labelWidth, 9});
  // The box starts 4 units after the label: x = 7 with a label of 170 gives 181, the column the
  // hand-placed boxes below also use.
  b.add(id, ControlKind::edit, "", {x + labelWidth + 4, y, boxWidth, 12}, ui::kStyleDigits);
}

ui::DialogTemplate buildTemplate() {
  // Fields that depend on a switch start disabled; fillCameraDialog enables them when the record
  // has the switch on.
  constexpr auto kDigitsOff = ui::kStyleDigits | ui::kStyleDisabled;
  TemplateBuilder b(kCameraSettingsDialog, "Настройки", 489, 298);
  b.label("Ссылка на видеопоток, например: rtsp://192.168.1.64:554/Streaming/Channels/101",
          {7, 6, 475, 9});
  b.add(kCamSource, ControlKind::edit, "", {7, 17, 375, 12});
  b.add(kCamDiscover, ControlKind::button, "Найти ONVIF камеру", {387, 15, 95, 15});
  b.frame("Дополнительные настройки для rtsp потока ", {7, 35, 475, 28});
  b.add(kCamTcp, ControlKind::checkBox, "TCP протокол", {13, 47, 75, 11});
  b.add(kCamDecodeNvidia, ControlKind::checkBox, "Аппаратное декодирование на NVIDIA видеокарте",
        {92, 47, 230, 11});
  b.add(kCamDecodeDirectX, ControlKind::checkBox, "Декодирование DirectX 11 ", {326, 47, 150, 11});
  b.label("Название видеопотока, например: Камера на входе", {7, 69, 475, 9});
  b.add(kCamName, ControlKind::edit, "", {7, 80, 475, 12});

  // Left column: frame, reconnection, windows, stream-only mode.
  numberRow(b, "Ширина кадра (0 - auto)", kCamWidth, 7, 100, 170, 55);
  numberRow(b, "Высота кадра (0 - auto)", kCamHeight, 7, 115, 170, 55);
  b.label("Частота кадров (0 - по готовности)", {7, 132, 170, 9});
  // This box has no digits-only style because the rate may be a fraction such as 12.5.
  b.add(kCamFps, ControlKind::edit, "", {181, 130, 55, 12});
  b.add(kCamAspect, ControlKind::checkBox, "Сохранять соотношения сторон видео", {7, 147, 230, 11});
  b.add(kCamReconnect, ControlKind::checkBox, "Переподключаться при разрыве соединения",
        {7, 161, 230, 11});
  b.label("Секунд до переподключения (минимум 1)", {7, 177, 170, 9});
  b.add(kCamReconnectSeconds, ControlKind::edit, "", {181, 175, 55, 12}, kDigitsOff);
  b.label("Попыток переподключения (0 - бесконечно)", {7, 192, 170, 9});
  b.add(kCamAttempts, ControlKind::edit, "", {181, 190, 55, 12}, kDigitsOff);
  b.add(kCamHideVideo, ControlKind::checkBox, "Не показывать окно с видео", {7, 207, 230, 11});
  b.add(kCamShowConsole, ControlKind::checkBox,
        "Показывать отладочную консоль процесса видеопотока", {7, 221, 230, 11});
  // The box has no caption of its own. Its text is a separate control with its own id, which lets
  // the colour message paint it.
  b.add(kCamOnlyStream, ControlKind::checkBox, "", {7, 237, 12, 11});
  b.add(kCamOnlyStreamNote, ControlKind::text,
        "Только Трансляция (ВНИМАНИЕ! Установка этого флага приведет к тому, что распознавание "
        "не будет работать)",
        {21, 237, 216, 28});

  // Right column: recording.
  b.add(kCamWriteVideo, ControlKind::checkBox, "Записывать видео с видеопотока",
        {247, 100, 235, 11});
  b.frame("Настройки видеозаписи", {247, 114, 235, 100});
  // The bracket opened in this caption is closed in the caption of the person box, so the three
  // boxes read as one phrase.
  b.add(kCamWriteOnlyObjects, ControlKind::checkBox,
        "Записывать только при наличии номера или объектов (", {253, 127, 226, 11},
        ui::kStyleDisabled);
  b.add(kCamWriteTransport, ControlKind::checkBox, "Транспорт", {263, 141, 80, 11},
        ui::kStyleDisabled);
  b.add(kCamWritePerson, ControlKind::checkBox, "Человек )", {347, 141, 80, 11},
        ui::kStyleDisabled);
  b.label("Размер чанка в секундах", {253, 159, 160, 9});
  b.add(kCamChunk, ControlKind::edit, "", {417, 157, 58, 12}, kDigitsOff);
  b.label("Ширина кадра (0 - как на входе)", {253, 175, 160, 9});
  b.add(kCamWriteWidth, ControlKind::edit, "", {417, 173, 58, 12}, kDigitsOff);
  b.label("Высота кадра (0 - как на входе)", {253, 191, 160, 9});
  b.add(kCamWriteHeight, ControlKind::edit, "", {417, 189, 58, 12}, kDigitsOff);

  b.add(ui::kIdOk, ControlKind::defaultButton, "Готово", {346, 276, 65, 15});
  b.add(ui::kIdCancel, ControlKind::button, "Отмена", {417, 276, 65, 15});
  return b.build();
}

// The check boxes and the switches they edit.
const std::pair<int, bool CameraCommon::*> kSwitches[] = {
    {kCamTcp, &CameraCommon::tcp},
    {kCamDecodeNvidia, &CameraCommon::decodeNvidia},
    {kCamDecodeDirectX, &CameraCommon::decodeDirectX},
    {kCamReconnect, &CameraCommon::reconnect},
    {kCamAspect, &CameraCommon::aspect},
    {kCamHideVideo, &CameraCommon::unShowVideo},
    {kCamShowConsole, &CameraCommon::showConsole},
    {kCamOnlyStream, &CameraCommon::onlyVideoStream},
    {kCamWriteVideo, &CameraCommon::writeVideo},
    {kCamWriteOnlyObjects, &CameraCommon::writeOnlyNumObj},
    {kCamWriteTransport, &CameraCommon::writeTransport},
    {kCamWritePerson, &CameraCommon::writePerson},
};

// The recording group follows "record video" and, inside it, "only with plates or objects".
void enableRecording(ui::Dialog& dialog) {
  // Works from the check boxes rather than from a record, so they must already be set when this is
  // called.
  const bool write = dialog.isChecked(kCamWriteVideo);
  for (const int id : {kCamWriteOnlyObjects, kCamChunk, kCamWriteWidth, kCamWriteHeight}) {
    dialog.enable(id, write);
  }
  // Both levels must be on: with recording off, the transport and person boxes are disabled even
  // if "only with plates or objects" is ticked. The ticks themselves stay.
  const bool objects = write && dialog.isChecked(kCamWriteOnlyObjects);
  dialog.enable(kCamWriteTransport, objects);
  dialog.enable(kCamWritePerson, objects);
}

// The validation table: each row's check and message. When several rows fail, the message of
// the last failing row is shown.
struct Rule {
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*fails)(const CameraCommon& c);
  int message;
};

// Both bounds are allowed values. The 64-bit parameters hold signed and unsigned 32-bit fields
// alike without loss.
bool outside(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value < low || value > high;
}
// The unsigned fields hold what was read as signed (-1 when unreadable).
std::int32_t asRead(std::uint32_t field) { return static_cast<std::int32_t>(field); }

// The order of the rows decides which message wins: a two-byte source together with a chunk of 0
// shows the chunk message, as that row comes later. The rows do not look at the switches, so a bad
// chunk blocks OK even while recording is off. The frame rate test is written as a negated range
// so that a NaN, which fails every comparison, is refused as well.
const Rule kRules[] = {
    {[](const CameraCommon& c) { return c.videoPath.size() < 3; }, kUiSourceTooShort},
    {[](const CameraCommon& c) { return !(c.fps >= 0.0f && c.fps <= 1000.0f); }, kUiFpsRange},
    {[](const CameraCommon& c) { return outside(asRead(c.secondsToReconnect), 1, 1000); },
     kUiReconnectSecondsRange},
    {[](const CameraCommon& c) { return outside(asRead(c.width), 0, 20000); }, kUiWidthRange},
    {[](const CameraCommon& c) { return outside(asRead(c.height), 0, 20000); }, kUiHeightRange},
    {[](const CameraCommon& c) { return outside(asRead(c.attempts), 0, 1000); }, kUiAttemptsRange},
    {[](const CameraCommon& c) { return outside(c.videoChunk, 1, 500); }, kUiChunkRange},
    {[](const CameraCommon& c) { return outside(asRead(c.widthWrite), 0, 20000); },
     kUiWriteWidthRange},
    {[](const CameraCommon& c) { return outside(asRead(c.heightWrite), 0, 20000); },
     kUiWriteHeightRange},
};

// Reads into a separate record, so a failed check leaves the caller's record untouched and the
// dialog open for correction.
void accept(ui::Ui& ui, ui::Dialog& dialog, CameraCommon& working) {
  CameraCommon read = readCameraDialog(dialog);
  // Stays -1 when no rule fails, as the message numbers are not negative.
  int message = -1;
  for (const auto& rule : kRules) {
    if (rule.fails(read)) message = rule.message;
  }
  if (message >= 0) {
    showDialogError(ui, dialog, message);
    return;
  }
  // Every field the dialog does not show keeps its value: the id, the run switch, the window
  // geometry, and display and the overlay switch (the recognition dialog edits the latter).
  read.ID = working.ID;
  read.autoRun = working.autoRun;
  read.xWindow = working.xWindow;
  read.yWindow = working.yWindow;
  read.widthWindow = working.widthWindow;
  read.heightWindow = working.heightWindow;
  read.display = working.display;
  read.drawOptionsButtons = working.drawOptionsButtons;
  // An accepted camera no longer counts as new, so the dialog shows the "edit" title the next time
  // this record is opened.
  read.newCamera = false;
  // The only write to the caller's record; it comes after the checks and after the hidden fields
  // are carried over.
  working = read;
  dialog.end(ui::kIdOk);
}

// Goes through tool check, scan, parsing and probe in that order, and each stage that yields
// nothing ends the search. Any of the three functions may be unset: without a check the tool
// counts as present, without a scan there is no output to parse, and without a probe the result is
// Cancel.
void discover(ui::Ui& ui, ui::Dialog& dialog, const CameraDiscovery& discovery) {
  // A tool that is not there finds nothing: the operator is told which and where instead.
  if (const std::string missing = discovery.missing ? discovery.missing() : std::string();
      !missing.empty()) {
    showDialogErrorText(ui, dialog, missing);
    return;
  }
  const std::string output = discovery.scan ? discovery.scan(ui) : std::string();
  // Output that cannot be parsed also gives an empty list, so the operator sees the same "no
  // cameras" message and the details go to the log.
  const std::vector<ProbeTarget> cameras = parseCameras(output);
  if (cameras.empty()) {
    showDialogError(ui, dialog, kUiNoCamerasFound);
    return;
  }
  std::string address;
  const int result = discovery.probe ? discovery.probe(ui, cameras, address) : ui::kIdCancel;
  // Leaving the probe with anything but OK is a choice of the operator and brings no message.
  if (result != ui::kIdOk) return;
  // A probe can end with OK and still have no address; it then leaves the text empty or set to the
  // word "error".
  if (address.empty() || address == "error") {
    showDialogError(ui, dialog, kUiNoRtspAddress);
    return;
  }
  dialog.setText(kCamSource, address);
}

}  // namespace

const ui::DialogTemplate& cameraSettingsTemplate() {
  static const ui::DialogTemplate t = buildTemplate();
  return t;
}

// The functions capture the tool and the credentials by value, so the result can be kept after the
// arguments are gone.
CameraDiscovery discoveryDialogs(ProbeTool tool, CameraCredentials defaults) {
  CameraDiscovery discovery;
  discovery.scan = [tool](ui::Ui& ui) { return runScanDialog(ui, tool); };
  discovery.probe = [tool, defaults](ui::Ui& ui, const std::vector<ProbeTarget>& cameras,
                                     std::string& address) {
    return runProbeDialog(ui, tool, cameras, defaults, address);
  };
  discovery.missing = [tool] {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined gives false
    // and is reported as missing.
    if (std::filesystem::is_regular_file(tool.program, error)) return std::string();
    // File name and folder are converted to cp1251 to match the table texts they are joined with.
    // A program "tool" in "/opt/probe" appears as "tool (/opt/probe)" between the two texts.
    return uiText(kUiProbeToolMissing) + utf8ToCp1251(tool.program.filename().string()) + " (" +
           utf8ToCp1251(tool.program.parent_path().string()) + ")" + uiText(kUiProbeToolMissingEnd);
  };
  return discovery;
}

// Expects an object whose "cameras" member is an array of objects with string members "ip" and
// "name"; further members are ignored. Exceptions of the JSON library are caught and logged here,
// so the caller only has to deal with a shorter or empty list.
std::vector<ProbeTarget> parseCameras(const std::string& text, std::ostream& log) {
  // Declared outside the try block, so cameras read before a bad element are kept: with three
  // elements and no "ip" in the second, only the first is returned.
  std::vector<ProbeTarget> cameras;
  const auto typeError = [&log] { log << "[QOKS] parseCameras parse error type " << std::endl; };
  try {
    const nlohmann::json root = nlohmann::json::parse(text);
    if (!root.is_object()) {
      typeError();
      return cameras;
    }
    const auto list = root.find("cameras");
    // An object without the list simply means no cameras and is not logged as an error.
    if (list == root.end()) return cameras;
    if (!list->is_array()) {
      typeError();
      return cameras;
    }
    for (const auto& element : *list) {
      ProbeTarget camera;
      // A missing member and one that is not a string both throw, and the general handler below
      // logs them as a type error.
      camera.ip = element.at("ip").get<std::string>();
      camera.name = element.at("name").get<std::string>();
      cameras.push_back(std::move(camera));
    }
  } catch (const nlohmann::json::parse_error& e) {
    // This handler has to stand before the general one, since parse_error derives from the
    // library's base exception.
    log << "[QOKS] parseCamera sparse error at byte " << e.byte << std::endl;
  } catch (const nlohmann::json::exception&) {
    typeError();
  }
  return cameras;
}

void fillCameraDialog(ui::Dialog& dialog, const CameraCommon& c) {
  dialog.setTitle(uiTextUtf8(c.newCamera ? kUiAddCameraTitle : kUiEditCameraTitle));
  showDialogText(dialog, kCamName, c.videoName);
  showDialogText(dialog, kCamSource, c.videoPath);
  // The unsigned fields show as unsigned numbers (a stored -1 as 4294967295).
  dialog.setText(kCamWidth, std::to_string(c.width));
  dialog.setText(kCamHeight, std::to_string(c.height));
  dialog.setText(kCamReconnectSeconds, std::to_string(c.secondsToReconnect));
  dialog.setText(kCamAttempts, std::to_string(c.attempts));
  dialog.setText(kCamChunk, std::to_string(c.videoChunk));
  dialog.setText(kCamWriteWidth, std::to_string(c.widthWrite));
  dialog.setText(kCamWriteHeight, std::to_string(c.heightWrite));
  dialog.setText(kCamFps, floatToText(c.fps));
  // The boxes must be set before enableRecording runs at the end, as it takes their state from the
  // dialog.
  for (const auto& [id, field] : kSwitches) dialog.check(id, c.*field);
  // The same dependency the click on kCamReconnect keeps up later; the click handler does not run
  // for this first state.
  dialog.enable(kCamReconnectSeconds, c.reconnect);
  dialog.enable(kCamAttempts, c.reconnect);
  enableRecording(dialog);
}

// Reads the controls without judging them. Unreadable numbers become -1, below the lower bound of
// each numeric rule, so accept refuses them.
CameraCommon readCameraDialog(const ui::Dialog& dialog) {
  // Fields without a control hold these defaults in the result, so a caller has to restore them
  // from the old record, as accept does.
  CameraCommon c;  // the new-camera defaults
  // Spaces around the source are removed before its length is checked; the name is kept as typed.
  c.videoPath = trimText(readDialogText(dialog, kCamSource, kCameraTextChars));
  c.videoName = readDialogText(dialog, kCamName, kCameraTextChars);
  // Unreadable numbers are -1, which the unsigned fields hold as 4294967295.
  auto number = [&dialog](int id) { return readDialogInt(dialog, id, -1, kCameraTextChars); };
  c.width = static_cast<std::uint32_t>(number(kCamWidth));
  c.height = static_cast<std::uint32_t>(number(kCamHeight));
  c.secondsToReconnect = static_cast<std::uint32_t>(number(kCamReconnectSeconds));
  c.attempts = static_cast<std::uint32_t>(number(kCamAttempts));
  c.videoChunk = number(kCamChunk);
  c.widthWrite = static_cast<std::uint32_t>(number(kCamWriteWidth));
  c.heightWrite = static_cast<std::uint32_t>(number(kCamWriteHeight));
  c.fps = static_cast<float>(readDialogDouble(dialog, kCamFps, -1.0, kCameraTextChars));
  // Disabled boxes are read too, so a ticked sub-option survives while its parent switch is off.
  for (const auto& [id, field] : kSwitches) c.*field = dialog.isChecked(id);
  return c;
}

// Init, colour and command messages are handled, and other kinds are answered with 0. OK goes
// through accept, which may keep the dialog open, while Cancel ends it at once.
std::int64_t cameraSettingsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   CameraCommon& working, const CameraDiscovery& discovery) {
  switch (message.kind) {
    case ui::DialogMessage::init:
      fillCameraDialog(dialog, working);
      return 1;
    case ui::DialogMessage::colour:
      // The stream-only warning stands in blue.
      return message.w == kCamOnlyStreamNote ? ui::colourAnswer(0, 0, 255) : 0;
    case ui::DialogMessage::command:
      break;
    default:
      return 0;
  }
  // Only clicks matter; other notifications from the controls are left unhandled.
  if (message.l != ui::kNotifyClicked) return 0;
  switch (static_cast<int>(message.w)) {
    case kCamReconnect: {
      const bool on = dialog.isChecked(kCamReconnect);
      dialog.enable(kCamReconnectSeconds, on);
      dialog.enable(kCamAttempts, on);
      break;
    }
    // At most one hardware decoder: each click clears the other box.
    case kCamDecodeNvidia:
      dialog.check(kCamDecodeDirectX, false);
      break;
    case kCamDecodeDirectX:
      dialog.check(kCamDecodeNvidia, false);
      break;
    case kCamWriteVideo:
    case kCamWriteOnlyObjects:
      // Both boxes lead here because the state of the group depends on the two together.
      enableRecording(dialog);
      break;
    case kCamDiscover:
      discover(ui, dialog, discovery);
      break;
    case ui::kIdOk:
      accept(ui, dialog, working);
      break;
    case ui::kIdCancel:
      dialog.end(ui::kIdCancel);
      break;
    default:
      break;
  }
  return 1;
}

int runCameraSettingsDialog(ui::Ui& ui, CameraCommon& workingCameraCommon,
                            const CameraDiscovery& discovery) {
  // The handler holds the record and the discovery functions by reference, so both have to outlive
  // the dialog call.
  return ui.dialogBox(
      cameraSettingsTemplate(), [&](ui::Dialog& dialog, const ui::Message& message) {
        return cameraSettingsDlgProc(ui, dialog, message, workingCameraCommon, discovery);
      });
}

}  // namespace qoks::manager
