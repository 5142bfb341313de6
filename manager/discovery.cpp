/*
 * Finds cameras on the local network and gets a camera's RTSP address by running an external probe
 * program with -scan or -rtsp. Both dialogs run the tool on a worker thread and share an Attempt
 * with it, which carries the cancel flag and the result. The worker reaches the dialog only by its
 * handle through `ui`, and the dialog functions join it before they read the result. A scan hands
 * back the tool's raw output; a probe parses it as JSON and puts the login and password into the
 * address found.
 */
#include "manager/discovery.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/platform/process_output.h"
#include "common/text.h"
#include "manager/programs.h"
#include "manager/templates.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

namespace {

using ui::ControlKind;

// The cameras' factory login and password, offered when no setting gives others.
constexpr char kFactoryCredential[] = "kelvo";

ui::DialogTemplate buildScanTemplate() {
  return {kScanDialog,
          "Сканирование камер в локальной сети",
          201,
          53,
          {{kDiscoveryProgress, ControlKind::progress, "", {7, 7, 187, 14}},
           {ui::kIdCancel, ControlKind::button, "Отмена", {75, 30, 50, 14}}}};
}

ui::DialogTemplate buildProbeTemplate() {
  return {kProbeDialog,
          "Получение rtsp ссылки камеры",
          301,
          167,
          {{kProbeList, ControlKind::listBox, "", {7, 7, 150, 132}, ui::kStyleNotify},
           {kLabelIdBase + kProbeDialog,
            ControlKind::text,
            "Введите логин и пароль от камеры (по умолчанию kelvo kelvo):",
            {165, 7, 129, 28},
            ui::kStyleMultiLine},
           {kProbeLoginLabel, ControlKind::text, "Логин:", {165, 42, 36, 10}},
           {kProbeLogin, ControlKind::edit, "", {203, 40, 91, 12}},
           {kProbePasswordLabel, ControlKind::text, "Пароль:", {165, 60, 36, 10}},
           {kProbePassword, ControlKind::edit, "", {203, 58, 91, 12}, ui::kStylePassword},
           {ui::kIdOk, ControlKind::defaultButton, "OK", {190, 120, 50, 14}},
           {ui::kIdCancel, ControlKind::button, "Отмена", {244, 120, 50, 14}},
           {kDiscoveryProgress, ControlKind::progress, "", {7, 146, 287, 12}}}};
}

// A setting's value: the environment variable, else the first line of the file in the
// configuration folder, else the default.
std::string readSetting(const char* variable, const std::filesystem::path& file,
                        const char* fallback) {
  // A variable that is set but empty still wins, and its value is returned untrimmed. A file whose
  // first line is blank likewise gives an empty text; only a missing, unreadable or empty file
  // leads to the default.
  if (const char* value = std::getenv(variable); value != nullptr) return value;
  std::ifstream in(file);
  std::string line;
  if (in && std::getline(in, line)) return trimText(line);
  return fallback;
}

// The state of one scan or probe attempt, shared by the dialog and its worker. The worker
// writes the result before it asks the dialog to end; the dialog's caller reads it after the
// worker has been joined.
struct Attempt {
  // Atomic because the GUI thread sets it while the worker and the running tool read it.
  std::atomic<bool> cancelled{false};
  std::string result;
};

// Sends user message `code` to the dialog `handle` on the GUI thread, when it is still open.
void postToDialog(ui::Ui& ui, std::uint64_t handle, int code) {
  // Captures the handle, not a pointer: the dialog may close between the posting and the run, and
  // looking it up inside the posted function turns that case into a no-op.
  ui.post([&ui, handle, code] {
    if (ui::Dialog* dialog = ui.findDialog(handle)) {
      dialog->send({ui::DialogMessage::user, code, 0, 0});
    }
  });
}

// Ends an attempt whose dialog has closed: its tool is ended and its worker joined.
void finish(const std::shared_ptr<Attempt>& attempt, std::thread& worker) {
  // The flag goes first, or the join could wait for the tool's whole timeout. The join itself is
  // required, since destroying a joinable std::thread terminates the program. No attempt exists if
  // the operator never started one.
  if (attempt) attempt->cancelled = true;
  if (worker.joinable()) worker.join();
}

}  // namespace

const ui::DialogTemplate& scanTemplate() {
  static const ui::DialogTemplate t = buildScanTemplate();
  return t;
}

const ui::DialogTemplate& probeTemplate() {
  static const ui::DialogTemplate t = buildProbeTemplate();
  return t;
}

// Sets only the paths; the timeout and the output limit keep the defaults of ProbeTool.
ProbeTool probeToolIn(const std::filesystem::path& programFolder) {
  ProbeTool tool;
  tool.program = programFolder / programFileName(Program::probe);
  tool.workingDir = programFolder;
  return tool;
}

