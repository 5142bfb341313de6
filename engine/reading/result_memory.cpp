/*
 * Votes over the plates of recent recognitions held in a bounded queue. Feeding appends one
 * snapshot and trims the front; reporting walks the queue and counts the texts afresh for each
 * image. No tally is kept between calls, so a new threshold or conversion type takes effect at the
 * next report.
 */
#include "engine/reading/result_memory.h"

#include <string>

#include "engine/reading/alphabet.h"

namespace zorvik {

void feedMemory(ResultMemory& memory, MemorySnapshot snapshot, int32_t memoryNumberFrames) {
  memory.push_back(std::move(snapshot));
  // A negative depth would never drop a snapshot and let the memory grow without bound.
  const auto depth = static_cast<std::size_t>(memoryNumberFrames < 0 ? 0 : memoryNumberFrames);
  // At depth 0 an empty memory drops the very snapshot just appended, so it stays empty.
  if (memory.size() > depth) memory.pop_front();
}

std::vector<std::vector<MemNumber>> reportMemory(const ResultMemory& memory,
                                                 int32_t memoryNumberRepeat,
                                                 int32_t typeResultNumberStr) {
  std::vector<std::vector<MemNumber>> result;
  if (memory.empty()) return result;
  const std::size_t imageCount = memory.front().size();
  for (std::size_t image = 0; image < imageCount; ++image) {
    struct Distinct {
      std::string text;
      int32_t count;
      std::string templateName;
      std::string zone;
    };
    std::vector<Distinct> distinct;
    // The pointer returned is valid only until the next push_back to `distinct`, so it must be
    // used at once.
    auto find = [&](const std::string& text) -> Distinct* {
      for (auto& entry : distinct) {
        if (entry.text == text) return &entry;
      }
      return nullptr;
    };

    // First readings: each counts once and brings a new distinct text with it.
    for (const auto& snapshot : memory) {
      if (image >= snapshot.size()) continue;
      for (const auto& plate : snapshot[image]) {
        if (plate.strings.empty() || plate.strings[0].empty()) continue;
        if (auto* entry = find(plate.strings[0])) {
          ++entry->count;
        } else {
          distinct.push_back({plate.strings[0], 1,
                              plate.templates.empty() ? std::string{} : plate.templates[0],
                              plate.zones.empty() ? std::string{} : plate.zones[0]});
        }
      }
    }
    // Second readings only add to texts already read first.
    if (!distinct.empty()) {
      // This needs its own pass after the first: a second reading in the oldest snapshot may match
      // a text read first only in the newest.
      for (const auto& snapshot : memory) {
        if (image >= snapshot.size()) continue;
        for (const auto& plate : snapshot[image]) {
          if (plate.strings.size() < 2) continue;
          if (auto* entry = find(plate.strings[1])) ++entry->count;
        }
      }
    }

    std::vector<MemNumber> numbers;
    for (const auto& entry : distinct) {
      if (entry.count >= memoryNumberRepeat) {
        // Conversion comes after the counting, so two stored texts that convert to the same string
        // stay two entries with separate counts.
        numbers.push_back(
            {convertResultString(entry.text, typeResultNumberStr), entry.templateName, entry.zone});
      }
    }
    result.push_back(std::move(numbers));
  }
  return result;
}

}  // namespace zorvik
