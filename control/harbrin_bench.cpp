// Intake benchmark: the real program in a throw-away program folder takes results on
// "/DataInput" from several camera clients at once, journals them and fires a rule for each to
// a local receiver. Prints results accepted per second, the intake's latency (median and 99th
// percentile) and how many reached the receiver.
//
//   harbrin_bench [clients=4] [results per client=500]
//
// With one receiver hung: camera 0's rule posts each result's frame to a receiver that takes
// the connection and never answers (timeOutSend 5 s), camera 1's rule sends to a healthy
// receiver. For each frame size in turn (720p, 1080p and 4K unless one is named) prints every
// five seconds the server's resident memory, the results accepted (all and camera 0's) and the
// sends dropped for the memory budget or a full queue (their log lines); at the end of each,
// how late camera 1's receiver got its results. Run long enough for camera 0's sends to reach
// the budget: memory stays flat from there on.
//
//   harbrin_bench hung [seconds=60] [clients=4] [720p|1080p|4K]
//
// Processor time of the server per journaled result: 1920x1080 frames posted as the camera
// programs post them (BMP), one after another, journalled with their pictures at full size and
// without, with the monthly database and one rule that posts the frame to a healthy receiver.
// Prints the server's user + system time per result (from /proc) for each setting.
//
//   harbrin_bench cpu [results=200]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>

#include "common/testing/free_port.h"
#include "control/testing/harbrin_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[index];
}

// Resident memory of a process in MB (0 when it cannot be read).
double residentMb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// The program in `folder`, started; null (with a line on the error stream) when it did not.
std::unique_ptr<qoks::testing::ServerProcess> startServer(qoks::testing::HarbrinFolder& folder) {
  auto server = folder.start();
  if (!server) std::fprintf(stderr, "Harbrin did not start\n");
  return server;
}

// Processor time (user + system) a process used so far, in milliseconds.
double processorMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold blanks) start after its closing ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0.0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    if (i == 15) break;
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A camera-like frame: the test pattern with some noise, so that it does not compress to
// nearly nothing.
cv::Mat cameraFrame(int width, int height) {
  cv::Mat frame = qoks::testing::testPicture(width, height);
  cv::Mat noise(frame.size(), frame.type());
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(24));
  frame += noise;
  return frame;
}

// The log lines of sends dropped: a receiver's full queue, or the memory budget.
constexpr const char* kQueueFullLine = "is full (";
constexpr const char* kBudgetDropLine = "dropped for the send memory budget";

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

int runHung(const fs::path& scratch, int seconds, int clients, int width, int height) {
  qoks::testing::SilentListener hung;
  qoks::testing::Receiver healthy;
  qoks::testing::HarbrinFolder folder(scratch / "prog");
  folder.main.systemLevel = 3;
  qoks::ControlSignal toHung;
  toHung.on = true;
  toHung.typeSendAll = true;
  toHung.timeOutSend = 5000;
  toHung.signal.typeRequest = 1;
  toHung.signal.image = true;
  toHung.signal.URL = "http://127.0.0.1:" + std::to_string(hung.port()) + "/open";
  toHung.signal.body = "<plate>{plate}</plate>";
  qoks::ControlSignal toHealthy = toHung;
  toHealthy.signal.typeRequest = 0;
  toHealthy.signal.URL =
      "http://localhost:" + std::to_string(healthy.port()) + "/open?plate={plate}";
  folder.cameras = {{0, {toHung}}, {1, {toHealthy}}};
  auto server = startServer(folder);
  if (!server) return 1;
  const std::string key = folder.resultKey();
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::atomic<int> acceptedForHung{0};
  std::mutex sentMutex;
  std::map<std::string, Clock::time_point> sentAt;  // camera 1's plates
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      qoks::testing::DataInput input;
      input.image = cameraFrame(width, height);
      for (int i = 0; !stop; ++i) {
        input.cameraId = i % 2;
        input.plate = std::string("C") + std::to_string(c) + "N" + std::to_string(i);
        const auto form = qoks::testing::dataInputForm(input, key);
        {
          std::lock_guard<std::mutex> lock(sentMutex);
          if (input.cameraId == 1) sentAt[input.plate + "|"] = Clock::now();
        }
        const auto answer = qoks::testing::postDataInput(folder.port, form);
        if (answer && answer->body == "OK") {
          ++accepted;
          if (input.cameraId == 0) ++acceptedForHung;
        }
      }
    });
  }
  std::printf("frames %dx%d\n", width, height);
  std::printf("second  resident MB  accepted  for the hung receiver  sends dropped\n");
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (s % 5 != 0 && s != seconds) continue;
    const std::string log = folder.log();
    std::printf("%6d  %11.0f  %8d  %23d  %13zu\n", s, residentMb(server->pid()), accepted.load(),
                acceptedForHung.load(),
                countOf(log, kQueueFullLine) + countOf(log, kBudgetDropLine));
    std::fflush(stdout);
  }
  stop = true;
  for (auto& t : threads) t.join();
  healthy.waitFor(1, 10000);
  std::vector<double> delays;
  {
    std::lock_guard<std::mutex> lock(sentMutex);
    for (const auto& request : healthy.requests()) {
      const std::size_t at = request.target.find("plate=");
      if (at == std::string::npos) continue;
      const auto found = sentAt.find(request.target.substr(at + 6) + "|");
      if (found == sentAt.end()) continue;
      delays.push_back(
          std::chrono::duration<double, std::milli>(request.at - found->second).count());
    }
  }
  std::printf(
      "camera 1's healthy receiver: %zu results, delay median %.1f ms, 99th percentile "
      "%.1f ms, largest %.1f ms\n",
      delays.size(), percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0));
  return folder.stop(*server) == 0 ? 0 : 1;
}

