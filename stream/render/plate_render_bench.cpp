// How fast plates are drawn with the real font: one plate per iteration, as the camera
// program's overlay and a training-data generator ask for them.
#include <benchmark/benchmark.h>

#include <string>

#include "stream/render/plate_image_generator.h"

namespace {

using qoks::render::PlateImageGenerator;

// Loads the templates on the first call and keeps the pointer in a static, so the benchmarks share
// one generator. Callers fetch it before their timed loop, which keeps loading out of the
// measurements.
PlateImageGenerator& generator() {
  static PlateImageGenerator* g = qoks::render::initPlateImageGenerator(
      std::string(QOKS_SOURCE_DIR) + "/data/platetemplates.json", "fonts");
  return *g;
}

void drawOne(benchmark::State& state, const std::string& name, const std::string& text) {
  PlateImageGenerator& g = generator();
  // Tested before the loop, so a name without a drawer is reported as an error instead of
  // producing a timing.
  if (g.drawers.count(name) == 0) {
    state.SkipWithError("template not loaded");
    return;
  }
  // DoNotOptimize keeps the compiler from dropping a result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(qoks::render::drawPlateByTemplate(&g, text, name));
}

void oneLinePlate(benchmark::State& state) { drawOne(state, "base_1", "A123BC[77]"); }
void twoLinePlate(benchmark::State& state) { drawOne(state, "base_1A", "A123*BC[77]"); }
void regionLeftPlate(benchmark::State& state) { drawOne(state, "kgorg_after2016", "[01]123AB"); }

// Times the overload that takes a layout; one layout object is reused across iterations.
void plateWithBoxes(benchmark::State& state) {
  PlateImageGenerator& g = generator();
  qoks::render::PlateLayout layout;
  for (auto _ : state)
    benchmark::DoNotOptimize(qoks::render::drawPlateByTemplate(&g, "A123BC[77]", "base_1", layout));
}

BENCHMARK(oneLinePlate);
BENCHMARK(twoLinePlate);
BENCHMARK(regionLeftPlate);
BENCHMARK(plateWithBoxes);

}  // namespace
