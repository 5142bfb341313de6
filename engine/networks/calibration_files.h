#pragma once
// The calibration files of the 8-bit networks: the ranges file beside a network (the values each
// convolution's input took over the calibration images, which its 8-bit plan quantises by) and
// the histograms file of a calibration (how often each magnitude occurred, which
// tools/models/calibrate_int8.py clips the ranges by). Their formats, reading, writing and
// merging; DnnlNetwork measures them (widenRanges, countMagnitudes) and plans by the ranges.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/platform/status.h"

namespace zorvik {

// The least and the largest value one tensor took.
struct TensorRange {
  float low = 0.0f;
  float high = 0.0f;
};
// By tensor name: the values each convolution's input took over the calibration images.
using TensorRanges = std::map<std::string, TensorRange>;

// The ranges file of a network: a JSON object {"model_sha256": "...", "ranges": {"tensor name":
// [low, high], ...}}, "model_sha256" naming the model file the ranges were calibrated for (the
// SHA-256 of its bytes, lower-case hex; absent in a calibration's own running file). read gives
// it in `modelDigest` when asked (empty when the file names none).
[[nodiscard]] qoks::Result<TensorRanges> readTensorRanges(const std::string& path,
                                                          std::string* modelDigest = nullptr);
[[nodiscard]] qoks::Status writeTensorRanges(const std::string& path, const TensorRanges& ranges,
                                             const std::string& modelDigest = {});
// Widens each range of `into` by the same tensor's range in `from` (adding those it lacks).
void mergeRanges(TensorRanges& into, const TensorRanges& from);

// How often each magnitude occurred in one convolution's input over the calibration images: the
// distribution a range is clipped by (a percentile instead of the extremes, read by
// tools/models/calibrate_int8.py). Bins of magnitudes, kHistogramBinsPerOctave to each power of
// two: a magnitude m * 2^e (frexp's m in [0.5, 1)) falls in bin
// (e - kHistogramLowestExponent) * kHistogramBinsPerOctave + floor((m - 0.5) * 2 *
// kHistogramBinsPerOctave); smaller ones (zero among them) in bin 0, larger ones in the last.
// `order` is the position of the convolution reading it in the network (0 the first).
inline constexpr int kHistogramBinsPerOctave = 16;
inline constexpr int kHistogramLowestExponent = -32;
inline constexpr int kHistogramBins = 64 * kHistogramBinsPerOctave;
struct TensorHistogram {
  int order = 0;
  std::vector<uint64_t> counts = std::vector<uint64_t>(kHistogramBins, 0);
};
using TensorHistograms = std::map<std::string, TensorHistogram>;
std::size_t histogramBin(float magnitude);

// The histograms file of a calibration: {"bins_per_octave": B, "lowest_exponent": E,
// "histograms": {"tensor name": {"order": n, "counts": [...]}, ...}}.
[[nodiscard]] qoks::Result<TensorHistograms> readTensorHistograms(const std::string& path);
[[nodiscard]] qoks::Status writeTensorHistograms(const std::string& path,
                                                 const TensorHistograms& histograms);
// Adds the counts of `from` to those of `into` (adding the tensors it lacks).
void mergeHistograms(TensorHistograms& into, const TensorHistograms& from);

}  // namespace zorvik
