#pragma once
// Dialog 120, a camera's video settings: source link (with camera discovery), name, frame size
// and rate, reconnection, the camera program's windows, stream-only mode, recording and RTSP
// decoding. It edits the camera editor's working CameraCommon; the same dialog adds a new
// camera (newCamera set) and edits an existing one.
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/config/camera_config.h"
#include "manager/discovery.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum CameraSettingsId : int {
  kCameraSettingsDialog = 120,
  kCamSource = 1042,
  kCamDiscover = 1036,
  kCamTcp = 1078,
  kCamDecodeNvidia = 1055,
  kCamDecodeDirectX = 1056,
  kCamName = 1043,
  kCamWidth = 1044,
  kCamHeight = 1045,
  kCamFps = 1046,
  kCamReconnect = 1047,
  kCamAspect = 1060,
  kCamReconnectSeconds = 1049,
  kCamAttempts = 1050,
  kCamHideVideo = 1051,
  kCamShowConsole = 1052,
  kCamOnlyStream = 1061,
  kCamOnlyStreamNote = 1087,
  kCamWriteVideo = 1063,
  kCamWriteOnlyObjects = 1064,
  kCamWriteTransport = 1065,
  kCamWritePerson = 1066,
  kCamChunk = 1048,
  kCamWriteWidth = 1053,
  kCamWriteHeight = 1054,
};

const ui::DialogTemplate& cameraSettingsTemplate();

// The camera discovery dialogs behind "Найти ONVIF камеру". Unset functions behave as a
// cancelled dialog.
struct CameraDiscovery {
  // Dialog 190: runs the LAN scan; the scan tool's output, empty when cancelled or failed.
  std::function<std::string(ui::Ui&)> scan;
  // Dialog 191: asks one of `cameras` for its RTSP address. Returns the dialog's result; on
  // OK `address` holds the address found ("error" or empty when there is none).
  std::function<int(ui::Ui&, const std::vector<ProbeTarget>& cameras, std::string& address)> probe;
  // What keeps the discovery from running (code page 1251): the tool's name and where it is
  // looked for, when it is not there; empty when it can run.
  std::function<std::string()> missing;
};

// Discovery through the camera discovery tool `tool`, dialog 191 offering `defaults` first.
CameraDiscovery discoveryDialogs(ProbeTool tool, CameraCredentials defaults);

// The LAN scan's output {"cameras":[{"ip":..., "name":...}, ...]} as the cameras in array
// order (texts as the tool wrote them, UTF-8). A syntax error writes "[QOKS] parseCamera sparse
// error at byte <n>", any other failure "[QOKS] parseCameras parse error type " to `log`; the pairs
// read before a failure are returned. Never throws.
std::vector<ProbeTarget> parseCameras(const std::string& text, std::ostream& log = std::cerr);

void fillCameraDialog(ui::Dialog& dialog, const CameraCommon& workingCameraCommon);
CameraCommon readCameraDialog(const ui::Dialog& dialog);
std::int64_t cameraSettingsDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                   CameraCommon& workingCameraCommon,
                                   const CameraDiscovery& discovery);

// Runs dialog 120 on `workingCameraCommon`: 1 after a valid accept (the record replaced, see
// the procedure), 2 after cancel (the record unchanged).
int runCameraSettingsDialog(ui::Ui& ui, CameraCommon& workingCameraCommon,
                            const CameraDiscovery& discovery = {});

}  // namespace qoks::manager
