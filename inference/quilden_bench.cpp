// Benchmark of the inference server: images per second and latency (median, 99th percentile)
// of both image routes with 1, 2, 4 and 8 engines on real 1920x1080 frames (the bundled sample
// scenes, scaled, sent as JPEG and as BMP), against the same engine called in this process.
//
//   quilden_bench [--library <engine library>] [--dataconfig <engine data configuration>]
//                 [--requests <per run>] [--work-ms <stub recognition time>]
//                 [--engines <list, e.g. 1,8>] [--server <Quilden binary>]
//                 [--only connection]
//
// Without --library the stub engine is used, with a fixed recognition time (--work-ms, 20 ms
// by default), which isolates the server's own cost. With the real engine, pass its library
// and data configuration; the server and the in-process engines then run in the library's
// folder so that relative model paths resolve as in the program folder.
//
// --server runs another build of the server (an earlier one, to compare); --only connection
// runs the one-connection figures alone.
//
// Figures printed at the end:
//   overhead       server median minus in-process median, one engine, one client;
//   engine only    in-process recognition of an already decoded frame (no decode), with the
//                  image library on all cores and on one (the frame column says BMP: the
//                  frames are the BMP frames, decoded beforehand);
//   cpu ms/img     processor time of the recognising process (the server, or this process for
//                  the in-process runs) per image, all its threads: less sensitive to the load
//                  of the machine than elapsed time;
//   scaling        images per second with N engines against N times the rate of one engine
//                  in this process with the image library on one thread (linear scaling: each
//                  engine has its core), and against N engines in this process.
//   one connection requests sent back to back on one kept connection, as a camera sends its
//                  frames: "/CheckRun" (the server's cost of a request and its answer), a
//                  1920x1080 BMP frame through the memory route with a stub engine that takes
//                  no time (the route's overhead), and the copy of that frame out of its block
//                  in this process (the part of the overhead that the copy is); then the
//                  server's processor time and minor page faults per frame on that route.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/platform/dynamic_library.h"
#include "common/platform/process.h"
#include "common/platform/shared_block.h"
#include "common/testing/server_process.h"
#include "engine/exports/zorvik.h"
#include "inference/testing/free_port.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using ZorvPLateFn = decltype(&zorvPLate);

struct Options {
  fs::path server = QUILDEN_BINARY;
  bool connectionOnly = false;
  fs::path library = QUILDEN_STUB_ENGINE;
  fs::path dataConfig;
  int requests = 200;
  int workMs = 20;
  bool stub = true;
  std::vector<int> engines = {1, 2, 4, 8};
};

struct Stats {
  double imagesPerSecond = 0;
  double medianMs = 0;
  double p99Ms = 0;
  double cpuMsPerImage = 0;  // processor time of the recognising process per image, all threads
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

// What process `pid` has used so far, from the kernel's /proc/<pid>/stat.
struct ProcessUse {
  double cpuMs = 0;        // processor time, user and system, all threads
  double minorFaults = 0;  // pages faulted in without a read (fresh memory among them)
};

ProcessUse processUse(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  ProcessUse use;
  double ticks = 0;
  // After the name: state is field 3; minflt is field 10; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 10) use.minorFaults = std::stod(field);
    if (number >= 14) ticks += std::stod(field);
  }
  use.cpuMs = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return use;
}

double processCpuMs(pid_t pid) { return processUse(pid).cpuMs; }

// The machine's load average over the last minute, as the kernel reports it.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The image library's threads per engine, as the server sizes them.
int imageLibraryThreads(int engines) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, cores / std::max(1, engines));
}

enum class Format { jpeg, bmp };
const char* formatName(Format format) { return format == Format::jpeg ? "JPEG" : "BMP"; }

// The bundled sample scenes scaled to 1920x1080, decoded and encoded in both formats.
struct Frames {
  std::vector<cv::Mat> decoded;
  std::map<Format, std::vector<std::string>> encoded;
  size_t largest = 0;
};

