// Throughput of the result store: the journal line with its picture and the database row, in
// process from several threads as the intake's tasks call them, and the whole program's
// "/DataInput" with journal, pictures and database on (results accepted per second; refusals
// with 503 are counted apart).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/process.h"
#include "control/journal.h"
#include "control/journal_db.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;

// A camera-sized frame that does not compress to nothing: gradients and noise.
cv::Mat cameraFrame(int width, int height) {
  cv::Mat frame = testing::testPicture(width, height);
  cv::Mat noise(frame.size(), frame.type());
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
  frame += noise;
  return frame;
}

// Processor time of the whole process so far (all threads), in seconds: less disturbed by the
// machine's load than elapsed time.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

fs::path freshFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qoks-journal-bench-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Arguments: threads, frame width (height = width * 9 / 16), sizeImage.
void BM_JournalAndDatabase(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const fs::path dir = freshFolder("store");
  RecognitionJournal journal;
  journal.setJournalSettings(dir.string(), "{datetime} number: {plate}, direction: {direction}",
                             "Y-m-d H:M:S", true, static_cast<int32_t>(state.range(2)), 0, 0, true);
  JournalDB db(dir.string(), 2);
  db.registerCamera(0);
  const cv::Mat frame = cameraFrame(width, width * 9 / 16);
  constexpr int kPerThread = 25;
  int64_t seconds = 1700000000;
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          ResultRecord record;
          record.number = "T" + std::to_string(t) + "N" + std::to_string(i);
          record.templateName = "rus";
          record.zone = "ru";
          const int64_t at = seconds + i;
          if (journal.writeJournal(record, {}, frame, at).ok()) (void)db.insertData(record, {}, at);
        }
      });
    }
    for (std::thread& w : workers) w.join();
    seconds += kPerThread;
  }
  const double results = static_cast<double>(state.iterations()) * threads * kPerThread;
  state.counters["results/s"] = benchmark::Counter(results, benchmark::Counter::kIsRate);
  state.counters["cpu_ms/result"] = (processCpuSeconds() - cpuBefore) * 1000.0 / results;
  fs::remove_all(dir);
}
BENCHMARK(BM_JournalAndDatabase)
    ->Args({1, 640, 0})
    ->Args({8, 640, 0})
    ->Args({1, 1280, 0})
    ->Args({8, 1280, 0})
    ->Args({8, 1920, 0})
    ->Args({8, 1920, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The whole program: senders post results with camera pictures (BMP, as the camera programs
// send them) as fast as they can. "harbrin_cpu_ms/result" is the program's own processor time
// per accepted result: its cost beside the other programs of a machine, little disturbed by load.
// Arguments: senders, frame width (height = width * 9 / 16), saveImage (0 or 1).
void BM_DataInputWithJournalPicturesAndDatabase(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  testing::HarbrinFolder folder(freshFolder("intake"));
  folder.main.saveImage = state.range(2) != 0;
  folder.control.modeDB = 2;
  folder.cameras = {{0, {}}};
  auto server = folder.start();
  if (!server) {
    state.SkipWithError("Harbrin did not start");
    return;
  }
  testing::DataInput input;
  input.image = cameraFrame(width, width * 9 / 16);
  const auto form = testing::dataInputForm(input, folder.resultKey());
  constexpr int kPerSender = 50;
  std::atomic<int64_t> accepted{0};
  std::atomic<int64_t> refused{0};
  const Result<double> harbrinBefore = platform::processorSeconds(server->pid());
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int s = 0; s < senders; ++s) {
      workers.emplace_back([&] {
        for (int i = 0; i < kPerSender; ++i) {
          const auto answer = testing::postDataInput(folder.port, form);
          if (answer && answer->status == 200 && answer->body == "OK") ++accepted;
          if (answer && answer->status == 503) ++refused;
        }
      });
    }
    for (std::thread& w : workers) w.join();
  }
  state.counters["accepted/s"] =
      benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kIsRate);
  state.counters["refused/s"] =
      benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kIsRate);
  const Result<double> harbrinAfter = platform::processorSeconds(server->pid());
  if (harbrinBefore.ok() && harbrinAfter.ok() && accepted > 0)
    state.counters["harbrin_cpu_ms/result"] =
        (harbrinAfter.value() - harbrinBefore.value()) * 1000.0 / static_cast<double>(accepted);
  folder.stop(*server);
  fs::remove_all(folder.dir);
}
BENCHMARK(BM_DataInputWithJournalPicturesAndDatabase)
    ->Args({4, 1920, 1})
    ->Args({4, 1920, 0})
    ->Args({1, 1280, 1})
    ->Args({8, 1280, 1})
    ->Args({8, 1280, 0})
    ->Args({8, 640, 1})
    ->Args({8, 640, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qoks

BENCHMARK_MAIN();
