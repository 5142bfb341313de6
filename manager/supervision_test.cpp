#include "manager/supervision.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/program_dir.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/text.h"
#include "manager/ui_texts.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using qoks::testing::waitUntil;

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), 0 when there is none.
char zombieState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Camera side that records what the supervision asks of it.
class RecordingCameras : public BasicCameraSide {
 public:
  void videoStart(int index, int id, std::uint64_t) override {
    std::lock_guard lock(mutex);
    starts.push_back({index, id});
  }
  pid_t findStreamProcess(const std::vector<platform::ProcessInfo>&,
                          const std::string& firstArgument) const override {
    return firstArgument.ends_with("qz_stream1.json") ? 4242 : 0;  // camera 1 "runs"
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> starts;
};

// A temporary program folder holding the stand-in under every program name, documents with
// free ports, a log at TRACE, and a supervisor over them.
class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = qoks::testing::testScratchDir();
    programFolder_ = scratch_ / "bin";
    fs::create_directories(programFolder_ / "configs");
    fs::create_directories(scratch_ / "logs");
    for (const char* name : {"Quilden", "Harbrin", "Pendrel", "Tessaly", "camprobe"}) {
      fs::copy_file(platform::programDir() / "manager_standin", programFolder_ / name);
    }
    view_.recognitionPort = qoks::testing::freeLoopbackPort();
    view_.controlPort = qoks::testing::freeLoopbackPort();
    view_.messengerPort = qoks::testing::freeLoopbackPort();
    view_.systemLogPath = (scratch_ / "logs").string();
    writeDocument("qz_recog_config_srv.json", view_.recognitionPort);
    writeDocument("qz_control_config.json", view_.controlPort);
    writeDocument("qz_mess_config.json", view_.messengerPort);
    ::setenv("STANDIN_RECORD_DIR", scratch_.c_str(), 1);

    context_ =
        std::make_unique<ManagerContext>(programFolder_, (programFolder_ / "configs").string());
    log_ = std::make_shared<LogBuffer>(scratch_ / "logs" / "LoskettLog.txt");
    log_->setLevel(kLogTrace);
    context_->setLog(log_);
    context_->publish(view_);
    // Answers must arrive even on a loaded machine; the servers' own limit is not under test.
    supervisor_ = std::make_unique<Supervisor>(*context_, cameras_, 5000000);
    supervisor_->workers().initHTTPClient();
    supervisor_->workers().initHTTPClientDirect();
    supervisor_->workers().initHTTPClientMes();
  }

  void TearDown() override {
    supervisor_.reset();
    for (const char* name : {"STANDIN_EXIT_QUILDEN", "STANDIN_IGNORE_STOP_QUILDEN",
                             "STANDIN_IGNORE_STOP_PENDREL", "STANDIN_RECORD_DIR"}) {
      ::unsetenv(name);
    }
    // End every program started from the temporary folder (our children are reaped).
    for (const auto& process : platform::listProcesses()) {
      if (process.exe.parent_path() == fs::canonical(programFolder_)) {
        platform::terminateProcess(process.pid);
        platform::waitForProcess(process.pid, 5000);
      }
    }
  }

  void writeDocument(const char* name, int port) {
    qoks::testing::writeFileBytes(programFolder_ / "configs" / name,
                                  "{\"port\": " + std::to_string(port) + "}");
  }

  // Starts a stand-in server as if it had been running before the manager.
  pid_t startServer(const char* name) {
    std::vector<std::string> args;
    if (std::string(name) == "Quilden")
      args = {(programFolder_ / "configs/qz_recog_config_srv.json").string()};
    if (std::string(name) == "Pendrel")
      args = {(programFolder_ / "configs/qz_mess_config.json").string()};
    platform::SpawnOptions options;
    options.workingDir = programFolder_;
    options.nullStdio = true;
    const auto pid = platform::spawnProcess(programFolder_ / name, args, options);
    EXPECT_TRUE(pid);
    // Ready once its launch is recorded and its port answers.
    httplib::Client probe("127.0.0.1", std::string(name) == "Quilden"   ? view_.recognitionPort
                                       : std::string(name) == "Harbrin" ? view_.controlPort
                                                                        : view_.messengerPort);
    EXPECT_TRUE(qoks::testing::waitUntil([&] { return static_cast<bool>(probe.Get("/")); }))
        << name;
    return pid.value_or(0);
  }

  std::vector<std::string> logLines() { return lines(scratch_ / "logs" / "LoskettLog.txt"); }
  bool logHas(const std::string& text) {
    for (const auto& line : logLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int countLaunches(const std::string& name) {
    int n = 0;
    for (const auto& line : lines(scratch_ / "launches.txt"))
      n += line.starts_with(name + "\t") || line == name;
    return n;
  }
  bool runsByName(const char* name) {
    for (const auto& process : platform::listProcesses()) {
      if (process.comm == name && process.exe.parent_path() == fs::canonical(programFolder_))
        return true;
    }
    return false;
  }

  fs::path scratch_;
  fs::path programFolder_;
  SupervisionView view_;
  std::unique_ptr<ManagerContext> context_;
  std::shared_ptr<LogBuffer> log_;
  RecordingCameras cameras_;
  std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(Supervision, StartCheckLogsAnEarlyEndWithItsExitCode) {
  struct Case {
    const char* exitCode;
    std::string line;
  };
  const Case cases[] = {
      {"3", "[ERROR]Quilden" + uiTextUtf8(kUiEndedEarlyWithCode) + "3"},
      {"0", "[ERROR]Quilden" + uiTextUtf8(kUiEndedEarly)},
  };
  for (const auto& c : cases) {
    ::setenv("STANDIN_EXIT_QUILDEN", c.exitCode, 1);
    supervisor_->startInferenceServer();
    EXPECT_TRUE(logHas(c.line)) << c.exitCode;
  }
  EXPECT_EQ(uiTextUtf8(kUiEndedEarlyWithCode),
            " - процесс завершился спустя менее 5 секунд после старта с ошибкой: ");
  // The command line: the recognition document and the log file, as two arguments.
  const auto launches = lines(scratch_ / "launches.txt");
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0], "Quilden\t" + (programFolder_ / "configs").string() +
                             "/qz_recog_config_srv.json\t" + view_.systemLogPath +
                             "/QuildenLog.txt");
  EXPECT_TRUE(supervisor_->watchedChildren().empty());  // both were reaped by the check
}

