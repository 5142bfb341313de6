#pragma once
// One camera's document "qz_stream<N>.json" as three records: CameraCommon, CameraRecognition
// and CameraControl (with its four signal rules).
#include <array>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace qoks {

// The outgoing HTTP request of a signal rule; also one receiver template.
struct SignalRequest {
  int32_t typeRequest = 0;  // 0 GET, 1 POST, 2 PUT
  std::string URL;
  std::string body;
  int32_t bodyEncoding = 0;  // 0 code page 1251, 1 UTF-8
  std::string name = "Custom";
  bool image = false;
  bool smallImage = false;
  bool plateImage = false;
  bool carImage = false;

  bool operator==(const SignalRequest&) const = default;
};

// One of a camera's four signal rules.
struct ControlSignal {
  int32_t numSignal = 0;
  bool on = false;
  std::string name;
  bool typeOpen = true;
  bool typeSendAll = true;
  std::string nameWhiteList = "Empty";
  SignalRequest signal;
  int32_t timeOutClose = 10000;  // ms
  bool notSendClose = false;
  int32_t timeOutSend = 500;  // ms

  bool operator==(const ControlSignal&) const = default;
};

// Source, window, recording and decoding settings of a camera. Texts are code page 1251.
struct CameraCommon {
  bool newCamera = false;  // in memory only
  std::string videoPath;
  std::string videoName;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t xWindow = 100;
  int32_t yWindow = 100;
  uint32_t widthWindow = 800;
  uint32_t heightWindow = 600;
  float fps = 5.0f;
  bool reconnect = false;
  uint32_t secondsToReconnect = 1;
  uint32_t attempts = 0;
  bool unShowVideo = false;
  bool showConsole = false;
  uint32_t ID = 0;  // camera id
  bool autoRun = false;
  bool aspect = false;
  bool drawOptionsButtons = false;
  bool onlyVideoStream = false;
  bool writeVideo = false;
  bool writeOnlyNumObj = false;
  bool writeTransport = false;
  bool writePerson = false;
  int32_t videoChunk = 0;
  uint32_t widthWrite = 0;
  uint32_t heightWrite = 0;
  int32_t display = 0;
  bool tcp = false;
  bool decodeNvidia = false;
  bool decodeDirectX = false;

  bool operator==(const CameraCommon&) const = default;
};

// Recognition, tracking, zone and inference-server settings of a camera.
struct CameraRecognition {
  std::string name;  // in memory only
  bool unShowResultVideo = false;
  bool debugModeRecog = false;
  int32_t method = 0;
  int32_t delaySendSame = 1000;  // ms
  int32_t trajTypeSpeed = 0;
  int32_t tLimitTime = 10;
  int32_t tLimitFrames = 100;
  float minConf = 0.5f;
  int32_t showTime = 1000;
  bool Square = false;
  float minSquare = 0.0f;
  float maxSquare = 1.0f;
  bool useZone = false;
  float x = 0.0f;
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  float linesY = 0.5f;
  float lineAlfa = 0.0f;
  float lineDist = 0.05f;
  bool invert = false;
  int32_t portServer = 1234;
  float timeoutServerRecog = 4.0f;  // seconds
  bool deleteBorderNumbers = true;
  bool deleteNumbersWidthoutTemplate = false;

  bool operator==(const CameraRecognition&) const = default;
};

inline constexpr int controlSignalCount = 4;

// Control-server port, report settings and the four signal rules of a camera.
struct CameraControl {
  std::string name;  // in memory only
  std::array<ControlSignal, controlSignalCount> signals{};
  int32_t ControlPortServer = 1235;
  int32_t timeMinBetweenSimilarCar = 120;  // minutes
  int32_t timeMinStop = 30;                // seconds
  bool dailyReport = false;
  DateTime timeDailyReport{};
  DateTime timeReportStart{};
  DateTime timeReportEnd{};
  bool notDelMoveGroup = true;
  float notDelMoveGroupQualThresh = 0.7f;
  bool reportRequested = false;  // in memory only

  bool operator==(const CameraControl&) const = default;
};

inline SignalRequest initSignalRequest() { return SignalRequest{}; }
inline ControlSignal initControlSignal() { return ControlSignal{}; }
inline CameraRecognition initCameraRecognition() { return CameraRecognition{}; }
inline CameraControl initCameraControl() { return CameraControl{}; }

}  // namespace qoks
