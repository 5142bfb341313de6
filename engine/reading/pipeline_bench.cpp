// Time of each recognition stage and of a whole recognition of a 1920 x 1080 frame, on one thread.
// The network stages and the whole recognition run once on each runtime: /onednn (8-bit integers
// for the networks calibrated for them), /onednn_float and /opencv.
//
// The networks are the fixture networks of engine/testdata unless QOKS_BENCH_DATACONFIG names a
// data configuration (for example the program folder's data/zorvikdataconfigsmall.json, run from
// the program folder so that its relative model paths resolve).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/networks/model_runner.h"
#include "engine/reading/alphabet.h"
#include "engine/reading/data_config.h"
#include "engine/reading/plate_strings.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/rectify.h"
#include "engine/reading/symbols.h"
#include "engine/reading/zorvik_object.h"

namespace zorvik {
namespace {

std::string fixture(const char* name) {
  return std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + name;
}

DataConfig benchConfig() {
  if (const char* path = std::getenv("QOKS_BENCH_DATACONFIG")) return loadDataConfig(path);
  DataConfig config = initDataConfig();
  config.valid = true;
  config.detectionmodelpath = fixture("plate_detector.onnx");
  config.symbolsdetectmodelpath = fixture("symbol_detector.onnx");
  config.classificationmodelpath = fixture("symbol_classifier.onnx");
  return config;
}

// A grey frame with a white plate carrying eight dark symbols at (720, 540, 384, 54).
cv::Mat benchFrame() {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 90, 90));
  cv::rectangle(frame, cv::Rect(700, 530, 430, 80), cv::Scalar(255, 255, 255), cv::FILLED);
  for (int i = 0; i < 8; ++i)
    cv::rectangle(frame, cv::Rect(740 + i * 45, 550, 25, 40), cv::Scalar(20, 20, 20), cv::FILLED);
  return frame;
}

const PlateTemplates& shippedTemplates() {
  static const PlateTemplates t =
      PlateTemplates::fromFile(std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json");
  return t;
}

void oneThread() { cv::setNumThreads(1); }

void BM_DecodeDetections(benchmark::State& state) {
  oneThread();
  std::vector<float> output(detectorOutputSize(640, 640, 6), 0.0f);
  // Forty cells above the threshold.
  for (std::size_t k = 0; k < 8400; k += 210) {
    float* row = &output[k * 11];
    row[2] = std::log(4.0f);
    row[3] = std::log(2.0f);
    row[4] = 0.9f;
    row[5] = 0.8f;
  }
  std::vector<PlateDetection> result;
  for (auto _ : state) {
    decodeDetections(output.data(), result, 1920, 1080, 640, 640, 0.25f, 6);
    benchmark::DoNotOptimize(result.data());
  }
}
BENCHMARK(BM_DecodeDetections);

// Registers `fn` once per runtime, in milliseconds, so that one run compares the runtimes:
// "fn/onednn" (8 bits where ranges lie), "fn/onednn_float" and "fn/opencv".
#define BENCH_EACH_RUNTIME(fn)                                                                     \
  BENCHMARK_CAPTURE(fn, onednn, NetworkRuntime::OneDnn)->Unit(benchmark::kMillisecond);            \
  BENCHMARK_CAPTURE(fn, onednn_float, NetworkRuntime::OneDnnFloat)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, opencv, NetworkRuntime::OpenCv)->Unit(benchmark::kMillisecond)

void BM_PlateDetection(benchmark::State& state, NetworkRuntime runtime) {
  oneThread();
  const ScopedNetworkRuntime use(runtime);
  const DataConfig config = benchConfig();
  PlateDetector detector(nativePath(config.detectionmodelpath), 1, 0);
  const cv::Mat frame = benchFrame();
  for (auto _ : state) benchmark::DoNotOptimize(detector.detectPlates({frame}));
  if (detector.status != 0) state.SkipWithError("the plate detector did not load");
  if (detector.model.runtimeInUse() != runtime) state.SkipWithError("not on this runtime");
}
BENCH_EACH_RUNTIME(BM_PlateDetection);

void BM_Rectification(benchmark::State& state) {
  oneThread();
  const std::vector<cv::Mat> frames = {benchFrame()};
  const std::vector<std::vector<PlateDetection>> plates = {{{0.9f, 720, 540, 384, 54, 0}}};
  for (auto _ : state) benchmark::DoNotOptimize(rectifyPlate(frames, plates, 12, 50, 320, true));
}
BENCHMARK(BM_Rectification)->Unit(benchmark::kMicrosecond);

