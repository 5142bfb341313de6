// Work per frame of the tracker for a vehicle that stands in view with a flickering reading:
// the time of one update must not grow with the number of frames already seen.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/tracker/tracker.h"

namespace {

PlateResult standingPlate(std::minstd_rand& random) {
  static const std::vector<std::string> readings = {"A123BC77", "A123BC71", "A128BC77", "?123BC77"};
  PlateResult plate;
  plate.x = 800;
  plate.y = 600;
  plate.width = 120;
  plate.height = 30;
  const std::string& text = random() % 3 == 0 ? readings[random() % readings.size()] : readings[0];
  plate.strings = {text};
  plate.templates = {"ru1"};
  plate.zones = {"ru"};
  plate.confidence = {0.9f};
  plate.score = 0.8f;
  return plate;
}

void BM_StandingVehicleUpdate(benchmark::State& state) {
  int64_t now = 0;
  Trajectory tracker(1080, 1920, 5000, 25, 0, [&now] { return now; });
  std::minstd_rand random(7);
  // The frames already seen before the measured ones.
  for (int64_t frame = 0; frame < state.range(0); ++frame) {
    now += 40'000'000;
    tracker.updateTrajectory({standingPlate(random)}, {});
  }
  for (auto _ : state) {
    now += 40'000'000;
    tracker.updateTrajectory({standingPlate(random)}, {});
    benchmark::DoNotOptimize(tracker.tracks.data());
  }
  state.counters["points"] = static_cast<double>(tracker.tracks.at(0).points.size());
}
BENCHMARK(BM_StandingVehicleUpdate)->Arg(100)->Arg(10'000)->Arg(100'000);

}  // namespace
