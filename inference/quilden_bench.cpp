// Benchmark of the inference server: images per second and latency (median, 99th percentile)
// of both image routes with 1, 2, 4 and 8 engines on 1920x1080 frames, and the server's
// overhead against calling the engine directly in one process.
//
//   quilden_bench [--library <engine library>] [--dataconfig <engine data configuration>]
//                 [--requests <per run>] [--work-ms <stub recognition time>]
//
// Without --library the stub engine is used, with a fixed recognition time (--work-ms, 20 ms
// by default), which isolates the server's own cost. With the real engine, pass its library
// and data configuration; the server then runs in the library's folder so that relative model
// paths resolve as in the program folder.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/platform/dynamic_library.h"
#include "common/platform/process.h"
#include "common/platform/shared_block.h"
#include "engine/zorvik.h"
#include "inference/testing/free_port.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  fs::path library = QUILDEN_STUB_ENGINE;
  fs::path dataConfig;
  int requests = 200;
  int workMs = 20;
  bool stub = true;
};

struct Stats {
  double imagesPerSecond = 0;
  double medianMs = 0;
  double p99Ms = 0;
};

Stats summarize(std::vector<double> latenciesMs, double wallSeconds) {
  Stats stats;
  if (latenciesMs.empty()) return stats;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  stats.imagesPerSecond = static_cast<double>(latenciesMs.size()) / wallSeconds;
  stats.medianMs = latenciesMs[latenciesMs.size() / 2];
  stats.p99Ms = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
  return stats;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A 1920x1080 frame with some structure, encoded as BMP like the camera programs send it.
std::string makeFrame() {
  cv::Mat frame(1080, 1920, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  std::vector<unsigned char> bmp;
  cv::imencode(".bmp", frame, bmp);
  return std::string(bmp.begin(), bmp.end());
}

// Recognition of `frame` through the library in this process, one engine, no server.
Stats runDirect(const Options& options, const std::string& frame) {
  std::string error;
  // Kept loaded until the program ends.
  static std::unique_ptr<qoks::platform::DynamicLibrary> library;
  library = qoks::platform::DynamicLibrary::open(fs::absolute(options.library), &error);
  if (!library) {
    std::cerr << "cannot load " << options.library << ": " << error << "\n";
    return {};
  }
  auto init = library->function<ZorvikInitFn>("ZorvikInit");
  auto addImage = library->function<ZorvAddImageFn>("zorvAddImage");
  auto inference = library->function<ZorvInferenceFn>("zorvinference");
  auto getResult = library->function<ZorvGetResultJSONFn>("zorvGetResultJSON");
  auto getAddResult = library->function<ZorvGetAddResultJSONFn>("zorvGetAddResultJSON");
  auto release = library->function<ZorvikReleaseFn>("ZorvikRelease");
  int32_t status = -1;
  ZorvikObject* engine = init(options.dataConfig.c_str(), &status);
  if (engine == nullptr) {
    std::cerr << "engine creation failed: " << status << "\n";
    return {};
  }
  std::vector<char> a(10000), b(10000);
  std::vector<double> latencies;
  const auto start = Clock::now();
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    addImage(engine, reinterpret_cast<const unsigned char*>(frame.data()),
             static_cast<int32_t>(frame.size()));
    inference(engine);
    getResult(engine, a.data(), 10000);
    getAddResult(engine, b.data(), 10000);
    latencies.push_back(msSince(t));
  }
  const Stats stats = summarize(latencies, msSince(start) / 1000.0);
  release(&engine);
  return stats;
}

class Server {
 public:
  Server(const Options& options, const fs::path& folder, int engines) : folder_(folder) {
    fs::create_directories(folder / "configs");
    fs::copy_file(QUILDEN_BINARY, folder / "Quilden", fs::copy_options::overwrite_existing);
    fs::copy_file(options.library, folder / "libzorvikCPU.so",
                  fs::copy_options::overwrite_existing);
    port_ = quilden::testing::freeLoopbackPort();
    const nlohmann::json document = {
        {"versionKVS", 1},          {"maxImagesInQueue", 100},
        {"gpuObjects", engines},    {"mode", 2},
        {"port", port_},            {"pathToConfigForLibrary", options.dataConfig.string()},
        {"plateTemplates", {"ru"}}};
    std::ofstream(folder / "configs" / "qz_recog_config_srv.json") << document.dump();
    qoks::platform::SpawnOptions spawn;
    spawn.nullStdio = true;
    spawn.workingDir = options.stub ? folder : fs::absolute(options.library).parent_path();
    pid_ = qoks::platform::spawnProcess(
        folder / "Quilden",
        {(folder / "configs" / "qz_recog_config_srv.json").string(),
         (folder / "QuildenLog.txt").string()},
        spawn);
    key_ = qoks::loadCipherKeys(folder / "configs").resultKey;
  }
  ~Server() {
    client().Post("/StopServer");
    if (pid_ && !qoks::platform::waitForProcess(*pid_, 10000).finished) {
      qoks::platform::terminateProcess(*pid_);
      qoks::platform::waitForProcess(*pid_, 10000);
    }
  }

  bool waitUntilServing() {
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (pid_ && Clock::now() < deadline && qoks::platform::isProcessRunning(*pid_)) {
      auto answer = client().Post("/CheckRun");
      if (answer && answer->body == "OK") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cerr << "the server did not start; see " << (folder_ / "QuildenLog.txt") << "\n";
    return false;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::minutes(5));
    c.set_write_timeout(std::chrono::minutes(5));
    return c;
  }

  // True when the answer decrypts to status 0; otherwise the reason goes to the error stream.
  bool recognised(const httplib::Result& answer) const {
    if (!answer) {
      std::cerr << "no answer: " << httplib::to_string(answer.error()) << "\n";
      return false;
    }
    const std::string text =
        answer->status == 200 ? qoks::decryptFromHex(answer->body, key_) : std::string();
    if (text.rfind("{\"status\":0", 0) == 0) return true;
    std::cerr << "HTTP " << answer->status << ": " << text.substr(0, 40) << "\n";
    return false;
  }

 private:
  fs::path folder_;
  int port_ = 0;
  std::optional<pid_t> pid_;
  std::string key_;
};

enum class Route { image, memory };

// `clients` threads send `requests` images in all and wait for each answer.
Stats runRoute(const Server& server, Route route, const std::string& frame, int clients,
               int requests, int& failures) {
  std::vector<std::unique_ptr<qoks::platform::SharedBlock>> blocks;
  if (route == Route::memory) {
    for (int c = 0; c < clients; ++c) {
      auto block = qoks::platform::SharedBlock::create(
          "QuildenBenchFrame" + std::to_string(c), frame.size() * 3 / 2,
          qoks::platform::SharedBlock::Existing::replace);
      std::memcpy(block->data(), frame.data(), frame.size());
      blocks.push_back(std::move(block));
    }
  }
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = server.client();
      while (next.fetch_add(1) < requests) {
        const auto t = Clock::now();
        const httplib::Result answer =
            route == Route::image
                ? client.Post("/ImageInference",
                              httplib::MultipartFormDataItems{
                                  {"image", frame, "frame.bmp", "image/bmp"}})
                : client.Post("/ImageMemoryInference",
                              httplib::MultipartFormDataItems{
                                  {"memoryname", "QuildenBenchFrame" + std::to_string(c),
                                   "memoryname", "text/plain"},
                                  {"bytes", std::to_string(frame.size()), "bytes", "text/plain"}});
        if (!server.recognised(answer)) ++failed;
        latencies[static_cast<size_t>(c)].push_back(msSince(t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double wall = msSince(start) / 1000.0;
  for (int c = 0; c < clients; ++c) {
    qoks::platform::SharedBlock::remove("QuildenBenchFrame" + std::to_string(c));
  }
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  failures += failed.load();
  return summarize(all, wall);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--library") {
      options.library = argv[i + 1];
      options.stub = false;
    } else if (flag == "--dataconfig") {
      options.dataConfig = fs::absolute(argv[i + 1]);
    } else if (flag == "--requests") {
      options.requests = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--work-ms") {
      options.workMs = std::atoi(argv[i + 1]);
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }

  // Own runtime and scratch folders, so that a running server is not disturbed.
  std::string scratchTemplate = (fs::temp_directory_path() / "quilden-bench-XXXXXX").string();
  if (mkdtemp(scratchTemplate.data()) == nullptr) return 2;
  const fs::path scratch = scratchTemplate;
  fs::create_directories(scratch / "run");
  fs::permissions(scratch / "run", fs::perms::owner_all, fs::perm_options::replace);
  setenv("QOKS_RUNTIME_DIR", (scratch / "run").c_str(), 1);
  if (options.stub) {
    options.dataConfig = scratch / "stub.json";
    std::ofstream(options.dataConfig) << nlohmann::json{{"workMs", options.workMs}}.dump();
  }

  const std::string frame = makeFrame();
  std::printf("engine: %s%s\nframe: 1920x1080 BMP, %zu bytes; %d requests per run\n\n",
              options.library.c_str(), options.stub ? " (stub)" : "", frame.size(),
              options.requests);

  const Stats direct = runDirect(options, frame);
  std::printf("direct call, 1 engine:      %8.1f images/s  median %8.2f ms  p99 %8.2f ms\n\n",
              direct.imagesPerSecond, direct.medianMs, direct.p99Ms);

  int failures = 0;
  std::printf("%-8s %-22s %8s %12s %10s %10s\n", "engines", "route", "clients", "images/s",
              "median ms", "p99 ms");
  double sequentialMedian[2] = {0, 0};
  for (int engines : {1, 2, 4, 8}) {
    Server server(options, scratch / ("server" + std::to_string(engines)), engines);
    if (!server.waitUntilServing()) return 1;
    for (Route route : {Route::image, Route::memory}) {
      const char* name = route == Route::image ? "/ImageInference" : "/ImageMemoryInference";
      if (engines == 1) {
        const Stats one = runRoute(server, route, frame, 1, options.requests, failures);
        sequentialMedian[route == Route::image ? 0 : 1] = one.medianMs;
        std::printf("%-8d %-22s %8d %12.1f %10.2f %10.2f\n", engines, name, 1,
                    one.imagesPerSecond, one.medianMs, one.p99Ms);
      }
      const int clients = engines * 2;
      const Stats many = runRoute(server, route, frame, clients, options.requests, failures);
      std::printf("%-8d %-22s %8d %12.1f %10.2f %10.2f\n", engines, name, clients,
                  many.imagesPerSecond, many.medianMs, many.p99Ms);
    }
  }

  std::printf("\noverhead against the direct call (one engine, one client, median):\n");
  for (int r = 0; r < 2; ++r) {
    const double overhead =
        direct.medianMs > 0 ? (sequentialMedian[r] - direct.medianMs) / direct.medianMs : 0;
    std::printf("  %-22s %+7.2f %%  (goal: under 5 %%)\n",
                r == 0 ? "/ImageInference" : "/ImageMemoryInference", overhead * 100.0);
  }
  if (failures > 0) std::printf("\n%d requests were not recognised\n", failures);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return failures > 0 ? 1 : 0;
}
