// The tracker's JSON entry: a number document and an object document (split at the first zero
// byte), given for two frames, then the tracks as records and as a document.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/exports/zorvik.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = qoks::fuzz::text(data, size);
  const size_t split = input.find('\0');
  const std::string numbers = input.substr(0, split);
  const std::string objects = split == std::string::npos ? std::string() : input.substr(split + 1);
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 5000, 25, 1);
  (void)ZorvikCreateLineIntersection(tracker, 0, 500, 1920, 520, 0, 700, 1920, 720);
  for (int frame = 0; frame < 2; ++frame) {
    (void)ZorvikTrajectoryProcessJSON(tracker, numbers.c_str(), objects.c_str());
  }
  (void)ZorvikTrajectoryGetResult(tracker);
  static std::vector<char> buffer(1 << 20);
  (void)ZorvikTrajectoryGetResultJSON(tracker, buffer.data(), static_cast<int32_t>(buffer.size()));
  (void)ZorvikGetLineIntersection(tracker, 0);
  ZorvikTrajectoryRelease(tracker);
  return 0;
}
