#pragma once
// Calibration of the 8-bit networks: while a Calibration is handed to the model runner
// (ModelOptions), its networks load in float on oneDNN, and each run widens the ranges of its
// model (by model path) by the values its convolutions' inputs took, and counts the magnitudes
// they took. tools/models/plate_accuracy --calibrate runs the labelled images through an engine
// made with one and writes what it recorded beside the models (calibration_files.h).
#include <map>
#include <string>

#include "common/platform/mutex.h"
#include "engine/networks/calibration_files.h"

namespace zorvik {

class DnnlNetwork;

// Safe to share between engines on several threads.
class Calibration {
 public:
  // Adds what the last run of `network` (a float plan of the model at `modelPath`) took.
  void record(const std::string& modelPath, const DnnlNetwork& network) QOKS_EXCLUDES(mutex_);

  std::map<std::string, TensorRanges> ranges() const QOKS_EXCLUDES(mutex_);
  std::map<std::string, TensorHistograms> histograms() const QOKS_EXCLUDES(mutex_);

 private:
  mutable qoks::Mutex mutex_;
  std::map<std::string, TensorRanges> ranges_ QOKS_GUARDED_BY(mutex_);
  std::map<std::string, TensorHistograms> histograms_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace zorvik