// One setting of the processor-time run: `results` 1080p results posted one after another.
int runProcessorTime(const fs::path& scratch, int results, bool saveImage) {
  qoks::testing::Receiver receiver;
  qoks::testing::HarbrinFolder folder(scratch);
  folder.main.systemLevel = 3;
  folder.main.saveImage = saveImage;
  folder.main.sizeImage = 0;
  folder.control.modeDB = 2;
  qoks::ControlSignal rule;
  rule.on = true;
  rule.typeSendAll = true;
  rule.signal.typeRequest = 1;
  rule.signal.image = true;
  rule.signal.URL = "http://localhost:" + std::to_string(receiver.port()) + "/open";
  rule.signal.body = "<plate>{plate}</plate>";
  folder.cameras = {{0, {rule}}};
  auto server = startServer(folder);
  if (!server) return 1;
  const std::string key = folder.resultKey();
  qoks::testing::DataInput input;
  input.image = cameraFrame(1920, 1080);
  input.xywh = "800,600,200,50";
  input.xywhobject = "600,300,600,500";
  // The forms are made before the clock starts: only the server's work is measured.
  std::vector<httplib::MultipartFormDataItems> forms;
  for (int i = 0; i < results; ++i) {
    input.plate = std::string("A") + std::to_string(100 + i % 900) + "BC77";
    forms.push_back(qoks::testing::dataInputForm(input, key));
  }
  const double idleStart = processorMs(server->pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idlePerSecond = (processorMs(server->pid()) - idleStart) / 2.0;
  const double before = processorMs(server->pid());
  const auto start = Clock::now();
  int accepted = 0;
  for (const auto& form : forms) {
    const auto answer = qoks::testing::postDataInput(folder.port, form);
    if (answer && answer->body == "OK") ++accepted;
  }
  receiver.waitFor(static_cast<std::size_t>(accepted), 60000);
  // Until every journal task ended: the server's processor time stops growing but for idling.
  constexpr auto kSettle = std::chrono::milliseconds(300);
  for (double last = processorMs(server->pid());;) {
    std::this_thread::sleep_for(kSettle);
    const double now = processorMs(server->pid());
    const bool settled = now - last <= idlePerSecond * 0.3 * 2 + 5.0;
    last = now;
    if (settled) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = processorMs(server->pid()) - before - idlePerSecond * seconds;
  std::printf(
      "pictures %-9s  results %4d (sent %4zu)  %6.1f ms of processor per result (idle "
      "%.1f ms/s taken off)\n",
      saveImage ? "saved" : "not saved", accepted, receiver.requests().size(),
      accepted > 0 ? used / accepted : 0.0, idlePerSecond);
  std::fflush(stdout);
  return folder.stop(*server) == 0 ? 0 : 1;
}

// A scratch folder with its own runtime folder, removed afterwards.
template <class Run>
int inScratch(Run&& run) {
  std::string scratch = (fs::temp_directory_path() / "harbrin-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return 2;
  setenv("QOKS_RUNTIME_DIR", (fs::path(scratch) / "run").c_str(), 1);
  fs::create_directories(fs::path(scratch) / "run");
  const int code = run(fs::path(scratch));
  fs::remove_all(scratch);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "hung") {
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
    const std::string only = argc > 4 ? argv[4] : "";
    const struct {
      const char* name;
      int width, height;
    } sizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}, {"4K", 3840, 2160}};
    int code = 0;
    for (const auto& size : sizes) {
      if (!only.empty() && only != size.name) continue;
      code = std::max(code, inScratch([&](const fs::path& scratch) {
                        return runHung(scratch, seconds, clients, size.width, size.height);
                      }));
    }
    return code;
  }
  if (argc > 1 && std::string(argv[1]) == "cpu") {
    const int results = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    int code = 0;
    for (const bool save : {true, false}) {
      code = std::max(code, inScratch([&](const fs::path& scratch) {
                        return runProcessorTime(scratch / "prog", results, save);
                      }));
    }
    return code;
  }
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int perClient = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;

  std::string scratch = (fs::temp_directory_path() / "harbrin-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return 2;
  setenv("QOKS_RUNTIME_DIR", (fs::path(scratch) / "run").c_str(), 1);
  fs::create_directories(fs::path(scratch) / "run");

  int exitCode = 0;
  {
    qoks::testing::Receiver receiver;
    qoks::testing::HarbrinFolder folder(fs::path(scratch) / "prog");
    folder.main.systemLevel = 3;
    folder.control.modeDB = 2;
    qoks::ControlSignal rule;
    rule.on = true;
    rule.typeSendAll = true;
    rule.signal.URL = "http://localhost:" + std::to_string(receiver.port()) + "/open?plate={plate}";
    folder.cameras = {{0, {rule}}};
    auto server = startServer(folder);
    if (!server) return 1;
    const std::string key = folder.resultKey();

    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<int> accepted{0};
    std::atomic<int> busy{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < perClient; ++i) {
          qoks::testing::DataInput input;
          input.plate = std::string("A") + std::to_string(100 + c) + "BC" + std::to_string(i % 100);
          const auto form = qoks::testing::dataInputForm(input, key);
          const auto sent = Clock::now();
          const auto answer = qoks::testing::postDataInput(folder.port, form);
          latencies[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (!answer) {
            ++failed;
          } else if (answer->status == 503) {
            ++busy;
          } else if (answer->body == "OK") {
            ++accepted;
          } else {
            ++failed;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    receiver.waitFor(static_cast<std::size_t>(accepted.load()), 20000);

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::printf(
        "clients %d, results %d, picture 64x48 BMP, one GET rule per result, journal and monthly "
        "database on\n",
        clients, clients * perClient);
    std::printf("accepted %d (%.0f per second), refused busy %d, failed %d, in %.2f s\n",
                accepted.load(), accepted.load() / seconds, busy.load(), failed.load(), seconds);
    std::printf("intake latency: median %.2f ms, 99th percentile %.2f ms\n", percentile(all, 0.5),
                percentile(all, 0.99));
    std::printf("forwarded to the receiver: %zu\n", receiver.requests().size());
    if (folder.stop(*server) != 0) exitCode = 1;
    const std::string log = folder.log();
    std::size_t sendErrors = 0;
    for (std::size_t at = log.find("HTTP(s) error: "); at != std::string::npos;
         at = log.find("HTTP(s) error: ", at + 1))
      ++sendErrors;
    std::printf("sends that got no answer (\"HTTP(s) error: \" in the log): %zu\n", sendErrors);
  }
  fs::remove_all(scratch);
  return exitCode;
}
