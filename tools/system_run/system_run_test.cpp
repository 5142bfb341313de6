// The whole system on the bundled clips, with exact expectations: every plate of a clip is
// journaled for its camera, the gate rule fires once for the white-listed plate and never for
// another, the database holds the journal's results, the report lists the vehicles and every
// program ends with its code.
#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/text.h"
#include "tools/system_run/system_scenario.h"

namespace qoks::system_run {
namespace {

namespace fs = std::filesystem;

struct ExpectedPlate {
  std::string clip;
  std::string plate;
};

std::vector<ExpectedPlate> expectedPlates(const fs::path& csv) {
  std::vector<ExpectedPlate> plates;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ExpectedPlate plate;
    std::getline(fields, plate.clip, ',');
    std::getline(fields, plate.plate, ',');
    if (!plate.plate.empty()) plates.push_back(plate);
  }
  return plates;
}

// Under the sanitizers, the reports of the programs the run starts go to files in `dir`: a
// server whose console is detached would otherwise lose them, and with them the reason for an
// exit code of 1. Without a sanitizer the options are not set and nothing changes.
void keepSanitizerReports(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    if (options == nullptr) continue;
    const std::string kept = std::string(options) + ":log_path=" + (dir / "report").string();
    ::setenv(name, kept.c_str(), 1);
  }
}

std::string sanitizerReports(const fs::path& dir) {
  std::string reports;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    reports += "\n" + entry.path().filename().string() + ":\n" +
               qoks::testing::readFileBytes(entry.path());
  return reports;
}

// The built programs on the project's data, run in `work` under the test's scratch folder.
ScenarioOptions builtSystem(const char* work) {
  ScenarioOptions options;
  options.programs = QOKS_PROGRAM_DIR;
  options.data = fs::path(QOKS_SOURCE_DIR) / "data";
  options.work = qoks::testing::scratchDir() / work;
  return options;
}

const fs::path kClips = fs::path(QOKS_SOURCE_DIR) / "data" / "clips";

TEST(SystemRun, BundledClipsThroughEveryProgram) {
  const fs::path& clips = kClips;
  ScenarioOptions options = builtSystem("system");
  options.cameras = {
      {0, "Entrance", clips / "clip00.mkv", 3, true},
      {1, "Yard", clips / "clip01.mkv", 1, false},
  };
  options.whiteList = {"A123EX77"};
  // Beside the run's folder, which laying out the system empties.
  const fs::path reports = qoks::testing::scratchDir() / "system-sanitizer";
  keepSanitizerReports(reports);
  std::vector<std::string> steps;
  auto outcome = runScenario(options, [&](const std::string& line) { steps.push_back(line); });
  ASSERT_TRUE(outcome.ok()) << outcome.status().toString();
  SCOPED_TRACE(describe(options, *outcome));

  const std::map<std::string, int32_t> cameraOfClip = {{"clip00.mkv", 0}, {"clip01.mkv", 1}};
  for (const ExpectedPlate& expected : expectedPlates(clips / "clips.csv")) {
    const int32_t camera = cameraOfClip.at(expected.clip);
    const std::vector<std::string> journaled = journalPlates(*outcome, camera);
    EXPECT_NE(std::find(journaled.begin(), journaled.end(), expected.plate), journaled.end())
        << expected.plate << " not journaled for camera " << camera;
    const auto report = outcome->reports.find(camera);
    ASSERT_NE(report, outcome->reports.end()) << "no report of camera " << camera;
    EXPECT_TRUE(std::any_of(report->second.begin(), report->second.end(),
                            [&](const std::string& line) {
                              // the report keeps the engine's markup: "123ABC[02]"
                              return sanitizeFileName(line).find(expected.plate) !=
                                     std::string::npos;
                            }))
        << expected.plate << " missing from the report of camera " << camera;
  }

  // The gate rule sends once, for the white-listed plate only, though the plate was read
  // several times in its passage.
  ASSERT_EQ(outcome->hits.size(), 1u);
  EXPECT_EQ(outcome->hits[0].path, "/open");
  EXPECT_EQ(outcome->hits[0].params["plate"], "A123EX77");
  EXPECT_EQ(outcome->hits[0].params["camera"], "0");

  // The database holds exactly the journal's results, camera by camera (it keeps the engine's
  // markup, the journal lines do not).
  for (int32_t camera : {0, 1}) {
    std::multiset<std::string> journaled;
    for (const std::string& plate : journalPlates(*outcome, camera)) journaled.insert(plate);
    std::multiset<std::string> stored;
    for (const DatabaseRow& row : outcome->rows)
      if (row.cameraId == camera) stored.insert(sanitizeFileName(row.number));
    EXPECT_EQ(journaled, stored) << "camera " << camera;
  }
  // Rows of the gate plate carry the rule's bit, no other row does.
  for (const DatabaseRow& row : outcome->rows) {
    const bool gate = sanitizeFileName(row.number) == "A123EX77" && row.cameraId == 0;
    EXPECT_EQ(row.signals, gate ? 1 : 0) << row.number;
  }

  const std::string found = sanitizerReports(reports);
  EXPECT_EQ(outcome->exitCodes["Quilden"], 0) << found;
  EXPECT_EQ(outcome->exitCodes["Harbrin"], 0) << found;
  EXPECT_EQ(outcome->exitCodes["Tessaly 0"], 4) << found;  // the clip ended: the stream is gone
  EXPECT_EQ(outcome->exitCodes["Tessaly 1"], 4) << found;
}

