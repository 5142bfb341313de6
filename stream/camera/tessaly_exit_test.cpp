// What the camera program leaves and tells at its end: a clean exit leaves of the camera in
// the runtime folder only what is kept on purpose, the end of a connection is logged once, and
// GLFW's errors reach the log (the console is hidden by default).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <set>

#include "common/testing/test_support.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/recognition_client.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::CameraRun;
using testing::countOf;

const std::string kPattern =
    "GSTREAMER://videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
    "videoconvert ! appsink";

// Sets (or, with nullopt, removes) an environment variable for the programs started while it
// lives, and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every path under `root`, relative to it.
std::set<std::string> entriesUnder(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}

// The runtime folder after a stop signal: the frame block is gone with the inference client;
// the reply block (the manager keeps its view of it across restarts), the lock files of the
// single instance and of the camera document (removing a lock file another process may be
// opening would break the lock) and the folder of the window links stay.
TEST(TessalyExit, CleanExitLeavesOnlyWhatIsKept) {
  const fs::path runtime = qoks::testing::scratchDir() / "camera-runtime";
  fs::create_directories(runtime);
  testing::CameraDocument document = testing::cameraDocument(kPattern, 1, 1);
  document.common.ID = 7;
  CameraRun run(qoks::testing::scratchDir() / "cam", document);
  {
    const ScopedEnv own(("QOKS_RUNTIME_DIR"), runtime.string());
    run.start();
  }
  // The first frame goes through the inference client (no server answers): the block exists.
  ASSERT_TRUE(qoks::testing::waitForFile(runtime / frameBlockName(7), 60000)) << run.log();
  EXPECT_EQ(run.terminate(), kExitOk) << run.log();
  const std::set<std::string> kept = {"QoConfigFileRWVS.lock", "TessalyID_7.lock",
                                      "TessalySharedMemoryID7", "win"};
  EXPECT_EQ(entriesUnder(runtime), kept);
  // One connection, one line for its end.
  EXPECT_EQ(countOf(run.log(), "[INFO]Disconnected to stream."), 1) << run.log();
}

// Without a display GLFW cannot start: what it reports is in the log, not on a standard
// error stream that nobody reads while the console is hidden.
TEST(TessalyExit, GlfwErrorsReachTheLog) {
  CameraRun run(qoks::testing::scratchDir() / "cam", testing::cameraDocument(kPattern, 1, 1));
  {
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    run.start();
  }
  ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
  EXPECT_EQ(run.terminate(), kExitOk);
  const std::string log = run.log();
  EXPECT_EQ(countOf(log, "[ERROR]Error init glfw"), 1) << log;
  EXPECT_GE(countOf(log, "[ERROR]Error: "), 1) << log;
  EXPECT_EQ(run.process().errors().find("Error: "), std::string::npos) << run.process().errors();
}

}  // namespace
}  // namespace tessaly
