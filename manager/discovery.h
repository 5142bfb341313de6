#pragma once
// Camera discovery behind "Найти ONVIF камеру": the LAN scan (dialog 190) and the RTSP address
// probe (dialog 191). Both jobs are done by the helper tool `camprobe` beside the manager:
//
//   camprobe -scan                                  {"cameras":[{"ip":..,"name":..}, ...]}
//   camprobe -rtsp <address> <login> <password>     {"rtsp":"rtsp://..."}
//
// The tool runs with an argument vector (no shell: blanks or quotes in a login or password
// stay inside their argument), without a console, in the program folder; its standard output
// and error are read while it runs, and at the time limit it is ended and reaped. Each scan
// and each probe attempt has its own worker and its own state: a worker that finishes late
// never writes into a later attempt or into a dialog that has closed, and a closed dialog's
// tool is ended at once. Texts here are UTF-8 (the GUI layer's).
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manager/ui/ui.h"

namespace qoks::manager {

enum DiscoveryId : int {
  kScanDialog = 190,
  kProbeDialog = 191,
  kDiscoveryProgress = 1001,  // marquee bar of both dialogs; it runs while enabled
  kProbeList = 1003,
  kProbeLoginLabel = 1004,
  kProbePasswordLabel = 1005,
  kProbeLogin = 1006,
  kProbePassword = 1007,
};

// What the probe's worker posts to dialog 191 (user messages): the probe failed; stop the bar.
inline constexpr int kProbeFailedMessage = 1025;
inline constexpr int kProbeStopBarMessage = 1026;

// The tool must end within this time (its contract with the manager).
inline constexpr int kProbeToolTimeoutMs = 20000;
// More output than this is no answer of the tool's (a scan lists a few dozen bytes a camera).
inline constexpr std::size_t kProbeToolMaxOutputBytes = 4u << 20;
// Login and password are read up to this many characters each.
inline constexpr std::size_t kCredentialMaxChars = 254;

const ui::DialogTemplate& scanTemplate();
const ui::DialogTemplate& probeTemplate();

// Where the tool is and how long it may take; tests shorten the limit.
struct ProbeTool {
  std::filesystem::path program;
  std::filesystem::path workingDir;
  int timeoutMs = kProbeToolTimeoutMs;
  std::size_t maxOutputBytes = kProbeToolMaxOutputBytes;
};

// `camprobe` in the program folder, run there.
ProbeTool probeToolIn(const std::filesystem::path& programFolder);

// Runs the tool with `args`. Nothing when it could not be started; an empty text when it
// outlived its limit, wrote more than allowed or was cancelled; else everything it wrote.
std::optional<std::string> runProbeTool(const ProbeTool& tool, const std::vector<std::string>& args,
                                        const std::atomic<bool>* cancel = nullptr);

// The login and password dialog 191 offers first. A setting with the cameras' factory value
// "kelvo" as default: the environment variables QOKS_CAMERA_LOGIN and QOKS_CAMERA_PASSWORD
// when set, else the first line of the files "camera.login" and "camera.password" in the
// configuration folder when present, else "kelvo".
struct CameraCredentials {
  std::string login;
  std::string password;
};
CameraCredentials loadCameraCredentials(const std::filesystem::path& configFolder);

// A camera the scan found.
struct ProbeTarget {
  std::string ip;
  std::string name;
  bool operator==(const ProbeTarget&) const = default;
};

// Dialog 190: runs "camprobe -scan" and returns its output; empty when the dialog was
// cancelled, the tool could not be started or gave nothing in time.
std::string runScanDialog(ui::Ui& ui, const ProbeTool& tool);

// Dialog 191: lists `cameras` (ip, blank, name), asks for login and password and probes the
// chosen camera's RTSP address. kIdOk with `address` set to the address carrying the
// credentials; kIdCancel (address untouched) when cancelled or nothing could be probed. A
// failed probe shows its message and keeps the dialog open for another attempt.
int runProbeDialog(ui::Ui& ui, const ProbeTool& tool, const std::vector<ProbeTarget>& cameras,
                   const CameraCredentials& defaults, std::string& address);

// The "rtsp" value of the tool's answer; "error" when the object has none; empty when the
// text is not JSON ("[QOKS] parseRTSP parse error at byte <n>" to `log`) or the value is not
// a text in an object ("[QOKS] parseRTSP parse error type ").
std::string parseRTSP(const std::string& text, std::ostream& log = std::cerr);
// The key look-up of parseRTSP; throws nlohmann::json::type_error for a value not a text.
std::string getRtspValue(const nlohmann::json& json);

// An "rtsp://" address with `login` and `password` as its user info, each percent-encoded
// (every byte but letters, digits and "-._~"); user info already in the address (before an
// "@" inside the authority, which ends at the first "/", "?" or "#") is replaced. Any other
// address is returned unchanged.
std::string insertRtspCredentials(const std::string& address, const std::string& login,
                                  const std::string& password);

}  // namespace qoks::manager
