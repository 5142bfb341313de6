#pragma once
// Result memory: with `mem` set, each recognition leaves a copy of its plates in the selected
// memory, and the report gives the numbers read often enough over the last recognitions.
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/exports/zorvik.h"

namespace zorvik {

// The plates of one recognition, one entry per image, texts not yet converted for reporting.
using MemorySnapshot = std::vector<std::vector<PlateResult>>;
// One memory: its snapshots, oldest first.
using ResultMemory = std::deque<MemorySnapshot>;

inline constexpr int32_t ResultMemoryCount = 100;

// Appends `snapshot` and, when the memory then holds more than `memoryNumberFrames` snapshots,
// drops its oldest one (one per call; a negative depth counts as 0).
void feedMemory(ResultMemory& memory, MemorySnapshot snapshot, int32_t memoryNumberFrames);

// Per image of the oldest snapshot, the numbers whose count reaches `memoryNumberRepeat`, in the
// order they were first read, converted with `typeResultNumberStr`.
std::vector<std::vector<MemNumber>> reportMemory(const ResultMemory& memory,
                                                 int32_t memoryNumberRepeat,
                                                 int32_t typeResultNumberStr);

}  // namespace zorvik