// Has three outcomes: no value when the tool could not be run, an empty text when it ran but did
// not finish normally, and otherwise its output. The callers depend on the difference: no value
// closes the dialog as cancelled, while an empty text is an empty scan or a probe that may be
// retried.
std::optional<std::string> runProbeTool(const ProbeTool& tool, const std::vector<std::string>& args,
                                        const std::atomic<bool>* cancel) {
  const auto run = platform::runForOutput(tool.program, args, tool.workingDir,
                                          {tool.timeoutMs, tool.maxOutputBytes, cancel});
  if (!run.ok()) return std::nullopt;
  if (run->end != platform::ProgramOutput::End::finished) return std::string();
  return run->output;
}

// The two settings are looked up separately, so the login may come from the environment and the
// password from a file.
CameraCredentials loadCameraCredentials(const std::filesystem::path& configFolder) {
  return {
      readSetting("QOKS_CAMERA_LOGIN", configFolder / "camera.login", kFactoryCredential),
      readSetting("QOKS_CAMERA_PASSWORD", configFolder / "camera.password", kFactoryCredential)};
}

// Returns the tool's output, or an empty text when the operator cancels or the tool cannot be run;
// the caller cannot tell these from a scan without output.
std::string runScanDialog(ui::Ui& ui, const ProbeTool& tool) {
  const auto attempt = std::make_shared<Attempt>();
  std::thread worker;
  const int result =
      ui.dialogBox(scanTemplate(), [&](ui::Dialog& dialog, const ui::Message& message) {
        if (message.kind == ui::DialogMessage::init) {
          dialog.enable(kDiscoveryProgress, true);
          // The tool and the shared Attempt are captured by value and the dialog by handle, so the
          // worker does not depend on the dialog object. The reference to `ui` holds because the
          // worker is joined before this function returns.
          worker = std::thread([&ui, tool, attempt, handle = dialog.handle()] {
            const auto output = runProbeTool(tool, {"-scan"}, &attempt->cancelled);
            if (attempt->cancelled) return;  // the dialog has ended without it
            if (output) attempt->result = *output;
            ui.endDialogLater(handle, output ? ui::kIdOk : ui::kIdCancel);
          });
          return std::int64_t{1};
        }
        if (message.kind == ui::DialogMessage::command && message.w == ui::kIdCancel) {
          // Set before the dialog ends, so that the worker stops its tool and does not ask to end
          // a dialog that is already closing.
          attempt->cancelled = true;
          dialog.end(ui::kIdCancel);
          return std::int64_t{1};
        }
        return std::int64_t{0};
      });
  finish(attempt, worker);
  return result == ui::kIdOk ? attempt->result : std::string();
}

