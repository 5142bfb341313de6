// Exported functions of the trajectory tracker and its line pair. The tracker has no engine: its
// functions' lines go to the default sink.
#include <memory>
#include <vector>

#include "engine/exports/export_guard.h"
#include "engine/exports/zorvik.h"
#include "engine/tracker/line_crossing.h"
#include "engine/tracker/logger.h"
#include "engine/tracker/result_documents.h"
#include "engine/tracker/tracker.h"
#include "engine/tracker/tracker_json.h"

using zorvik::guardExport;

extern "C" {

// The caller owns the returned tracker and gives it back through ZorvikTrajectoryRelease. Null
// means that the allocation or the constructor threw.
ZORVIK_EXPORT Trajectory* ZorvikTrajectory(int32_t frameHeight, int32_t frameWidth,
                                           int32_t maxAgeMs, int32_t maxFrameGap,
                                           int32_t useFrameCount) {
  return guardExport<Trajectory*>(zorvik::stderrLogger(), nullptr, [&] {
    return new Trajectory(frameHeight, frameWidth, maxAgeMs, maxFrameGap, useFrameCount);
  });
}

// The pointer comes by value, so the caller's variable still holds the old address afterwards and
// must not be used again; ZorvikRelease, by contrast, takes the address of the handle.
ZORVIK_EXPORT bool ZorvikTrajectoryRelease(Trajectory* tracker) {
  if (tracker == nullptr) return false;
  delete tracker;
  return true;
}

// The lists are this function's own copies, so moving them into the tracker leaves the caller's
// lists alone.
ZORVIK_EXPORT bool ZorvikTrajectoryProcess(Trajectory* tracker, std::vector<PlateResult> plates,
                                           std::vector<ObjectBox> objects) {
  if (tracker == nullptr) return false;
  return guardExport(zorvik::stderrLogger(), false, [&] {
    tracker->updateTrajectory(std::move(plates), std::move(objects));
    return true;
  });
}

// Both texts are parsed into local lists before the tracker is touched. A fault in the object text
// therefore also drops plates that were already read, and a refused call does not count as an
// update.
ZORVIK_EXPORT bool ZorvikTrajectoryProcessJSON(Trajectory* tracker, const char* numberText,
                                               const char* objectText) {
  if (tracker == nullptr) return false;
  return guardExport(zorvik::stderrLogger(), false, [&] {
    // A missing or empty text stands for an empty list.
    std::vector<PlateResult> plates;
    if (numberText != nullptr && *numberText != '\0') {
      if (qoks::Status s = zorvik::parseNumberResultJSON(numberText, plates); !s.ok()) {
        zorvik::stderrLogger().log(s.message());
        return false;
      }
    }
    std::vector<ObjectBox> objects;
    if (objectText != nullptr && *objectText != '\0') {
      if (qoks::Status s = zorvik::parseObjectResultJSON(objectText, objects); !s.ok()) {
        zorvik::stderrLogger().log(s.message());
        return false;
      }
    }
    // Reached with two empty lists as well: a call without texts is still an update, and with
    // frame counting it ages the tracks.
    tracker->updateTrajectory(std::move(plates), std::move(objects));
    return true;
  });
}

// A null tracker gives the same empty list as a tracker with nothing to report.
ZORVIK_EXPORT std::vector<TrajectoryResult> ZorvikTrajectoryGetResult(Trajectory* tracker) {
  if (tracker == nullptr) return {};
  return guardExport<std::vector<TrajectoryResult>>(zorvik::stderrLogger(), {},
                                                    [&] { return tracker->getTrajectories(); });
}

// Inside the barrier the result is the code of copyToBuffer: 0 when the text and its terminating
// zero fit, 14 when they do not. A text of 50 bytes needs a size of at least 51.
ZORVIK_EXPORT int32_t ZorvikTrajectoryGetResultJSON(Trajectory* tracker, char* buffer,
                                                    int32_t size) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(zorvik::stderrLogger(), ZORVIK_INTERNAL_ERROR, [&] {
    return zorvik::copyToBuffer(zorvik::writeTrajectoriesDocument(tracker->getTrajectories()),
                                buffer, size);
  });
}

ZORVIK_EXPORT int32_t ZorvikCreateLineIntersection(Trajectory* tracker, int32_t x1, int32_t y1,
                                                   int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                                   int32_t x4, int32_t y4) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(zorvik::stderrLogger(), ZORVIK_INTERNAL_ERROR, [&] {
    // The previous pair is replaced whatever the outcome; a pair that is not parallel is kept
    // unset and still gives 0.
    tracker->lineIntersection.reset();
    tracker->lineIntersection = std::make_unique<LineIntersection>(
        zorvik::makeLineIntersection(x1, y1, x2, y2, x3, y3, x4, y4));
    // Only status 1 becomes 18. The rejected pair stays stored too, so ZorvikGetLineIntersection
    // then answers 0 and not the -1 of a tracker that never had a pair.
    return static_cast<int32_t>(tracker->lineIntersection->status == 1 ? ZORVIK_LINE_REJECTED
                                                                       : ZORVIK_OK);
  });
}

// The index is a position in the list as reported at this moment, not the ID of a track, so it can
// point to another track after an update.
ZORVIK_EXPORT int32_t ZorvikGetLineIntersection(Trajectory* tracker, int32_t index) {
  if (tracker == nullptr) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(zorvik::stderrLogger(), ZORVIK_INTERNAL_ERROR, [&] {
    const std::vector<TrajectoryResult> reported = tracker->getTrajectories();
    if (index < 0 || static_cast<std::size_t>(index) >= reported.size()) {
      // The cast gives both returns of the lambda the type int32_t; with the bare enum value their
      // deduced types would differ and the code would not compile.
      return static_cast<int32_t>(ZORVIK_NO_HANDLE);
    }
    // Gets the same list that the index was checked against, so the two cannot disagree.
    return zorvik::crossesLines(*tracker, static_cast<std::size_t>(index), reported);
  });
}

}  // extern "C"
