#pragma once
// The camera program's settings, taken once at start-up from its camera document, and the
// program's own rewrites of that document (window size and position, option editors).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/config/camera_config.h"
#include "common/platform/status.h"

namespace tessaly {

// Result decision modes ("method" of the camera document).
enum Method : int32_t {
  kMethodVoteOne = 0,    // a text read once in the last frame
  kMethodVoteTwo = 1,    // read in both of the last two frames
  kMethodVoteThree = 2,  // read in three of the last four frames
  kMethodTracks = 3,     // every reported track
  kMethodCrossing = 4,   // tracks that crossed the counting lines
};

struct StreamSettings {
  bool reconnect = false;
  int32_t secondsToReconnect = 1;
  int32_t attempts = 0;
  float fps = 0.0f;
  int32_t memoryFrames = 0;   // F: frames a plate must be read in
  int32_t memoryRepeats = 0;  // R: reads within those frames that make a result
  bool useMemory = false;     // methods 0, 1, 2
  bool debugModeRecog = false;
  int32_t portServer = 1234;
  float timeoutServerRecog = 0.4f;  // seconds
  bool aspect = false;
  int32_t ID = 0;
  int32_t method = 0;
  float linesY = 0.5f;
  float lineAlfa = 0.0f;
  float lineDist = 0.0f;
  bool onlyVideoStream = false;
  int32_t trajTypeSpeed = 0;
  int32_t tLimitTime = 10;
  int32_t tLimitFrames = 100;
  float minConf = 0.3f;
  bool Square = false;
  float minSquare = 0.0f;
  float maxSquare = 1.0f;
  bool useZone = false;
  float x = 0.0f;  // recognition zone, fractions of the frame
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  bool deleteNumbersWidthoutTemplate = false;
  int32_t ControlPortServer = 1235;
  float delaySendSame = 1000.0f;  // milliseconds
  bool drawOptionsButtons = false;
  bool deleteBorderNumbers = true;
  bool invert = false;
  std::string recordingRoot;
  bool writeVideo = false;
  bool writeOnlyNumObj = false;
  bool writeTransport = false;
  bool writePerson = false;
  int32_t videoChunk = 300;
  int32_t widthWrite = 0;
  int32_t heightWrite = 0;
  std::string captureSource;  // videoPath with every backslash turned into "/"
  bool tcp = false;
  bool decodeNvidia = false;
  bool decodeDirectX = false;
  std::string plateTemplatesPath;
  bool showVideo = true;

  // The window part: read by the start-up and the display only.
  int32_t widthWindow = 800;
  int32_t heightWindow = 600;
  bool hideConsole = true;
  bool unShowVideo = false;
  std::string videoName;  // code page 1251 as read; the start-up turns it into UTF-8
  int32_t xWindow = 100;
  int32_t yWindow = 100;
};

// Object class names by class number, for the overlay.
inline constexpr std::array<std::string_view, 6> objectClassNames = {"number", "person", "car",
                                                                     "moto",   "bus",    "truck"};

// (F, R) of a method; false for methods without frame memory.
bool voteMemoryOf(int32_t method, int32_t& memoryFrames, int32_t& memoryRepeats);

// Every backslash of `path` turned into "/".
std::string toCaptureSource(std::string path);

// Fills the settings from the parts of a camera document.
void fillSettings(StreamSettings& settings, const qoks::CameraCommon& common,
                  const qoks::CameraRecognition& recognition, const qoks::CameraControl& control);

// The camera ids a camera program runs with: its id names its single-instance lock, its frame
// block and its reply block, all of which take a non-negative 32-bit number.
inline constexpr int64_t kMaxCameraId = 2147483647;

// Reads the camera document at `path` into `settings`. Fails when it cannot be read (the
// reader has reported why) or names a camera id outside 0..kMaxCameraId; the settings then
// stay as they were.
[[nodiscard]] qoks::Status readConfig(StreamSettings& settings, const std::string& path);

// The rewrite sequence: reads the document at `path`, lets `change` edit copies of its
// three parts and writes it back keeping both port values that were read. Fails (and leaves
// the file untouched) when the document cannot be read.
using CameraChange =
    std::function<void(qoks::CameraCommon&, qoks::CameraRecognition&, qoks::CameraControl&)>;
qoks::Status rewriteCameraDocument(const std::string& path, const CameraChange& change);

// The window position and size written back into the document.
qoks::Status saveWindowPosition(const std::string& path, int32_t x, int32_t y);
qoks::Status saveWindowSize(const std::string& path, int32_t width, int32_t height);

}  // namespace tessaly