// Returns the dialog's result and writes `address` only on OK. A failed probe leaves the dialog
// open, so one run can go through several attempts.
int runProbeDialog(ui::Ui& ui, const ProbeTool& tool, const std::vector<ProbeTarget>& cameras,
                   const CameraCredentials& defaults, std::string& address) {
  std::shared_ptr<Attempt> attempt;  // the latest attempt
  std::thread worker;
  const auto startProbe = [&](ui::Dialog& dialog) {
    dialog.enable(kDiscoveryProgress, true);
    // Keeps a second attempt from starting while the worker runs. Both buttons come back when the
    // failure message is handled.
    dialog.enable(ui::kIdOk, false);
    dialog.enable(ui::kIdCancel, false);
    // What the worker needs is read here, on the GUI thread.
    const int selected = dialog.selection(kProbeList);
    const auto& lines = dialog.items(kProbeList);
    if (selected < 0 || selected >= static_cast<int>(lines.size())) {
      dialog.end(ui::kIdCancel);
      return;
    }
    const std::string& line = lines[static_cast<std::size_t>(selected)];
    const auto blank = line.find(' ');
    if (blank == std::string::npos) {
      dialog.end(ui::kIdCancel);
      return;
    }
    // The order matters beyond the command line: the worker reuses elements 2 and 3 as login and
    // password for the address.
    std::vector<std::string> args = {"-rtsp", line.substr(0, blank),
                                     dialog.text(kProbeLogin, kCredentialMaxChars),
                                     dialog.text(kProbePassword, kCredentialMaxChars)};
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (worker.joinable()) worker.join();  // the last attempt has ended: it re-enabled OK
    attempt = std::make_shared<Attempt>();
    worker = std::thread([&ui, tool, attempt, handle = dialog.handle(), args = std::move(args)] {
      const auto output = runProbeTool(tool, args, &attempt->cancelled);
      if (attempt->cancelled) return;  // the dialog has ended without it
      if (!output) {
        ui.endDialogLater(handle, ui::kIdCancel);
        return;
      }
      const std::string found = output->empty() ? std::string() : parseRTSP(*output);
      // "error" is getRtspValue's answer when the key is missing; an empty text means no output or
      // output that could not be parsed.
      if (found.empty() || found == "error") {
        // Sent first because the failure handler opens a message box before it stops the bar,
        // which would otherwise keep running until the box is closed.
        postToDialog(ui, handle, kProbeStopBarMessage);
        postToDialog(ui, handle, kProbeFailedMessage);
        return;
      }
      attempt->result = insertRtspCredentials(found, args[2], args[3]);
      ui.endDialogLater(handle, ui::kIdOk);
    });
  };
  const int result =
      ui.dialogBox(probeTemplate(), [&](ui::Dialog& dialog, const ui::Message& message) {
        switch (message.kind) {
          case ui::DialogMessage::init:
            for (const auto& camera : cameras)
              dialog.addItem(kProbeList, camera.ip + " " + camera.name);
            // Preselects a camera so that OK works at once; with an empty list, OK ends the dialog
            // as cancelled.
            if (!cameras.empty()) dialog.select(kProbeList, 0);
            dialog.setText(kProbeLogin, defaults.login);
            dialog.setText(kProbePassword, defaults.password);
            dialog.enable(kDiscoveryProgress, false);
            return std::int64_t{1};
          case ui::DialogMessage::command:
            if (message.w == ui::kIdOk) {
              startProbe(dialog);
              return std::int64_t{1};
            }
            if (message.w == ui::kIdCancel) {
              if (attempt) attempt->cancelled = true;
              dialog.end(ui::kIdCancel);
              return std::int64_t{1};
            }
            return std::int64_t{0};
          case ui::DialogMessage::user:
            if (message.code == kProbeFailedMessage) {
              ui.messageBox(&dialog, uiTextUtf8(kUiRtspProbeFailed), uiTextUtf8(kUiCaptionMessage),
                            ui::MessageBoxStyle::errorOk);
              // Reached once the message box is closed. The worker posts this message as its last
              // step, so a new attempt's join has next to nothing to wait for.
              dialog.enable(ui::kIdOk, true);
              dialog.enable(ui::kIdCancel, true);
              dialog.enable(kDiscoveryProgress, false);
              return std::int64_t{1};
            }
            if (message.code == kProbeStopBarMessage) {
              dialog.enable(kDiscoveryProgress, false);
              return std::int64_t{1};
            }
            return std::int64_t{0};
          default:
            return std::int64_t{0};
        }
      });
  finish(attempt, worker);
  if (result == ui::kIdOk && attempt) address = attempt->result;
  return result;
}

// Throws when the root is not an object or the value is not a string; parseRTSP catches both. A
// missing key is not an exception but the text "error".
std::string getRtspValue(const nlohmann::json& json) {
  const auto& object = json.get_ref<const nlohmann::json::object_t&>();
  const auto it = object.find("rtsp");
  if (it == object.end()) return "error";
  return it->second.get<std::string>();
}

// Turns JSON exceptions into a log line and an empty result. parse_error derives from exception,
// so its handler must come first or the byte position would be lost.
std::string parseRTSP(const std::string& text, std::ostream& log) {
  try {
    return getRtspValue(nlohmann::json::parse(text));
  } catch (const nlohmann::json::parse_error& error) {
    log << "[QOKS] parseRTSP parse error at byte " << error.byte << std::endl;
  } catch (const nlohmann::json::exception&) {
    log << "[QOKS] parseRTSP parse error type " << std::endl;
  }
  return {};
}

std::string insertRtspCredentials(const std::string& address, const std::string& login,
                                  const std::string& password) {
  constexpr std::string_view kScheme = "rtsp://";
  // An address with another scheme, or with this one in capitals, is returned unchanged and
  // without credentials.
  if (!address.starts_with(kScheme)) return address;
  std::string rest = address.substr(kScheme.size());
  // Without a path, query or fragment, find_first_of gives npos and the minimum makes the whole
  // rest the authority.
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  // Searching backwards from the end of the authority finds the last '@' in it and skips any in
  // the path or query. For `u:p@cam/live` the authority ends at 7 and the '@' is at 3, so
  // `cam/live` remains and the old credentials are gone.
  const std::size_t at = rest.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::string::npos && at < authorityEnd) rest.erase(0, at + 1);
  // Encoding keeps a ':', '@' or '/' inside the login or password from being read as a delimiter
  // of the address.
  return std::string(kScheme) + percentEncode(login) + ":" + percentEncode(password) + "@" + rest;
}

}  // namespace qoks::manager
