#pragma once
// The whole system on recorded video: a program folder and a runtime folder laid out in a work
// folder, the documents written as the manager writes them (cameras on clips, a signal rule
// whose white list lets one plate in, a receiver), the inference server and the control
// server started, one camera program per camera run headless over its clip, a report asked
// for, everything stopped in order, and what the system did collected: each camera's journal
// lines, the database rows, the report lines and the receiver's hits.
//
// Used by the system runner (the README's main job) and by the end-to-end test.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/platform/status.h"
#include "common/testing/server_process.h"

namespace qoks::system_run {

namespace fs = std::filesystem;

struct CameraPlan {
  int32_t id = 0;
  std::string name;  // the camera's window title
  fs::path clip;     // a video file
  int32_t method = 0;
  // Signal rule 0 fires to the receiver for the plates of the white list (when true).
  bool gateRule = false;
  std::string source;  // any other capture address (a stream); when empty, the clip's path
  bool tcp = false;    // an RTSP stream over TCP
  float fps = 10.0f;   // the camera's pace; 0 takes every frame as the source gives it
};

// The camera programs' time limit unless one is given: the bundled clips take well under a
// minute each.
inline constexpr int32_t kDefaultTimeLimitSeconds = 180;

struct ScenarioOptions {
  fs::path programs;  // the built programs and the libraries they load (libzorvikCPU.so, ...)
  fs::path data;      // the data folder (templates, models, data configurations)
  fs::path work;      // emptied and filled by the run
  std::vector<CameraPlan> cameras;
  std::vector<std::string> whiteList;  // plates of the gate rule's white list
  int32_t engines = 2;                 // engine instances of the inference server
  int32_t modeConfig = 1;              // data configuration: 1 is the small one
  // Longest the camera programs may take over their clips: one still running then is
  // stopped, and its clip's end is not read.
  int32_t timeLimitSeconds = kDefaultTimeLimitSeconds;
};

struct JournalLine {
  int32_t cameraId = 0;
  std::string file;  // relative to the journal folder
  std::string text;  // UTF-8
};

struct DatabaseRow {
  int32_t cameraId = 0;
  std::string number;  // UTF-8 as stored
  std::string created;
  int32_t signals = 0;
};

struct ReceiverHit {
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;  // query and form fields
};

struct ScenarioOutcome {
  std::vector<JournalLine> journal;
  std::vector<DatabaseRow> rows;
  std::map<int32_t, std::vector<std::string>> reports;  // camera id -> CSV lines
  std::vector<ReceiverHit> hits;
  std::map<std::string, int> exitCodes;  // "Quilden", "Harbrin", "Tessaly <id>"
  // The programs stopped at the time limit (their exit code is the stop's), as "Tessaly <id>".
  std::set<std::string> stopped;
  std::vector<std::string> pictures;  // journal pictures, relative to the journal folder
};

// The folders of one run under its work folder.
struct SystemLayout {
  fs::path program;  // the programs, "configs", "dumps" and "data" (a link to the data folder)
  fs::path configs, runtime, logs, journal, reports, videos;
  fs::path output;  // each program's standard output and error, in a folder of its own
};

// Empties the work folder and lays out a run: the program folder with the programs and every
// library they load from beside themselves copied into it (each finds its folders beside its
// own executable) and the run's other folders.
[[nodiscard]] Status layOutSystem(const ScenarioOptions& options, SystemLayout& layout);

// Writes the documents as the manager writes them: the main document listing the cameras, the
// inference and control servers' settings, the white list and one document per camera (the
// gate rule of a camera sends to the receiver on `receiverPort`).
[[nodiscard]] Status writeSystemDocuments(const ScenarioOptions& options,
                                          const SystemLayout& layout, int inferencePort,
                                          int controlPort, int receiverPort);

// The programs, started in the program folder as the manager starts them, with the
// environment of this process (the run's QOKS_RUNTIME_DIR among it).
std::unique_ptr<testing::ServerProcess> startQuilden(const SystemLayout& layout);
std::unique_ptr<testing::ServerProcess> startHarbrin(const SystemLayout& layout);
std::unique_ptr<testing::ServerProcess> startCamera(const SystemLayout& layout, int32_t id);

// How a camera program's run ended: by itself with its exit code, or stopped (SIGTERM) because
// it still ran at the time limit, with the code it then ended with (-1: it did not end).
struct CameraEnd {
  int code = -1;
  bool stopped = false;
};
// Waits for each program until `deadline` and stops those that still run then.
std::vector<CameraEnd> awaitCameras(
    const std::vector<std::unique_ptr<testing::ServerProcess>>& cameras,
    std::chrono::steady_clock::time_point deadline);
// The progress line of a camera's end.
std::string cameraEndLine(int32_t id, const CameraEnd& end, int32_t timeLimitSeconds);

// Runs the scenario. `progress` receives one line per step. Fails when a program does not
// start or a step cannot be done; a camera that reads nothing is not a failure (the outcome
// shows it).
[[nodiscard]] Result<ScenarioOutcome> runScenario(
    const ScenarioOptions& options, const std::function<void(const std::string&)>& progress);

// The plates of the journal lines of one camera (the text after "number: " up to ",").
std::vector<std::string> journalPlates(const ScenarioOutcome& outcome, int32_t cameraId);

// Everything the run did, as the runner prints it.
std::string describe(const ScenarioOptions& options, const ScenarioOutcome& outcome);

}  // namespace qoks::system_run