TEST_F(Supervision, AKilledControlServerIsLaunchedAgainAndReaped) {
  context_->runState = kRunStateOn;
  view_.startStatus = true;
  context_->publish(view_);
  startServer("Quilden");  // running already: left alone

  ASSERT_TRUE(supervisor_->timerPass());  // Harbrin missing: launched, watched for 5 s
  supervisor_->waitForTasks();            // (beside the loop)
  EXPECT_TRUE(logHas("[INFO]Harbrin restarted 5 second ago!"));
  ASSERT_EQ(supervisor_->watchedChildren().size(), 1u);
  const pid_t first = supervisor_->watchedChildren()[0];
  EXPECT_TRUE(runsByName("Harbrin"));

  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Dead but not reaped: a zombie, which the scan must not count as running. (Waits until all
  // its threads are gone and it can be reaped, without reaping it.)
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(zombieState(first), 'Z');
  ASSERT_TRUE(supervisor_->timerPass());                       // reaped, then launched again
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));  // no zombie left
  supervisor_->waitForTasks();
  EXPECT_EQ(countLaunches("Harbrin"), 2);
  EXPECT_EQ(countLaunches("Quilden"), 1);
  EXPECT_EQ(countLaunches("Pendrel"), 0);  // the messenger service is off
  EXPECT_TRUE(runsByName("Harbrin"));
}

