// Time to read one plate with the shipped symbol networks on one core: rectification, the symbols
// detector and one classifier pass per symbol, for plates of the bundled sample scenes whose
// boxes are given (the plate detector is not run).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/data_config.h"
#include "engine/zorvik_object.h"
#include "tools/models/plate_accuracy.h"

namespace {

void BM_ReadOnePlate(benchmark::State& state) {
  std::filesystem::current_path(QOKS_SOURCE_DIR);
  cv::setNumThreads(1);
  ZorvikObject engine(zorvik::loadDataConfig("data/zorvikdataconfigsmall.json"));
  if (engine.getInitError() != 0) {
    state.SkipWithError("the engine did not start");
    return;
  }
  ZorvikSetting setting;
  setting.templateCountries = {"ru", "kz", "uz", "tj", "az", "by", "am", "kg"};
  engine.applySettings(setting);
  const auto samples = qoks::models::readLabels("data/samples/labels.csv");
  std::vector<std::pair<cv::Mat, zorvik::PlateDetection>> plates;
  for (const auto& s : samples) {
    const cv::Mat image = cv::imread(s.path, cv::IMREAD_COLOR);
    for (const auto& l : s.plates)
      plates.push_back({image, {1.0f, l.box.x, l.box.y, l.box.width, l.box.height, 0}});
  }
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [image, box] = plates[k++ % plates.size()];
    std::vector<std::vector<PlateResult>> read;
    benchmark::DoNotOptimize(engine.stages->readPlates(engine, {image}, {{box}}, read));
  }
}
BENCHMARK(BM_ReadOnePlate)->Unit(benchmark::kMillisecond);

}  // namespace
