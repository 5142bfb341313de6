/*
 * Turns magnitudes into histogram bins, and merges, reads and writes the two calibration maps as
 * JSON. Readers build a fresh map and return it only once every entry has passed its checks, so a
 * malformed entry fails the whole file. Each histograms file carries its bin layout, which must
 * match the constants compiled in, because counts from another layout would not add up bin by bin.
 */
#include "engine/networks/calibration_files.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/platform/atomic_file.h"

namespace zorvik {

using qoks::Status;

std::size_t histogramBin(float magnitude) {
  if (!std::isfinite(magnitude)) return kHistogramBins - 1;
  int exponent = 0;
  // frexp gives 1.5 as 0.75 * 2^1, so its bin is (1 + 32) * 16 + 8 = 536. From 2^31 up the formula
  // can exceed the last bin, 1023, hence the final clamp.
  const float mantissa = std::frexp(std::abs(magnitude), &exponent);
  if (mantissa == 0.0f || exponent < kHistogramLowestExponent) return 0;
  const auto bin =
      static_cast<int64_t>(exponent - kHistogramLowestExponent) * kHistogramBinsPerOctave +
      static_cast<int64_t>((mantissa - 0.5f) * 2.0f * kHistogramBinsPerOctave);
  return static_cast<std::size_t>(std::min<int64_t>(bin, kHistogramBins - 1));
}

void mergeHistograms(TensorHistograms& into, const TensorHistograms& from) {
  for (const auto& [name, histogram] : from) {
    // A tensor new to `into` is copied whole, counts included; adding them again below would
    // double them.
    auto [entry, added] = into.try_emplace(name, histogram);
    if (added) continue;
    entry->second.order = std::min(entry->second.order, histogram.order);
    // Both count vectors must have the same length; the default histogram and the reader both give
    // kHistogramBins.
    for (std::size_t i = 0; i < entry->second.counts.size(); ++i)
      entry->second.counts[i] += histogram.counts[i];
  }
}

qoks::Result<TensorHistograms> readTensorHistograms(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Status::notFound("no histograms file " + path);
  // With exceptions off, a syntax error yields a discarded value, tested below.
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  const Status bad = Status::corruption(path + " is not a histograms file of " +
                                        std::to_string(kHistogramBins) + " bins");
  if (doc.is_discarded() || !doc.is_object() ||
      doc.value("bins_per_octave", 0) != kHistogramBinsPerOctave ||
      doc.value("lowest_exponent", 0) != kHistogramLowestExponent || !doc.contains("histograms") ||
      !doc["histograms"].is_object())
    return bad;
  TensorHistograms histograms;
  for (const auto& [name, entry] : doc["histograms"].items()) {
    if (!entry.is_object() || !entry.contains("order") || !entry["order"].is_number_unsigned() ||
        !entry.contains("counts") || !entry["counts"].is_array() ||
        entry["counts"].size() != kHistogramBins)
      return bad;
    TensorHistogram& h = histograms[name];
    h.order = entry["order"].get<int>();
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
      // Negative or fractional counts are refused here.
      if (!entry["counts"][i].is_number_unsigned()) return bad;
      h.counts[i] = entry["counts"][i].get<uint64_t>();
    }
  }
  return histograms;
}

Status writeTensorHistograms(const std::string& path, const TensorHistograms& histograms) {
  // Starting from an explicit object makes an empty map write {} instead of null, which the reader
  // would reject.
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [name, h] : histograms)
    entries[name] = {{"order", h.order}, {"counts", h.counts}};
  const nlohmann::json doc = {{"bins_per_octave", kHistogramBinsPerOctave},
                              {"lowest_exponent", kHistogramLowestExponent},
                              {"histograms", entries}};
  return qoks::platform::writeFileReplacing(path, doc.dump() + "\n");
}

void mergeRanges(TensorRanges& into, const TensorRanges& from) {
  for (const auto& [name, range] : from) {
    // The first range is taken as it is, not widened from the default 0..0: 2..5 stays 2..5, and
    // merging 1..3 then gives 1..5.
    auto [entry, added] = into.try_emplace(name, range);
    if (!added) {
      entry->second.low = std::min(entry->second.low, range.low);
      entry->second.high = std::max(entry->second.high, range.high);
    }
  }
}

qoks::Result<TensorRanges> readTensorRanges(const std::string& path, std::string* modelDigest) {
  std::ifstream in(path);
  if (!in) return Status::notFound("no ranges file " + path);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  const auto entries = doc.is_object() ? doc.find("ranges") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || entries == doc.end() || !entries->is_object())
    return Status::corruption(path + " is not a ranges file");
  TensorRanges ranges;
  for (const auto& [name, pair] : entries->items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
      return Status::corruption(path + ": the range of " + name + " is not [low, high]");
    const TensorRange range{pair[0].get<float>(), pair[1].get<float>()};
    // Checked after narrowing to float, since a number such as 1e39 is finite as a double but not
    // as a float. Equal ends are accepted.
    if (!std::isfinite(range.low) || !std::isfinite(range.high) || range.low > range.high)
      return Status::corruption(path + ": the range of " + name + " is not [low, high]");
    ranges[name] = range;
  }
  const auto digest = doc.find("model_sha256");
  if (digest != doc.end() && !digest->is_string())
    return Status::corruption(path + ": model_sha256 is not text");
  // Reached only when everything else has passed, so a failed read leaves the caller's string
  // untouched.
  if (modelDigest) *modelDigest = digest == doc.end() ? std::string() : digest->get<std::string>();
  return ranges;
}

Status writeTensorRanges(const std::string& path, const TensorRanges& ranges,
                         const std::string& modelDigest) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [name, range] : ranges) entries[name] = {range.low, range.high};
  nlohmann::json doc = {{"ranges", entries}};
  // An empty digest leaves the key out, which reads back as empty.
  if (!modelDigest.empty()) doc["model_sha256"] = modelDigest;
  return qoks::platform::writeFileReplacing(path, doc.dump(1) + "\n");
}

}  // namespace zorvik