struct SymbolStage {
  DataConfig config = benchConfig();
  SymbolDetector detector{nativePath(config.symbolsdetectmodelpath), 0};
  SymbolClassifier classifier{nativePath(config.classificationmodelpath), 0};
  std::vector<std::vector<cv::Mat>> plates;
  SymbolStage() {
    const auto r = rectifyPlate({benchFrame()}, {{{0.9f, 720, 540, 384, 54, 0}}}, 12, 50,
                                detector.canvasSize(), true);
    plates = r.plateImages;
  }
};

void BM_SymbolDetection(benchmark::State& state, NetworkRuntime runtime) {
  oneThread();
  const ScopedNetworkRuntime use(runtime);
  SymbolStage stage;
  for (auto _ : state) benchmark::DoNotOptimize(stage.detector.detectSymbols(stage.plates));
  if (stage.detector.status != 0) state.SkipWithError("the symbols detector did not load");
}
BENCH_EACH_RUNTIME(BM_SymbolDetection);

void BM_SymbolClassification(benchmark::State& state, NetworkRuntime runtime) {
  oneThread();
  const ScopedNetworkRuntime use(runtime);
  SymbolStage stage;
  std::vector<SymbolSet> sets = stage.detector.detectSymbols(stage.plates);
  separateFlaggedSymbols(sets);
  for (auto _ : state)
    benchmark::DoNotOptimize(stage.classifier.classifySymbols(stage.plates, sets));
  std::size_t symbols = 0;
  for (const SymbolSet& s : sets) symbols += s.symbols.size();
  state.counters["symbols"] = static_cast<double>(symbols);
}
BENCH_EACH_RUNTIME(BM_SymbolClassification);

void BM_PlateStrings(benchmark::State& state) {
  oneThread();
  // Eight symbols of one plate, matched against every zone of the shipped templates.
  SymbolSet set;
  std::vector<SymbolRef> refs;
  std::vector<std::vector<float>> probabilities;
  const std::string text = "A123BC77";
  for (std::size_t i = 0; i < text.size(); ++i) {
    SymbolBox b;
    b.x = 20 + 35 * static_cast<int32_t>(i);
    b.y = 20;
    b.width = 25;
    b.height = i < 6 ? 40 : 32;
    b.right = b.x + b.width;
    b.bottom = b.y + b.height;
    b.lineKey = 40;
    set.symbols.push_back(b);
    refs.push_back({0, 0, static_cast<int32_t>(i), 0.6f, 0.9f});
    std::vector<float> scores(37, 0.001f);
    scores[SymbolAlphabet.find(text[i])] = 0.9f;
    probabilities.push_back(scores);
  }
  set.lineCount = 1;
  PlateReadingOptions options;
  options.templates = &shippedTemplates();
  options.templateCountries = shippedTemplates().zones;
  const std::vector<std::vector<PlateDetection>> detections = {{{0.9f, 720, 540, 384, 54, 0}}};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        assemblePlateStrings(options, detections, refs, probabilities, {set}, {{0}}));
}
BENCHMARK(BM_PlateStrings)->Unit(benchmark::kMicrosecond);

// The whole engine on one frame after another, every zone of the shipped templates; skipped
// when the engine does not start.
void recognizeFrames(benchmark::State& state, const std::vector<cv::Mat>& frames,
                     NetworkRuntime runtime) {
  oneThread();
  const ScopedNetworkRuntime use(runtime);
  ZorvikObject engine(benchConfig(), shippedTemplates());
  if (engine.getInitError() != 0) {
    state.SkipWithError("the engine did not start");
    return;
  }
  ZorvikSetting settings;
  settings.templateCountries = shippedTemplates().zones;
  engine.applySettings(settings);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.recognizePlates({frames[next]}));
    next = (next + 1) % frames.size();
  }
  state.counters["frames"] = static_cast<double>(frames.size());
}

void BM_WholeRecognition(benchmark::State& state, NetworkRuntime runtime) {
  recognizeFrames(state, {benchFrame()}, runtime);
}
BENCH_EACH_RUNTIME(BM_WholeRecognition);

