// Time to read one plate with the shipped symbol networks on one core: rectification, the symbols
// detector and one classifier pass per symbol, for plates of the bundled sample scenes whose
// boxes are given (the plate detector is not run). Argument 1 gives each plate a box loose around
// it (1.3 times its width, 3 times its height, centred), which is read twice: the second time from
// the box around its symbols.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/reading/data_config.h"
#include "engine/reading/zorvik_object.h"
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
    for (const auto& l : s.plates) {
      cv::Rect box = l.box;
      if (state.range(0) == 1) {
        const cv::Size loose(box.width * 13 / 10, box.height * 3);
        box = cv::Rect(box.x - (loose.width - box.width) / 2,
                       box.y - (loose.height - box.height) / 2, loose.width, loose.height) &
              cv::Rect(0, 0, image.cols, image.rows);
      }
      plates.push_back({image, {1.0f, box.x, box.y, box.width, box.height, 0}});
    }
  }
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [image, box] = plates[k++ % plates.size()];
    std::vector<std::vector<PlateResult>> read;
    benchmark::DoNotOptimize(engine.stages->readPlates(engine, {image}, {{box}}, read));
  }
}
BENCHMARK(BM_ReadOnePlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
