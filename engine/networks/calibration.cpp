/*
 * Accumulates what calibration runs measured, one entry per model path: record creates a missing
 * entry empty and lets the network merge into it, and readers get copies taken under the same
 * lock.
 */
#include "engine/networks/calibration.h"

#include "engine/networks/dnnl_network.h"

namespace zorvik {

void Calibration::record(const std::string& modelPath, const DnnlNetwork& network) {
  qoks::MutexLock lock(mutex_);
  network.widenRanges(ranges_[modelPath]);
  network.countMagnitudes(histograms_[modelPath]);
}

std::map<std::string, TensorRanges> Calibration::ranges() const {
  qoks::MutexLock lock(mutex_);
  return ranges_;
}

std::map<std::string, TensorHistograms> Calibration::histograms() const {
  qoks::MutexLock lock(mutex_);
  return histograms_;
}

}  // namespace zorvik
