// Exported functions of the trajectory tracker and its line pair.
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "engine/line_crossing.h"
#include "engine/tracker.h"
#include "engine/tracker_json.h"
#include "engine/zorvik.h"

namespace {

// Nothing thrown inside the library reaches the caller: it is logged and the call fails.
template <typename Result, typename Body>
Result guarded(Result onError, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << "[ZORVIK] " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[ZORVIK] unknown exception" << std::endl;
  }
  return onError;
}

}  // namespace

extern "C" {

ZORVIK_EXPORT Trajectory* ZorvikTrajectory(int32_t frameHeight, int32_t frameWidth, int32_t maxAgeMs,
                                           int32_t maxFrameGap, int32_t useFrameCount) {
  return guarded<Trajectory*>(nullptr, [&] {
    return new Trajectory(frameHeight, frameWidth, maxAgeMs, maxFrameGap, useFrameCount);
  });
}

ZORVIK_EXPORT bool ZorvikTrajectoryRelease(Trajectory* tracker) {
  if (tracker == nullptr) return false;
  delete tracker;
  return true;
}

ZORVIK_EXPORT bool ZorvikTrajectoryProcess(Trajectory* tracker, std::vector<PlateResult> plates,
                                           std::vector<ObjectBox> objects) {
  if (tracker == nullptr) return false;
  return guarded(false, [&] {
    tracker->updateTrajectory(std::move(plates), std::move(objects));
    return true;
  });
}

ZORVIK_EXPORT bool ZorvikTrajectoryProcessJSON(Trajectory* tracker, const char* numberText,
                                               const char* objectText) {
  if (tracker == nullptr) return false;
  return guarded(false, [&] {
    // A missing or empty text stands for an empty list.
    std::vector<PlateResult> plates;
    if (numberText != nullptr && *numberText != '\0' &&
        !zorvik::parseNumberResultJSON(numberText, plates)) {
      return false;
    }
    std::vector<ObjectBox> objects;
    if (objectText != nullptr && *objectText != '\0' &&
        !zorvik::parseObjectResultJSON(objectText, objects)) {
      return false;
    }
    tracker->updateTrajectory(std::move(plates), std::move(objects));
    return true;
  });
}

ZORVIK_EXPORT std::vector<TrajectoryResult> ZorvikTrajectoryGetResult(Trajectory* tracker) {
  if (tracker == nullptr) return {};
  return guarded<std::vector<TrajectoryResult>>({}, [&] { return tracker->getTrajectories(); });
}

ZORVIK_EXPORT int32_t ZorvikTrajectoryGetResultJSON(Trajectory* tracker, char* buffer, int32_t size) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guarded<int32_t>(ZORVIK_INTERNAL_ERROR, [&] {
    const std::string text = zorvik::writeTrajectoriesJSON(tracker->getTrajectories());
    if (buffer == nullptr || size < 0 || static_cast<std::size_t>(size) < text.size() + 1) {
      return static_cast<int32_t>(ZORVIK_BUFFER_TOO_SMALL);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(ZORVIK_OK);
  });
}

ZORVIK_EXPORT int32_t ZorvikCreateLineIntersection(Trajectory* tracker, int32_t x1, int32_t y1,
                                                   int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                                   int32_t x4, int32_t y4) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guarded<int32_t>(ZORVIK_INTERNAL_ERROR, [&] {
    // The previous pair is replaced whatever the outcome; a pair that is not parallel is kept
    // unset and still gives 0.
    tracker->lineIntersection.reset();
    tracker->lineIntersection = std::make_unique<LineIntersection>(
        zorvik::makeLineIntersection(x1, y1, x2, y2, x3, y3, x4, y4));
    return static_cast<int32_t>(tracker->lineIntersection->status == 1 ? ZORVIK_LINE_REJECTED
                                                                        : ZORVIK_OK);
  });
}

ZORVIK_EXPORT int32_t ZorvikGetLineIntersection(Trajectory* tracker, int32_t index) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guarded<int32_t>(ZORVIK_INTERNAL_ERROR, [&] {
    const std::vector<TrajectoryResult> reported = tracker->getTrajectories();
    if (index < 0 || static_cast<std::size_t>(index) >= reported.size()) {
      return static_cast<int32_t>(ZORVIK_NO_HANDLE);
    }
    return zorvik::crossesLines(*tracker, static_cast<std::size_t>(index), reported);
  });
}

}  // extern "C"
