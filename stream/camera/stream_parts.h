#pragma once
// The parts a camera's stream works with, each seen through what the stream needs of it: the
// inference client that recognises a frame, the result sender that takes the results and the
// recorder that takes the frames. The stream is given them; the camera program gives it its
// own (cameraParts), tests give it parts of their own, so that frame processing and the
// results' hand-over run without an inference server, a control server or a recorder.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "stream/camera/console_print.h"
#include "stream/camera/frame_recorder.h"
#include "stream/camera/result_decision.h"
#include "stream/camera/stream_settings.h"

namespace tessaly {

enum class RecognitionOutcome {
  noAnswer,  // no connection, time-out, frame block failure
  plates,    // an answer with at least one image entry of plates
  noPlates,  // an answer without plate entries
};

// One synchronous recognition a frame, on the capture thread.
class PlateRecognizer {
 public:
  virtual ~PlateRecognizer() = default;
  // Recognises `frame`; `plates` and `objects` are expected empty and stay empty without an
  // answer.
  virtual RecognitionOutcome recognize(const cv::Mat& frame, PlateLists& plates,
                                       ObjectLists& objects) = 0;
  // Any thread: cuts the recognition under way short (it ends without an answer) and makes
  // every later one end so at once, until resume(). Returns when none is under way any more.
  virtual void cancel() {}
  // Takes recognitions again after cancel() (before the capture thread starts again).
  virtual void resume() {}
};

using ResultPtr = std::shared_ptr<const CResultRecog>;

// Takes the finished results of the capture thread and sends them on a thread of its own.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // Takes the result while started; drops it otherwise.
  virtual void push(ResultPtr result) = 0;
  // At every connection: starts taking results unless it does.
  virtual void start() = 0;
  // At a disconnection: stops taking results; those waiting stay for the next start.
  virtual void stop() = 0;
  // At the end of the stream: the results waiting get `bound` to be sent, then the rest is
  // dropped (counted in a log line) and the sink is stopped.
  virtual void finish(std::chrono::milliseconds bound) = 0;
};

// A recorder for the stream's settings; null when frames are not recorded.
using RecorderFactory = std::function<std::unique_ptr<FrameRecorder>(const StreamSettings&)>;

struct StreamParts {
  std::unique_ptr<PlateRecognizer> recognizer;
  std::unique_ptr<ResultSink> sender;
  RecorderFactory makeRecorder;  // empty: frames are not recorded
};

// The camera program's own parts: the inference client at "portServer", the result sender
// to "ControlPortServer" with the duplicate window "delaySendSame", and the video recorder
// when "writeVideo" is set.
StreamParts cameraParts(const StreamSettings& settings, std::shared_ptr<ConsolePrint> console,
                        const std::string& resultKey);

}  // namespace tessaly
