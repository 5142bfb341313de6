#pragma once
// What the shell and the timer loop ask of the camera side of the manager: the camera table,
// the tile view and the control of the camera programs. The camera tiles and stream control
// fill this in; until then BasicCameraSide keeps the table and starts nothing.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "common/platform/process.h"

namespace qoks::manager {

struct CameraCounts {
  int total = 0;
  int windowsPresent = 0;  // camera programs whose window was found
  int plannedRun = 0;
};

class CameraSide {
 public:
  virtual ~CameraSide() = default;

  // 0 added, 1 table full. With useGivenId the camera keeps `id`, else it gets the next free
  // one, written back to `id`.
  virtual int addCamera(const CameraCommon& common, const CameraRecognition& recognition,
                        const CameraControl& control, int32_t& id, bool useGivenId) = 0;
  virtual void setPlannedRun(int index, bool planned) = 0;
  virtual std::vector<int32_t> getCameraIds() const = 0;
  virtual std::vector<bool> getCameraRunFlags() const = 0;
  virtual CameraCounts counts() const = 0;
  virtual int cameraCount() const = 0;

  // The timer loop, while the window is shown: frame requests, then the panel picture.
  virtual void updateCamera() = 0;
  virtual void drawCamera() = 0;
  // Lays the panel out for a new size and draws it (3 channels, BGR).
  virtual cv::Mat layoutPanel(int width, int height) = 0;
  // The twelve state icons of the tiles, in their fixed order (empty where a file is missing).
  virtual void setIcons(std::vector<cv::Mat> icons) = 0;
  // Writes every camera's document (after a server port changed).
  virtual void saveAllCameras() = 0;

  // Camera programs: start by table index (id -1) or by camera id, stop by table index.
  // `asked`: the request's number from LaunchClaims::ask for the camera's claim, or kNotAsked;
  // a request superseded by a later one for the same camera does nothing.
  virtual void videoStart(int index, int id, std::uint64_t asked) = 0;
  virtual void videoStop(int index, std::uint64_t asked) = 0;
  // The camera program whose first argument is `firstArgument` in a process snapshot; 0 when
  // none runs.
  virtual pid_t findStreamProcess(const std::vector<platform::ProcessInfo>& snapshot,
                                  const std::string& firstArgument) const = 0;
};

// The camera table without views or programs: cameras are kept and counted; frames, drawing
// and camera programs are left out.
class BasicCameraSide : public CameraSide {
 public:
  static constexpr int kMaxCameras = 100;

  int addCamera(const CameraCommon& common, const CameraRecognition& recognition,
                const CameraControl& control, int32_t& id, bool useGivenId) override;
  void setPlannedRun(int index, bool planned) override;
  std::vector<int32_t> getCameraIds() const override;
  std::vector<bool> getCameraRunFlags() const override;
  CameraCounts counts() const override;
  int cameraCount() const override;
  void updateCamera() override {}
  void drawCamera() override {}
  cv::Mat layoutPanel(int width, int height) override;
  void setIcons(std::vector<cv::Mat>) override {}
  void saveAllCameras() override {}
  void videoStart(int, int, std::uint64_t) override {}
  void videoStop(int, std::uint64_t) override {}
  pid_t findStreamProcess(const std::vector<platform::ProcessInfo>&,
                          const std::string&) const override {
    return 0;
  }

 private:
  struct Entry {
    int32_t id = 0;
    CameraCommon common;
    bool plannedRun = true;
  };
  mutable Mutex tableMutex_;  // guards entries_
  std::vector<Entry> entries_ QOKS_GUARDED_BY(tableMutex_);
};

}  // namespace qoks::manager
