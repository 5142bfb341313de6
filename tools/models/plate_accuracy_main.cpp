// plate_accuracy: runs the recognition engine over a labelled image set and prints plates found,
// exact reads, symbol accuracy, detection recall and precision (IoU 0.5, when boxes are given) and
// the time per image on one core (wall time, and the processor time the work took).
//
//   plate_accuracy --config DATACONFIG --labels LABELS.csv [--countries ru,kz,...] [--given-boxes]
//                  [--threads N] [--verbose] [--calibrate] [--detect-threshold T]
//
// LABELS.csv has a header naming its columns: "file" (relative paths are taken from the CSV's
// folder), "plate_text" (or "text"), optionally "x", "y", "w", "h" (the plate box), "zone" and
// "config" (a data configuration that reads that image instead of --config's, e.g. the networks
// of a k-fold measure's fold that never saw it; --config's engine still sets the minimum size).
// --given-boxes reads each labelled box as the plate detector's output (plate crops), so the
// symbol networks are measured without the plate detector.
// --detect-threshold sets the engine's plate detection threshold (a camera's setting; the engine's
// default without it). --verbose lists each image's labels and read plates, each plate as
// TEXT@X,Y,WxH~SCORE,CONFIDENCE,TEMPLATE (its detection score, its reading's confidence and
// template).
// --calibrate runs the networks in float on oneDNN and widens each model's ranges file (beside the
// model, see engine/networks/model_runner.h) by the values its convolutions' inputs took on these
// images, and adds their magnitudes to its histograms file (NAME.int8-histograms.json beside it):
// the calibration of the 8-bit networks (tools/models/calibrate_int8.py).
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/config/camera_config.h"
#include "engine/networks/model_runner.h"
#include "engine/reading/alphabet.h"
#include "engine/reading/data_config.h"
#include "engine/reading/zorvik_object.h"
#include "tools/models/plate_accuracy.h"