// The runner's layout is an installation a camera program runs from whatever its source: one
// on an FFmpeg address (read through the video module beside the program) connects. Writing
// the documents into the new layout prints nothing: there is no error to tell.
TEST(SystemRun, TheLayoutRunsACameraOnAnFfmpegAddressAndItsDocumentsWriteQuietly) {
  ScenarioOptions options = builtSystem("layout");
  CameraPlan camera;
  camera.id = 3;
  camera.name = "Ffmpeg";
  camera.clip = kClips / "clip01.mkv";
  camera.source = "FFMPEG://" + camera.clip.string();
  options.cameras = {camera};
  SystemLayout layout;
  ASSERT_TRUE(layOutSystem(options, layout).ok());
  std::string printed;
  {
    const qoks::testing::CerrCapture capture;
    // No servers: the ports only have to be written.
    ASSERT_TRUE(writeSystemDocuments(options, layout, 1, 2, 3).ok());
    printed = capture.text();
  }
  EXPECT_EQ(printed, "");

  ::setenv("QOKS_RUNTIME_DIR", layout.runtime.c_str(), 1);
  const std::unique_ptr<testing::ServerProcess> program = startCamera(layout, camera.id);
  const fs::path log = layout.logs / "TessalyLog3.txt";
  auto logHas = [&log](const char* text) {
    return qoks::testing::readFileBytes(log).find(text) != std::string::npos;
  };
  // It connects, or gives up on the source and ends.
  EXPECT_TRUE(qoks::testing::waitUntil(
      [&] { return logHas("Connected to stream.") || !program->running(); }));
  EXPECT_TRUE(logHas("Connected to stream.")) << qoks::testing::readFileBytes(log);
  EXPECT_FALSE(logHas("The capture did not open")) << qoks::testing::readFileBytes(log);
  (void)program->signal(SIGTERM);
  EXPECT_GE(program->wait(), 0);
}

// A camera program still reading at the time limit is stopped, and every report says it was
// stopped there: its exit code is the stop's and the end of its clip was never read.
TEST(SystemRun, CamerasStillRunningAtTheTimeLimitAreReportedStopped) {
  const fs::path output = qoks::testing::scratchDir() / "ends";
  fs::create_directories(output);
  std::vector<std::unique_ptr<testing::ServerProcess>> cameras;
  // Still running at the limit, then one that ended by itself long before it.
  cameras.push_back(std::make_unique<testing::ServerProcess>(
      "/bin/sleep", std::vector<std::string>{"600"}, output));
  cameras.push_back(std::make_unique<testing::ServerProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "exit 4"}, output));
  const std::vector<CameraEnd> ends =
      awaitCameras(cameras, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(ends[0].stopped);
  EXPECT_EQ(ends[0].code, 128 + SIGTERM);
  EXPECT_FALSE(ends[1].stopped);
  EXPECT_EQ(ends[1].code, 4);

  struct Case {
    CameraEnd end;
    std::string line;
  };
  const Case cases[] = {
      {{4, false}, "camera 1 ended with code 4"},
      {{0, true},
       "camera 1 still ran at the time limit of 60 s: stopped (code 0), the rest of its clip "
       "unread"},
  };
  for (const Case& c : cases) EXPECT_EQ(cameraEndLine(1, c.end, 60), c.line);

  ScenarioOptions options;
  ScenarioOutcome outcome;
  outcome.exitCodes = {{"Tessaly 0", 0}, {"Tessaly 1", 4}};
  outcome.stopped = {"Tessaly 0"};
  EXPECT_NE(describe(options, outcome)
                .find("Exit codes:  Tessaly 0 0 (stopped at the time limit)  Tessaly 1 4\n"),
            std::string::npos)
      << describe(options, outcome);
}

}  // namespace
}  // namespace qoks::system_run