Frames loadFrames() {
  Frames frames;
  const fs::path folder = fs::path(QUILDEN_SOURCE_DIR) / "data" / "samples";
  std::vector<fs::path> scenes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") scenes.push_back(entry.path());
  }
  std::sort(scenes.begin(), scenes.end());
  for (const fs::path& scene : scenes) {
    const cv::Mat image = cv::imread(scene.string(), cv::IMREAD_COLOR);
    if (image.empty()) continue;
    cv::Mat frame;
    cv::resize(image, frame, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
    frames.decoded.push_back(frame);
    for (Format format : {Format::jpeg, Format::bmp}) {
      std::vector<unsigned char> bytes;
      cv::imencode(format == Format::jpeg ? ".jpg" : ".bmp", frame, bytes);
      frames.encoded[format].emplace_back(bytes.begin(), bytes.end());
      frames.largest = std::max(frames.largest, bytes.size());
    }
  }
  return frames;
}

// The engine library loaded into this process (kept loaded until the program ends).
struct InProcess {
  std::unique_ptr<qoks::platform::DynamicLibrary> library;
  ZorvikInitFn init = nullptr;
  ZorvikReleaseFn release = nullptr;
  ZorvAddImageFn addImage = nullptr;
  ZorvInferenceFn inference = nullptr;
  ZorvGetResultJSONFn getResult = nullptr;
  ZorvGetAddResultJSONFn getAddResult = nullptr;
  ZorvPLateFn recognize = nullptr;  // absent from the stub
  fs::path workingDir;
};

// Creates an engine in the library's folder, so that relative model paths resolve as in the
// program folder. Null (with the reason on the error stream) when it cannot start.
ZorvikObject* createEngine(const InProcess& lib, const Options& options) {
  const fs::path previous = fs::current_path();
  fs::current_path(lib.workingDir);
  int32_t status = -1;
  ZorvikObject* engine = lib.init(options.dataConfig.c_str(), &status);
  fs::current_path(previous);
  if (engine == nullptr || status != 0) {
    std::cerr << "error: the in-process engine did not start (status " << status << ") with "
              << options.dataConfig << " in " << lib.workingDir << "\n";
    if (engine != nullptr) lib.release(&engine);
    return nullptr;
  }
  return engine;
}

std::optional<InProcess> loadInProcess(const Options& options) {
  InProcess lib;
  auto library = qoks::platform::DynamicLibrary::open(fs::absolute(options.library));
  if (!library) {
    std::cerr << "error: cannot load " << options.library << ": " << library.status().message()
              << "\n";
    return std::nullopt;
  }
  lib.library = std::move(library).value();
  lib.init = lib.library->function<ZorvikInitFn>("ZorvikInit");
  lib.release = lib.library->function<ZorvikReleaseFn>("ZorvikRelease");
  lib.addImage = lib.library->function<ZorvAddImageFn>("zorvAddImage");
  lib.inference = lib.library->function<ZorvInferenceFn>("zorvinference");
  lib.getResult = lib.library->function<ZorvGetResultJSONFn>("zorvGetResultJSON");
  lib.getAddResult = lib.library->function<ZorvGetAddResultJSONFn>("zorvGetAddResultJSON");
  lib.recognize = lib.library->function<ZorvPLateFn>("zorvPLate");
  lib.workingDir = options.stub ? fs::current_path() : fs::absolute(options.library).parent_path();
  if (!lib.init || !lib.release || !lib.addImage || !lib.inference || !lib.getResult ||
      !lib.getAddResult) {
    std::cerr << "error: " << options.library << " lacks an engine function\n";
    return std::nullopt;
  }
  return lib;
}

