/*
 * Keeps the cameras in a vector whose positions are the table indexes, while an id stays with its
 * camera. Methods that touch the entries lock tableMutex_, and the getters return copies that stay
 * valid after the lock is released.
 */
#include "manager/camera_side.h"

#include <algorithm>

namespace qoks::manager {

int BasicCameraSide::addCamera(const CameraCommon& common, const CameraRecognition&,
                               const CameraControl&, int32_t& id, bool useGivenId) {
  MutexLock lock(tableMutex_);
  if (entries_.size() >= kMaxCameras) return 1;
  if (!useGivenId) {
    // With ids 0 and 2 in use the search stops at 1. A given id skips it and is not compared with
    // the others.
    id = 0;  // the smallest id no camera has
    while (std::any_of(entries_.begin(), entries_.end(),
                       [id](const Entry& e) { return e.id == id; })) {
      ++id;
    }
  }
  Entry entry{id, common, true};
  entry.common.ID = id;
  entries_.push_back(std::move(entry));
  return 0;
}

void BasicCameraSide::setPlannedRun(int index, bool planned) {
  MutexLock lock(tableMutex_);
  // An index outside the table is ignored.
  if (index >= 0 && static_cast<std::size_t>(index) < entries_.size()) {
    entries_[index].plannedRun = planned;
  }
}

std::vector<int32_t> BasicCameraSide::getCameraIds() const {
  MutexLock lock(tableMutex_);
  std::vector<int32_t> ids;
  for (const auto& e : entries_) ids.push_back(e.id);
  return ids;
}

std::vector<bool> BasicCameraSide::getCameraRunFlags() const {
  MutexLock lock(tableMutex_);
  std::vector<bool> flags;
  for (const auto& e : entries_) flags.push_back(e.common.autoRun);
  return flags;
}

CameraCounts BasicCameraSide::counts() const {
  MutexLock lock(tableMutex_);
  CameraCounts c;
  c.total = static_cast<int>(entries_.size());
  for (const auto& e : entries_) c.plannedRun += e.plannedRun ? 1 : 0;
  return c;
}

// Negative sizes are drawn as 0, because a matrix cannot have them.
cv::Mat BasicCameraSide::layoutPanel(int width, int height) {
  // The empty panel's grey.
  return cv::Mat(std::max(height, 0), std::max(width, 0), CV_8UC3, cv::Scalar(128, 128, 128));
}

int BasicCameraSide::cameraCount() const {
  MutexLock lock(tableMutex_);
  return static_cast<int>(entries_.size());
}

}  // namespace qoks::manager
