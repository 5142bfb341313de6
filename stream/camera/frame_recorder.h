#pragma once
// What the capture state machine needs of a video recorder. The camera program records
// through an implementation of this; without one, frames are not recorded.
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"

namespace tessaly {

class FrameRecorder {
 public:
  virtual ~FrameRecorder() = default;
  virtual bool armed() const = 0;
  // Readies the recorder for a new connection.
  virtual void arm() = 0;
  // One frame read from the source, whether plates were read in it and its objects. The
  // frame is shared with the rest of the program: it is read, never written to.
  virtual void push(cv::Mat frame, bool hasPlates, std::vector<ObjectBox> objects) = 0;
  // Ends the recording under way and finishes its file.
  virtual void stop() = 0;
};

}  // namespace tessaly