// `engines` in-process engines, each on its own thread, recognise `requests` encoded frames in
// all, as a server worker does (decode included), with the image library on `threads` threads
// (0: as the server sizes them). Empty stats when an engine did not start.
Stats runInProcess(const InProcess& lib, const Options& options,
                   const std::vector<std::string>& frames, int engines, int threads,
                   int& failures) {
  std::vector<ZorvikObject*> handles;
  for (int e = 0; e < engines; ++e) {
    ZorvikObject* engine = createEngine(lib, options);
    if (engine == nullptr) break;
    handles.push_back(engine);
  }
  Stats stats;
  if (static_cast<int>(handles.size()) == engines) {
    cv::setNumThreads(threads > 0 ? threads : imageLibraryThreads(engines));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> latencies(handles.size());
    const double cpuStart = processCpuMs(getpid());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t e = 0; e < handles.size(); ++e) {
      threads.emplace_back([&, e] {
        std::vector<char> a(10000), b(10000);
        for (int i; (i = next.fetch_add(1)) < options.requests;) {
          const std::string& frame = frames[static_cast<size_t>(i) % frames.size()];
          const auto t = Clock::now();
          int32_t status =
              lib.addImage(handles[e], reinterpret_cast<const unsigned char*>(frame.data()),
                           static_cast<int32_t>(frame.size()));
          if (status == 0) status = lib.inference(handles[e]);
          if (status == 0) status = lib.getResult(handles[e], a.data(), 10000);
          if (status == 0) status = lib.getAddResult(handles[e], b.data(), 10000);
          if (status != 0) ++failed;
          latencies[e].push_back(msSince(t));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const double wall = msSince(start) / 1000.0;
    stats.cpuMsPerImage = (processCpuMs(getpid()) - cpuStart) / options.requests;
    failures += failed.load();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    const double cpu = stats.cpuMsPerImage;
    stats = summarize(all, wall);
    stats.cpuMsPerImage = cpu;
  }
  for (ZorvikObject* engine : handles) lib.release(&engine);
  return stats;
}

// One in-process engine recognising already decoded frames: the engine's own time, no decode.
Stats runEngineOnly(const InProcess& lib, const Options& options,
                    const std::vector<cv::Mat>& frames, int threads) {
  if (!lib.recognize) return {};
  ZorvikObject* engine = createEngine(lib, options);
  if (engine == nullptr) return {};
  cv::setNumThreads(threads);
  std::vector<double> latencies;
  const double cpuStart = processCpuMs(getpid());
  const auto start = Clock::now();
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    lib.recognize(engine, {frames[static_cast<size_t>(i) % frames.size()]});
    latencies.push_back(msSince(t));
  }
  Stats stats = summarize(latencies, msSince(start) / 1000.0);
  stats.cpuMsPerImage = (processCpuMs(getpid()) - cpuStart) / options.requests;
  lib.release(&engine);
  return stats;
}

class Server {
 public:
  Server(const Options& options, const fs::path& folder, int engines) : folder_(folder) {
    fs::create_directories(folder / "configs");
    fs::copy_file(options.server, folder / "Quilden", fs::copy_options::overwrite_existing);
    fs::copy_file(options.library, folder / "libzorvikCPU.so",
                  fs::copy_options::overwrite_existing);
    port_ = quilden::testing::freeLoopbackPort();
    const nlohmann::json document = {
        {"versionKVS", 1},         {"maxImagesInQueue", 100},
        {"gpuObjects", engines},   {"mode", 2},
        {"port", port_},           {"pathToConfigForLibrary", options.dataConfig.string()},
        {"plateTemplates", {"ru"}}};
    std::ofstream(folder / "configs" / "qz_recog_config_srv.json") << document.dump();
    qoks::platform::SpawnOptions spawn;
    spawn.nullStdio = true;
    spawn.workingDir = options.stub ? folder : fs::absolute(options.library).parent_path();
    const auto pid =
        qoks::platform::spawnProcess(folder / "Quilden",
                                     {(folder / "configs" / "qz_recog_config_srv.json").string(),
                                      (folder / "QuildenLog.txt").string()},
                                     spawn);
    if (pid) {
      pid_ = *pid;
    } else {
      std::cerr << pid.status().toString() << "\n";
    }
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

  double cpuMs() const { return pid_ ? processCpuMs(*pid_) : 0; }
  ProcessUse use() const { return pid_ ? processUse(*pid_) : ProcessUse{}; }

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
const char* routeName(Route route) {
  return route == Route::image ? "/ImageInference" : "/ImageMemoryInference";
}

// `clients` threads send `requests` frames in all (taking the frames in turn) and wait for each
// answer. On the memory route each client writes its frame into its own block before it asks,
// as a camera program does; that write is not part of the latency.
Stats runRoute(const Server& server, Route route, const std::vector<std::string>& frames,
               size_t blockSize, int clients, int requests, int& failures) {
  std::vector<std::unique_ptr<qoks::platform::SharedBlock>> blocks;
  if (route == Route::memory) {
    for (int c = 0; c < clients; ++c) {
      auto block =
          qoks::platform::SharedBlock::create("QuildenBenchFrame" + std::to_string(c), blockSize,
                                              qoks::platform::SharedBlock::Existing::replace);
      if (!block) {
        std::cerr << block.status().toString() << "\n";
        failures += requests;
        return {};
      }
      blocks.push_back(std::move(block).value());
    }
  }
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  const double cpuStart = server.cpuMs();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = server.client();
      for (int i; (i = next.fetch_add(1)) < requests;) {
        const std::string& frame = frames[static_cast<size_t>(i) % frames.size()];
        if (route == Route::memory) {
          std::memcpy(blocks[static_cast<size_t>(c)]->data(), frame.data(), frame.size());
        }
        const auto t = Clock::now();
        const httplib::Result answer =
            route == Route::image
                ? client.Post("/ImageInference",
                              httplib::MultipartFormDataItems{
                                  {"image", frame, "frame", "application/octet-stream"}})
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
  const double cpuPerImage = (server.cpuMs() - cpuStart) / requests;
  for (int c = 0; c < clients; ++c) {
    // Each was made above; a block already gone changes no figure.
    (void)qoks::platform::SharedBlock::remove("QuildenBenchFrame" + std::to_string(c));
  }
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  failures += failed.load();
  Stats stats = summarize(all, wall);
  stats.cpuMsPerImage = cpuPerImage;
  return stats;
}

// The "one connection" figures (see the top of this file).
int runOneConnection(const Options& options, const fs::path& scratch, const Frames& frames) {
  Options noWork = options;
  noWork.stub = true;
  noWork.library = QUILDEN_STUB_ENGINE;
  noWork.dataConfig = scratch / "stub-no-work.json";
  std::ofstream(noWork.dataConfig) << nlohmann::json{{"workMs", 0}}.dump();
  Server server(noWork, scratch / "one-connection", 1);
  if (!server.waitUntilServing()) return 1;
  const std::string& frame = frames.encoded.at(Format::bmp)[0];
  const std::string blockName = "QuildenBenchOneConnection";
  auto created = qoks::platform::SharedBlock::create(
      blockName, frame.size(), qoks::platform::SharedBlock::Existing::replace);
  if (!created) {
    std::cerr << created.status().toString() << "\n";
    return 1;
  }
  const auto block = std::move(created).value();
  std::memcpy(block->data(), frame.data(), frame.size());

  auto client = server.client();
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as curl sends: only the server's writes can then stall
  std::vector<double> checkRun, memory, copy, plain;
  int failures = 0;
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    const auto answer = client.Post("/CheckRun");
    checkRun.push_back(msSince(t));
    if (!answer || answer->body != "OK") ++failures;
  }
  // One frame first, not counted: a camera's frames after its first one are what it waits on.
  const auto memoryRequest = [&] {
    return client.Post("/ImageMemoryInference",
                       httplib::MultipartFormDataItems{
                           {"memoryname", blockName, "memoryname", "text/plain"},
                           {"bytes", std::to_string(frame.size()), "bytes", "text/plain"}});
  };
  if (!server.recognised(memoryRequest())) ++failures;
  const ProcessUse before = server.use();
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    const auto answer = memoryRequest();
    memory.push_back(msSince(t));
    if (!server.recognised(answer)) ++failures;
  }
  const ProcessUse after = server.use();
  std::vector<unsigned char> buffer(frame.size());
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    if (!qoks::platform::SharedBlock::readCopy(blockName, buffer.data(), buffer.size()).ok()) {
      ++failures;
    }
    copy.push_back(msSince(t));
  }
  // The same bytes copied from memory to memory: what the machine gives a copy now.
  for (int i = 0; i < options.requests; ++i) {
    const auto t = Clock::now();
    std::memcpy(buffer.data(), frame.data(), frame.size());
    plain.push_back(msSince(t));
  }
  (void)qoks::platform::SharedBlock::remove(blockName);
  const Stats c = summarize(checkRun, 1);
  const Stats m = summarize(memory, 1);
  const Stats k = summarize(copy, 1);
  const Stats p = summarize(plain, 1);
  std::printf("\none connection, back to back (%d requests each; median, p99):\n",
              options.requests);
  std::printf("  %-34s %8.3f ms %8.3f ms\n", "/CheckRun", c.medianMs, c.p99Ms);
  std::printf("  %-34s %8.3f ms %8.3f ms   (%zu-byte BMP frame, stub engine without work)\n",
              "/ImageMemoryInference", m.medianMs, m.p99Ms, frame.size());
  std::printf("  %-34s %8.3f ms %8.3f ms\n", "copy of that frame out of its block", k.medianMs,
              k.p99Ms);
  std::printf("  %-34s %8.3f ms %8.3f ms\n", "memcpy of that frame (for scale)", p.medianMs,
              p.p99Ms);
  std::printf("  shared-memory route over /CheckRun: %+.3f ms median\n", m.medianMs - c.medianMs);
  // Both hardly depend on the machine's load: the figures to compare builds by on a busy one.
  std::printf(
      "  the server per frame on that route: %.3f ms processor time, %.0f minor page faults\n",
      (after.cpuMs - before.cpuMs) / options.requests,
      (after.minorFaults - before.minorFaults) / options.requests);
  if (failures > 0) std::printf("  %d requests or copies failed\n", failures);
  return failures > 0 ? 1 : 0;
}

void printRow(const std::string& what, Format format, int engines, int clients, const Stats& s) {
  std::printf("%-24s %-5s %7d %7d %10.1f %10.2f %10.2f %10.2f   load %s\n", what.c_str(),
              formatName(format), engines, clients, s.imagesPerSecond, s.medianMs, s.p99Ms,
              s.cpuMsPerImage, loadAverage().c_str());
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const int value = std::atoi(item.c_str());
    if (value >= 1 && value <= 16) values.push_back(value);
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--library") {
      options.library = fs::absolute(argv[i + 1]);
      options.stub = false;
    } else if (flag == "--dataconfig") {
      options.dataConfig = fs::absolute(argv[i + 1]);
    } else if (flag == "--requests") {
      options.requests = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--work-ms") {
      options.workMs = std::atoi(argv[i + 1]);
    } else if (flag == "--engines") {
      options.engines = parseList(argv[i + 1]);
    } else if (flag == "--server") {
      options.server = fs::absolute(argv[i + 1]);
    } else if (flag == "--only" && std::string(argv[i + 1]) == "connection") {
      options.connectionOnly = true;
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.engines.empty()) {
    std::cerr << "--engines needs engine counts from 1 to 16\n";
    return 2;
  }

  // Own runtime and scratch folders, so that a running server is not disturbed.
  const fs::path scratch = qoks::testing::ownScratchFolder("quilden-bench");
  if (scratch.empty()) return 2;
  if (options.stub) {
    options.dataConfig = scratch / "stub.json";
    std::ofstream(options.dataConfig) << nlohmann::json{{"workMs", options.workMs}}.dump();
  }
  struct RemoveScratch {
    fs::path folder;
    ~RemoveScratch() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removeScratch{scratch};

  const Frames frames = loadFrames();
  if (frames.decoded.empty()) {
    std::cerr << "error: no sample scenes in " << QUILDEN_SOURCE_DIR << "/data/samples\n";
    return 1;
  }
  std::printf(
      "engine: %s%s\nframes: %zu sample scenes at 1920x1080 as JPEG (%zu bytes first) "
      "and BMP (%zu bytes); %d requests per run; %u cores\n\n",
      options.library.c_str(), options.stub ? " (stub)" : "", frames.decoded.size(),
      frames.encoded.at(Format::jpeg)[0].size(), frames.encoded.at(Format::bmp)[0].size(),
      options.requests, std::thread::hardware_concurrency());
  if (options.connectionOnly) return runOneConnection(options, scratch, frames);

  const std::optional<InProcess> lib = loadInProcess(options);
  if (!lib) return 1;

  std::printf("%-24s %-5s %7s %7s %10s %10s %10s %10s\n", "run", "frame", "engines", "clients",
              "images/s", "median ms", "p99 ms", "cpu ms/img");
  int failures = 0;
  // In-process figures: [format][engines], and one engine on one thread per format.
  std::map<Format, std::map<int, Stats>> inProcess;
  std::map<Format, Stats> oneCore;
  for (Format format : {Format::jpeg, Format::bmp}) {
    for (int engines : options.engines) {
      const Stats s = runInProcess(*lib, options, frames.encoded.at(format), engines, 0, failures);
      if (s.imagesPerSecond == 0) {
        std::printf("\nerror: the in-process baseline cannot run, so no figure can be compared\n");
        return 1;
      }
      inProcess[format][engines] = s;
      printRow("in process", format, engines, engines, s);
    }
    oneCore[format] = runInProcess(*lib, options, frames.encoded.at(format), 1, 1, failures);
    printRow("in process, 1 thread", format, 1, 1, oneCore[format]);
  }
  std::optional<Stats> engineOnlyAll, engineOnlyOne;
  if (lib->recognize) {
    engineOnlyAll = runEngineOnly(*lib, options, frames.decoded, imageLibraryThreads(1));
    engineOnlyOne = runEngineOnly(*lib, options, frames.decoded, 1);
    printRow("engine only, no decode", Format::bmp, 1, 1, *engineOnlyAll);
    printRow("engine only, 1 thread", Format::bmp, 1, 1, *engineOnlyOne);
  }
  std::printf("\n");

  // Server figures: [route][format][engines] with 2 clients per engine; one client per route
  // and format with one engine.
  std::map<Route, std::map<Format, std::map<int, Stats>>> served;
  std::map<Route, std::map<Format, Stats>> sequential;
  for (int engines : options.engines) {
    Server server(options, scratch / ("server" + std::to_string(engines)), engines);
    if (!server.waitUntilServing()) return 1;
    for (Route route : {Route::image, Route::memory}) {
      for (Format format : {Format::jpeg, Format::bmp}) {
        const auto& sent = frames.encoded.at(format);
        if (engines == 1) {
          const Stats one =
              runRoute(server, route, sent, frames.largest, 1, options.requests, failures);
          sequential[route][format] = one;
          printRow(routeName(route), format, engines, 1, one);
        }
        const int clients = engines * 2;
        const Stats many =
            runRoute(server, route, sent, frames.largest, clients, options.requests, failures);
        served[route][format][engines] = many;
        printRow(routeName(route), format, engines, clients, many);
      }
    }
  }

  const bool haveOne =
      std::find(options.engines.begin(), options.engines.end(), 1) != options.engines.end();
  if (haveOne) {
    std::printf("\ncost of the server per image (one engine, one client, median):\n");
    for (Route route : {Route::image, Route::memory}) {
      for (Format format : {Format::jpeg, Format::bmp}) {
        const double direct = inProcess[format][1].medianMs;
        const double server = sequential[route][format].medianMs;
        std::printf("  %-22s %-5s %+7.2f ms against in process (%+6.1f %%)", routeName(route),
                    formatName(format), server - direct, (server - direct) / direct * 100.0);
        if (engineOnlyAll) {
          std::printf(", %+7.2f ms against the engine alone", server - engineOnlyAll->medianMs);
        }
        // Processor time is far less sensitive to the machine's load than elapsed time.
        std::printf("; processor time %+7.2f ms against in process",
                    sequential[route][format].cpuMsPerImage - inProcess[format][1].cpuMsPerImage);
        if (engineOnlyAll) {
          std::printf(", %+7.2f ms against the engine alone",
                      sequential[route][format].cpuMsPerImage - engineOnlyAll->cpuMsPerImage);
        }
        std::printf("\n");
      }
    }
    std::printf("\nscaling (images per second with N engines):\n");
    for (int engines : options.engines) {
      if (engines == 1) continue;
      for (Format format : {Format::jpeg, Format::bmp}) {
        const double direct = inProcess[format][engines].imagesPerSecond;
        const double linear = engines * oneCore[format].imagesPerSecond;
        std::printf("  %2d engines %-5s in process %5.2f of %dx one", engines, formatName(format),
                    direct / linear, engines);
        for (Route route : {Route::image, Route::memory}) {
          const double rate = served[route][format][engines].imagesPerSecond;
          std::printf(" | %s %5.2f of %dx one, %5.2f of in process", routeName(route),
                      rate / linear, engines, rate / direct);
        }
        std::printf("\n");
      }
    }
  }
  if (runOneConnection(options, scratch, frames) != 0) ++failures;
  if (failures > 0) std::printf("\n%d requests were not recognised\n", failures);
  return failures > 0 ? 1 : 0;
}