// The bundled sample scenes (data/samples) scaled to 1920 x 1080, decoded beforehand: the engine's
// own time on real frames with plates of several zones (no decode).
const std::vector<cv::Mat>& sampleScenes() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<std::filesystem::path> scenes;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ZORVIK_SOURCE_DIR) + "/data/samples"))
      if (entry.path().extension() == ".jpg") scenes.push_back(entry.path());
    std::sort(scenes.begin(), scenes.end());
    std::vector<cv::Mat> decoded;
    for (const auto& scene : scenes) {
      cv::Mat frame;
      cv::resize(cv::imread(scene.string(), cv::IMREAD_COLOR), frame, cv::Size(1920, 1080), 0, 0,
                 cv::INTER_LINEAR);
      decoded.push_back(frame);
    }
    return decoded;
  }();
  return frames;
}

void BM_SampleScenes(benchmark::State& state, NetworkRuntime runtime) {
  recognizeFrames(state, sampleScenes(), runtime);
}
BENCH_EACH_RUNTIME(BM_SampleScenes);

// The sample scenes stage by stage, as the engine runs them: each counter is that stage's
// milliseconds per frame (the detector's scaling of the frame, its network with the input's
// writing, the decoding of its output, rectification, the symbols detector, the classifier with
// its canvases, the plate strings).
void BM_SampleSceneStages(benchmark::State& state, NetworkRuntime runtime) {
  oneThread();
  const ScopedNetworkRuntime use(runtime);
  const DataConfig config = benchConfig();
  PlateDetector detector(nativePath(config.detectionmodelpath), 1, 0);
  SymbolDetector symbols(nativePath(config.symbolsdetectmodelpath), 0);
  SymbolClassifier classifier(nativePath(config.classificationmodelpath), 0);
  if (detector.status != 0 || symbols.status != 0 || classifier.status != 0) {
    state.SkipWithError("a network did not load");
    return;
  }
  const ZorvikSetting settings;
  PlateReadingOptions options;
  options.templates = &shippedTemplates();
  options.templateCountries = shippedTemplates().zones;
  enum Stage { Scale, Detector, Decode, Rectify, Symbols, Classifier, Strings, StageCount };
  constexpr const char* kNames[StageCount] = {"scale",   "detector",   "decode", "rectify",
                                              "symbols", "classifier", "strings"};
  std::array<double, StageCount> seconds{};
  auto lap = [&seconds](Stage stage, auto& since) {
    const auto now = std::chrono::steady_clock::now();
    seconds[stage] += std::chrono::duration<double>(now - since).count();
    since = now;
  };
  const std::vector<cv::Mat>& frames = sampleScenes();
  std::size_t next = 0;
  int64_t count = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next];
    next = (next + 1) % frames.size();
    auto t = std::chrono::steady_clock::now();
    DetectionModel& model = detector.model;
    if (!model.setInputs({frame}).ok()) state.SkipWithError("scaling failed");
    lap(Scale, t);
    if (!model.infer().ok()) state.SkipWithError("the plate detector failed");
    lap(Detector, t);
    if (!model.readOutputs().ok()) state.SkipWithError("decoding failed");
    std::vector<std::vector<PlateDetection>> plates(1);
    for (const PlateDetection& d : model.outputs[0])
      if (d.classid == 0) plates[0].push_back(d);
    lap(Decode, t);
    const RectifiedPlates rectified =
        rectifyPlate({frame}, plates, settings.minPlateHeight, settings.minPlateWidth,
                     symbols.canvasSize(), settings.correctPlateGeometry);
    lap(Rectify, t);
    std::vector<SymbolSet> sets = symbols.detectSymbols(rectified.plateImages);
    separateFlaggedSymbols(sets);
    lap(Symbols, t);
    const ClassifiedSymbols classified = classifier.classifySymbols(rectified.plateImages, sets);
    lap(Classifier, t);
    benchmark::DoNotOptimize(assemblePlateStrings(options, plates, classified.symbolRefs,
                                                  classified.probabilities, sets,
                                                  rectified.detectionIndexes));
    lap(Strings, t);
    ++count;
  }
  for (int s = 0; s < StageCount; ++s)
    state.counters[kNames[s]] = count ? seconds[s] * 1000.0 / static_cast<double>(count) : 0.0;
}
BENCH_EACH_RUNTIME(BM_SampleSceneStages);

}  // namespace
}  // namespace zorvik
