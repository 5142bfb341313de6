#pragma once
// The whole system on recorded video: a program folder and a runtime folder laid out in a work
// folder, the documents written as the manager writes them (cameras on clips, a signal rule
// whose white list lets one plate in, a receiver), the inference server and the control
// server started, one camera program per camera run headless over its clip, a report asked
// for, everything stopped in order, and what the system did collected: each camera's journal
// lines, the database rows, the report lines and the receiver's hits.
//
// Used by the system runner (the README's main job) and by the end-to-end test.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/platform/status.h"

namespace qoks::system_run {

namespace fs = std::filesystem;

struct CameraPlan {
  int32_t id = 0;
  std::string name;  // the camera's window title
  fs::path clip;     // a video file
  int32_t method = 0;
  // Signal rule 0 fires to the receiver for the plates of the white list (when true).
  bool gateRule = false;
};

struct ScenarioOptions {
  fs::path programs;  // the built programs: Quilden, Harbrin, Tessaly, libzorvikCPU.so
  fs::path data;      // the data folder (templates, models, data configurations)
  fs::path work;      // emptied and filled by the run
  std::vector<CameraPlan> cameras;
  std::vector<std::string> whiteList;  // plates of the gate rule's white list
  int32_t engines = 2;                 // engine instances of the inference server
  int32_t modeConfig = 1;              // data configuration: 1 is the small one
  // Longest a camera program may take over its clip before it is stopped.
  int32_t clipTimeoutSeconds = 180;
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
  std::vector<std::string> pictures;     // journal pictures, relative to the journal folder
};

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