TEST_F(Supervision, MinimisedTicksSuperviseButRequestNothing) {
  std::vector<PooledTask> pooled;
  supervisor_->setPooledRunner([&](PooledTask task) { pooled.push_back(task); });
  startServer("Quilden");
  startServer("Harbrin");
  context_->runState = kRunStateOn;
  view_.startStatus = true;
  view_.videoStreams = {"qz_stream0.json", "qz_stream1.json", "qz_stream7.json", "qz_streamX.json"};
  view_.autoRunStreams = {true, true, false, true};
  context_->publish(view_);
  context_->minimised = true;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(supervisor_->timerPass());
    supervisor_->waitForTasks();  // the camera starts run beside the loop
  }
  EXPECT_TRUE(pooled.empty());
  EXPECT_FALSE(logHas("updateCamera procedure!"));
  // Camera 0 and the digit-less name are started by number on every pass; camera 1 runs and
  // camera 7 is switched off.
  const std::vector<std::pair<int, int>> perPass = {{100000, 0}, {100000, 0}};
  std::vector<std::pair<int, int>> expected;
  for (int pass = 0; pass < 3; ++pass)
    expected.insert(expected.end(), perPass.begin(), perPass.end());
  std::sort(cameras_.starts.begin(), cameras_.starts.end());
  EXPECT_EQ(cameras_.starts, expected);
  EXPECT_EQ(countLaunches("Quilden"), 1);  // found by name: not launched again
  EXPECT_EQ(countLaunches("Harbrin"), 1);

  // Restart control off: nothing is launched.
  context_->runState = 0;
  cameras_.starts.clear();
  ASSERT_TRUE(supervisor_->timerPass());
  supervisor_->waitForTasks();
  EXPECT_TRUE(cameras_.starts.empty());
}

