// How fast the manager's supervision brings a killed program back.
//
// The programs run in a program folder laid out as the system runner lays it out: the
// inference server, the control server and two camera programs on live test pictures. The
// manager's supervision (its timer loop, ticked once a second as the main window's timer
// ticks it, with the real camera table) keeps them running. Then, several rounds each:
//   - one program is killed with SIGKILL: each server, and one camera program;
//   - two at once: the two servers; a server and a camera program.
// For each program killed, the time from the kill until it answers again: the inference
// server's "/FPS", the control server's "/CheckRun", the camera program's window (a command
// acknowledged). It prints one line per case (median and slowest of the rounds) and the
// machine's load average; the figures are only as good as the machine is quiet.
//
//   supervision_bench [--rounds N] [--work DIR]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/log_buffer.h"
#include "common/platform/process.h"
#include "common/stream_commands.h"
#include "common/testing/free_port.h"
#include "common/text.h"
#include "manager/camera_table.h"
#include "manager/supervision.h"
#include "tools/system_run/system_scenario.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qoks::manager::Program;

// The main window's timer.
constexpr auto kTick = std::chrono::milliseconds(1000);
// How often a killed program is asked whether it answers again.
constexpr auto kProbeEvery = std::chrono::milliseconds(20);
// A program that has not answered after this long counts as not brought back.
constexpr auto kGiveUp = std::chrono::seconds(60);
// After a round the relaunched programs finish their start checks before the next kill.
constexpr auto kSettle = std::chrono::seconds(6);
// The camera ids of the run.
constexpr int32_t kCameras[] = {1, 2};

struct Target {
  std::string name;
  std::function<pid_t()> pid;     // 0 when it does not run
  std::function<bool()> answers;  // it serves again
};

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

bool httpAnswers(int port, const char* path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(0, 200000);
  client.set_read_timeout(1, 0);
  const auto answer = client.Post(path);
  return answer && answer->status == 200;
}

// Kills every target at once and returns the seconds until each answers again (negative when
// it did not within the limit).
std::vector<double> killAndTime(const std::vector<const Target*>& targets) {
  std::vector<pid_t> killed;
  for (const Target* target : targets) killed.push_back(target->pid());
  const auto start = Clock::now();
  for (pid_t pid : killed) {
    if (pid > 0) ::kill(pid, SIGKILL);  // never -1: that would reach every process
  }
  std::vector<double> seconds(targets.size(), -1.0);
  std::size_t left = targets.size();
  while (left > 0 && Clock::now() - start < kGiveUp) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (seconds[i] >= 0) continue;
      const pid_t now = targets[i]->pid();
      if (now != 0 && now != killed[i] && targets[i]->answers()) {
        seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
        --left;
      }
    }
    std::this_thread::sleep_for(kProbeEvery);
  }
  return seconds;
}