namespace {

constexpr const char* kAllZones = "ru,kz,uz,tj,az,by,am,kg";
constexpr int32_t kUtf8Texts = 1;

int usage() {
  std::cerr
      << "usage: plate_accuracy --config DATACONFIG --labels LABELS.csv [--countries ru,kz,...] "
         "[--given-boxes] [--threads N] [--verbose] [--calibrate] [--detect-threshold T]\n";
  return 2;
}

double processorMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<qoks::models::ReadPlate> toReadPlates(const std::vector<PlateResult>& plates,
                                                  bool convert) {
  std::vector<qoks::models::ReadPlate> out;
  for (const PlateResult& p : plates) {
    std::string text = p.strings.empty() ? std::string() : p.strings.front();
    if (convert) text = zorvik::convertResultString(text, kUtf8Texts);
    out.push_back({cv::Rect(p.x, p.y, p.width, p.height), text,
                   p.confidence.empty() ? 0.0f : p.confidence.front()});
  }
  return out;
}

// Adds what calibration recorded of each model to its file beside the model (a file not there yet
// starts empty): read, merged, written back.
template <typename Recorded, typename Read, typename Merge, typename Write>
qoks::Status addToCalibrationFiles(const std::map<std::string, Recorded>& recorded,
                                   std::string (*pathOf)(const std::string&), Read read,
                                   Merge merge, Write write) {
  for (const auto& [model, seen] : recorded) {
    const std::string path = pathOf(model);
    qoks::Result<Recorded> stored = read(path);
    if (!stored && stored.status().code() != qoks::Status::Code::notFound) return stored.status();
    Recorded merged = stored ? std::move(stored).value() : Recorded();
    merge(merged, seen);
    if (qoks::Status s = write(path, merged); !s.ok()) return s;
    std::cout << "calibration of " << model << " added to " << path << "\n";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, labels, countries = kAllZones;
  bool givenBoxes = false, verbose = false, calibrate = false;
  int threads = 1;
  float detectThreshold = ZorvikSetting{}.detectConfThresh;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(usage());
      }
      return argv[++i];
    };
    if (a == "--config") {
      config = value();
    } else if (a == "--labels") {
      labels = value();
    } else if (a == "--countries") {
      countries = value();
    } else if (a == "--given-boxes") {
      givenBoxes = true;
    } else if (a == "--threads") {
      threads = std::atoi(value().c_str());
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--calibrate") {
      calibrate = true;
    } else if (a == "--detect-threshold") {
      detectThreshold = std::strtof(value().c_str(), nullptr);
    } else {
      std::cerr << "unknown argument " << a << "\n";
      return usage();
    }
  }
  if (config.empty() || labels.empty()) return usage();
  cv::setNumThreads(threads);
  // With --calibrate the engines record their networks' runs here (and run them in float).
  zorvik::Calibration calibration;
  zorvik::EngineOptions engineOptions;
  if (calibrate) {
    zorvik::setNetworkRuntime(zorvik::NetworkRuntime::OneDnnFloat);
    engineOptions.calibration = &calibration;
  }

  std::vector<qoks::models::LabelledImage> images;
  try {
    images = qoks::models::readLabels(labels);
  } catch (const std::exception& e) {
    std::cerr << labels << ": " << e.what() << "\n";
    return 1;
  }
  // One engine per data configuration: the benchmark's own, and those the labels name per image.
  std::map<std::string, std::unique_ptr<ZorvikObject>> engines;
  auto engineFor = [&](const std::string& path) -> ZorvikObject* {
    auto& slot = engines[path];
    if (slot) return slot.get();
    const zorvik::DataConfig dataConfig =
        zorvik::loadDataConfig(zorvik::convertPathEncoding(path), *engineOptions.logger);
    if (!dataConfig.valid) {
      std::cerr << "data configuration " << path << " is not valid\n";
      return nullptr;
    }
    slot = std::make_unique<ZorvikObject>(dataConfig, zorvik::createModelStages, engineOptions);
    if (const int32_t status = slot->getInitError()) {
      std::cerr << path << ": the engine did not start: status " << status << "\n";
      return nullptr;
    }
    ZorvikSetting setting;
    setting.templateCountries = splitList(countries);
    setting.typeResultNumberStr = kUtf8Texts;
    setting.detectConfThresh = detectThreshold;
    if (!zorvik::settingsInRange(setting)) {
      std::cerr << "--detect-threshold must lie in (0, 1]\n";
      return nullptr;
    }
    slot->applySettings(setting);
    return slot.get();
  };
  ZorvikObject* defaultEngine = engineFor(config);
  if (defaultEngine == nullptr) return 1;
  // Given boxes below the engine's smallest plate are never read: counted apart.
  if (givenBoxes) {
    qoks::models::markBelowMinimumSize(images, defaultEngine->settings.minPlateWidth,
                                       defaultEngine->settings.minPlateHeight);
  }

  qoks::models::AccuracyTotals totals;
  totals.minConfidence = qoks::CameraRecognition{}.minConf;  // the camera's default minimum
  for (const auto& item : images) {
    ZorvikObject* engineOfItem = item.config.empty() ? defaultEngine : engineFor(item.config);
    if (engineOfItem == nullptr) return 1;
    ZorvikObject& engine = *engineOfItem;
    cv::Mat image = cv::imread(item.path, cv::IMREAD_COLOR);
    if (image.empty()) {
      std::cerr << "cannot read " << item.path << "\n";
      return 1;
    }
    std::vector<qoks::models::ReadPlate> read;
    std::vector<PlateResult> plateResults;  // the engine's plates behind `read`, one each
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processorMs();
    if (givenBoxes) {
      std::vector<std::vector<zorvik::PlateDetection>> detections(1);
      for (const auto& label : item.plates) {
        if (label.hasBox) {
          detections[0].push_back(
              {1.0f, label.box.x, label.box.y, label.box.width, label.box.height, 0});
        }
      }
      std::vector<std::vector<PlateResult>> plates;
      const int32_t status = engine.stages->readPlates(engine, {image}, detections, plates);
      if (status != 0) {
        std::cerr << item.path << ": reading failed with status " << status << "\n";
        return 1;
      }
      if (!plates.empty()) plateResults = std::move(plates[0]);
      read = toReadPlates(plateResults, true);
    } else {
      const int32_t status = engine.recognizePlates({image});
      if (status != 0) {
        std::cerr << item.path << ": recognition failed with status " << status << "\n";
        return 1;
      }
      if (!engine.plateResults.empty()) plateResults = engine.plateResults[0];
      read = toReadPlates(plateResults, false);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    qoks::models::addImage(totals, item.plates, read, ms, processorMs() - cpuStart);
    if (verbose) {
      std::cout << item.path << ":";
      for (const auto& l : item.plates) std::cout << " [" << l.text << "]";
      std::cout << " ->";
      for (std::size_t k = 0; k < read.size(); ++k) {
        const qoks::models::ReadPlate& r = read[k];
        const PlateResult& plate = plateResults[k];
        std::cout << " " << (r.text.empty() ? "-" : r.text) << "@" << r.box.x << "," << r.box.y
                  << "," << r.box.width << "x" << r.box.height << "~" << plate.score << ","
                  << r.confidence << "," << (plate.templates.empty() ? "-" : plate.templates[0]);
      }
      std::cout << "\n";
    }
  }
  std::cout << qoks::models::formatTotals(totals);
  if (calibrate) {
    // The running ranges file names no model: calibrate_int8.py writes the shipped one.
    qoks::Status s = addToCalibrationFiles(
        calibration.ranges(), zorvik::int8RangesPath,
        [](const std::string& path) { return zorvik::readTensorRanges(path); }, zorvik::mergeRanges,
        [](const std::string& path, const zorvik::TensorRanges& ranges) {
          return zorvik::writeTensorRanges(path, ranges);
        });
    if (s.ok())
      s = addToCalibrationFiles(calibration.histograms(), zorvik::int8HistogramsPath,
                                zorvik::readTensorHistograms, zorvik::mergeHistograms,
                                zorvik::writeTensorHistograms);
    if (!s.ok()) {
      std::cerr << s.toString() << "\n";
      return 1;
    }
  }
  return 0;
}