// A launch's start check runs beside the loop: the pass that launches returns while the new
// programs are still watched, and the next pass launches nothing again.
TEST_F(Supervision, LaunchesDoNotHoldUpTheLoop) {
  supervisor_->setStartCheckMs(3600 * 1000);  // a check that lasts as long as the test
  context_->runState = kRunStateOn;
  view_.startStatus = true;
  view_.videoStreams = {"qz_stream0.json"};
  view_.autoRunStreams = {true};
  context_->publish(view_);
  for (int pass = 0; pass < 2; ++pass) {
    // Bounded: a pass that waited for the start check would hold the test for an hour.
    auto done = std::async(std::launch::async, [this] { return supervisor_->timerPass(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "pass " << pass;
    ASSERT_TRUE(done.get());
  }
  EXPECT_TRUE(waitUntil([&] { return countLaunches("Quilden") + countLaunches("Harbrin") == 2; }));
  EXPECT_TRUE(runsByName("Quilden") && runsByName("Harbrin"));
  EXPECT_TRUE(waitUntil([&] { return cameras_.starts.size() >= 2; }));
  EXPECT_FALSE(logHas("restarted 5 second ago!"));  // still in their start checks
  EXPECT_GE(supervisor_->pendingCount(), 2u);
  EXPECT_EQ(countLaunches("Quilden"), 1);
  EXPECT_EQ(countLaunches("Harbrin"), 1);
  // The manager quits: the start checks end at once.
  context_->quitFlag = true;
  supervisor_->waitForTasks();
  EXPECT_EQ(supervisor_->pendingCount(), 0u);
}

// "Start all" from stopped: the stop workers' sequences (request, wait, relaunch) and the
// supervision meet. Whoever asks, a server is launched once and nobody ends the other's
// launch.
TEST_F(Supervision, AStopSequenceAndTheSupervisionLaunchOnce) {
  supervisor_->setStartCheckMs(1000);
  supervisor_->setPooledRunner([](PooledTask) {});  // no status requests
  context_->runState = kRunStateOn;
  view_.startStatus = true;
  context_->publish(view_);
  auto stopInference = std::async(
      std::launch::async, [this] { supervisor_->workers().ThreadRequests("/StopServer", true); });
  auto stopControl = std::async(std::launch::async, [this] {
    supervisor_->workers().ThreadRequestsToDirect("/StopServer", true, -1);
  });
  ASSERT_TRUE(waitUntil(
      [&] { return context_->launches.held("Quilden") && context_->launches.held("Harbrin"); }));
  // Supervision passes while the stop sequences run (each waits about a second).
  while (stopInference.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready ||
         stopControl.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    ASSERT_TRUE(supervisor_->timerPass());
  }
  supervisor_->waitForTasks();
  ASSERT_TRUE(supervisor_->timerPass());  // both run: nothing more
  supervisor_->waitForTasks();
  for (const char* name : {"Quilden", "Harbrin"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(runsByName(name));
    // A stand-in records its launch once it runs its own code (seconds on a loaded machine).
    EXPECT_TRUE(waitUntil([&] { return countLaunches(name) >= 1; }));
    EXPECT_EQ(countLaunches(name), 1);
    EXPECT_FALSE(logHas(std::string(name) + " Terminated!"));
  }
  EXPECT_FALSE(logHas("ошибкой"));
}

// "Start all" and "stop all" (or two settings changes) in quick succession: their workers
// may reach a server's claim in either order, and the request made last decides whether
// the server runs. Holding the claims keeps both workers of each case waiting.
TEST_F(Supervision, TheLastStopRequestMadeIsTheOneThatActs) {
  supervisor_->setStartCheckMs(500);
  struct Case {
    bool firstRestarts;
    bool lastRestarts;
  };
  const Case cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastRestarts ? "stop, then start" : "start, then stop");
    {
      const LaunchClaim inference = context_->launches.tryClaim("Quilden");
      const LaunchClaim control = context_->launches.tryClaim("Harbrin");
      ASSERT_TRUE(inference && control);
      for (const bool restart : {c.firstRestarts, c.lastRestarts}) {
        supervisor_->asyncStopServer(Program::inference, restart);
        supervisor_->asyncStopServer(Program::control, restart);
      }
    }
    supervisor_->waitForTasks();
    for (const char* name : {"Quilden", "Harbrin"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(runsByName(name), c.lastRestarts);
      EXPECT_TRUE(logHas(std::string(name) + ": a later stop request replaces this one"));
      if (c.lastRestarts) EXPECT_TRUE(waitUntil([&] { return countLaunches(name) == 1; }));
    }
  }
  EXPECT_FALSE(logHas("Terminated!"));
}

TEST_F(Supervision, StopSequenceTerminatesAServerThatIgnoresStop) {
  ::setenv("STANDIN_IGNORE_STOP_QUILDEN", "1", 1);
  const pid_t server = startServer("Quilden");
  supervisor_->workers().ThreadRequests("/StopServer", false);
  EXPECT_TRUE(logHas("[DEBUG]ThreadRequests Quilden Terminated!"));
  EXPECT_TRUE(platform::waitForProcess(server, 5000).finished);
  EXPECT_TRUE(lines(scratch_ / "requests.txt") ==
              std::vector<std::string>{"Quilden\t/StopServer\t"});
  EXPECT_TRUE(logHas("[TRACE]statusInferenceServer:-1"));

  // Nothing left to stop; with restart the server is launched again.
  supervisor_->workers().ThreadRequestsToDirect("/StopServer", true, -1);
  EXPECT_TRUE(logHas("[DEBUG]ThreadRequestsToDirect Harbrin pid == 0"));
  EXPECT_TRUE(logHas("[INFO]Harbrin restarted 5 second ago!"));
  EXPECT_EQ(countLaunches("Harbrin"), 1);
}

TEST_F(Supervision, StopWhileQuittingLeavesTheServerAlone) {
  ::setenv("STANDIN_IGNORE_STOP_PENDREL", "1", 1);
  const pid_t server = startServer("Pendrel");
  context_->quitFlag = true;
  supervisor_->workers().threadRequestsToMes("/StopServer", true);
  EXPECT_TRUE(logHas("[TRACE]threadRequestsToMes 'finish' ok!"));
  EXPECT_FALSE(logHas("Terminated!"));
  EXPECT_TRUE(platform::isProcessRunning(server));
  EXPECT_EQ(countLaunches("Pendrel"), 1);
}

TEST(CameraNumber, DigitsAfterTheFirstStream) {
  const std::pair<const char*, int> cases[] = {{"qz_stream3.json", 3}, {"qz_stream12.json", 12},
                                               {"qz_streamX.json", 0}, {"qz_stream.json", 0},
                                               {"camera.json", -1},    {"stream7_stream9", 7},
                                               {"qz_stream-4.json", 0}};
  for (const auto& [name, number] : cases) EXPECT_EQ(cameraNumberOfDocument(name), number) << name;
}

}  // namespace
}  // namespace qoks::manager