std::string figures(std::vector<double> values) {
  if (std::any_of(values.begin(), values.end(), [](double v) { return v < 0; })) {
    return "not back within " + std::to_string(kGiveUp.count()) + " s";
  }
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f s, slowest %.2f s", values[(values.size() - 1) / 2],
                values.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  fs::path work = fs::temp_directory_path() / ("supervision_bench_" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::cerr << "usage: supervision_bench [--rounds N] [--work DIR]\n";
      return 2;
    }
  }

  qoks::system_run::ScenarioOptions scenario;
  scenario.programs = QOKS_PROGRAM_DIR;
  scenario.data = fs::path(QOKS_PROGRAM_DIR) / "data";
  scenario.work = work;
  for (int32_t id : kCameras) {
    qoks::system_run::CameraPlan camera;
    camera.id = id;
    camera.name = "Camera " + std::to_string(id);
    camera.source =
        "GSTREAMER://videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 "
        "! videoconvert ! appsink";
    scenario.cameras.push_back(camera);
  }
  qoks::system_run::SystemLayout layout;
  if (qoks::Status status = qoks::system_run::layOutSystem(scenario, layout); !status.ok()) {
    std::cerr << status.toString() << '\n';
    return 1;
  }
  ::setenv("QOKS_RUNTIME_DIR", layout.runtime.c_str(), 1);
  const int inferencePort = qoks::testing::freeLoopbackPort();
  const int controlPort = qoks::testing::freeLoopbackPort();
  if (qoks::Status status =
          qoks::system_run::writeSystemDocuments(scenario, layout, inferencePort, controlPort, 0);
      !status.ok()) {
    std::cerr << status.toString() << '\n';
    return 1;
  }

  // The manager's side: its context, camera table and supervision, as the shell sets them up.
  qoks::manager::ManagerContext context(layout.program,
                                        qoks::utf8ToCp1251(layout.configs.string()));
  context.setLog(std::make_shared<qoks::LogBuffer>(layout.logs / "LoskettLog.txt"));
  qoks::manager::SupervisionView view;
  view.startStatus = true;
  for (int32_t id : kCameras) {
    view.videoStreams.push_back("qz_stream" + std::to_string(id) + ".json");
    view.autoRunStreams.push_back(true);
  }
  view.systemLogPath = qoks::utf8ToCp1251(layout.logs.string());
  view.videoPath = qoks::utf8ToCp1251(layout.videos.string());
  view.recognitionPort = inferencePort;
  view.controlPort = controlPort;
  context.publish(view);
  context.runState = qoks::manager::kRunStateOn;
  qoks::manager::CameraTable table(context);
  for (int32_t id : kCameras) {
    qoks::CameraCommon common;
    common.videoName = "Camera " + std::to_string(id);
    int32_t given = id;
    (void)table.addCamera(common, {}, {}, given, true);
  }
  auto supervisor = std::make_unique<qoks::manager::Supervisor>(context, table);
  supervisor->workers().initHTTPClient();
  supervisor->workers().initHTTPClientDirect();
  supervisor->startTimerLoop();
  std::atomic<bool> ticking{true};
  std::thread timer([&] {
    while (ticking) {
      context.tickFlag = true;
      std::this_thread::sleep_for(kTick);
    }
  });

  auto server = [&](Program program) {
    return [&context, program] {
      return qoks::manager::findProgram(qoks::platform::listProcesses(), program,
                                        context.programFolder());
    };
  };
  std::vector<Target> targets = {
      {"Quilden", server(Program::inference), [&] { return httpAnswers(inferencePort, "/FPS"); }},
      {"Harbrin", server(Program::control), [&] { return httpAnswers(controlPort, "/CheckRun"); }},
  };
  for (int32_t id : kCameras) {
    const std::string document = (layout.configs / ("qz_stream" + std::to_string(id) + ".json"));
    targets.push_back(
        {"Tessaly " + std::to_string(id),
         [document] {
           return qoks::manager::findCameraProcess(qoks::platform::listProcesses(), document);
         },
         [id] {
           const auto window = qoks::manager::findCameraWindow(id, "Camera " + std::to_string(id));
           return window != 0 && qoks::sendCommandText(window, "hideconsole true", 1000);
         }});
  }

  // Everything runs and answers first.
  const auto upBy = Clock::now() + kGiveUp;
  auto allAnswer = [&] {
    return std::all_of(targets.begin(), targets.end(),
                       [](const Target& t) { return t.pid() != 0 && t.answers(); });
  };
  while (!allAnswer() && Clock::now() < upBy) std::this_thread::sleep_for(kProbeEvery);
  if (!allAnswer()) {
    std::cerr << "the programs did not all start; see " << layout.logs << '\n';
    return 1;
  }
  std::this_thread::sleep_for(kSettle);

  const std::vector<std::vector<const Target*>> cases = {{&targets[0]},
                                                         {&targets[1]},
                                                         {&targets[2]},
                                                         {&targets[0], &targets[1]},
                                                         {&targets[0], &targets[3]}};
  std::printf("supervision_bench: time from SIGKILL until the program answers again (%d rounds)\n",
              rounds);
  for (const auto& killed : cases) {
    std::vector<std::vector<double>> times(killed.size());
    double load = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto seconds = killAndTime(killed);
      for (std::size_t i = 0; i < killed.size(); ++i) times[i].push_back(seconds[i]);
      load = std::max(load, loadAverage());
      std::this_thread::sleep_for(kSettle);
    }
    std::string together;
    for (const Target* t : killed) together += (together.empty() ? "" : " + ") + t->name;
    for (std::size_t i = 0; i < killed.size(); ++i) {
      std::printf("  killed %-20s %-10s %s  (load %.1f)\n", together.c_str(),
                  killed[i]->name.c_str(), figures(times[i]).c_str(), load);
    }
  }

  ticking = false;
  timer.join();
  supervisor.reset();  // the loop and its tasks end
  for (const auto& process : qoks::platform::listProcesses()) {
    if (process.exe.parent_path() == fs::canonical(layout.program)) {
      qoks::platform::terminateProcess(process.pid);
      (void)qoks::platform::waitForProcess(process.pid, 5000);
    }
  }
  return 0;
}
