#pragma once
// The video recorder: records a camera's frames as WebM files, one file per time chunk, in a
// folder per camera and per day, always or only while plates or chosen objects are seen.
//
// Archive layout (root = the camera program's video folder; times are local):
//   | level                | name                                                            |
//   | camera folder        | <root>/stream<id>                                               |
//   | day folder           | <camera folder>/%Y_%m_%d                                        |
//   | file while recording | <day folder>/video_stream_<id>_%Y_%m_%d_%H_%M_%S.webm           |
//   | file when finished   | the same without ".webm", then "(<whole seconds open>).webm"    |
// A finished name that is already taken gets "(<n>)" after the seconds (n = 1, 2, ...): a
// recording never replaces another.
//
// A file is finished and the next one started after `videoChunk` seconds or when the local day
// changes. The writer encodes through the GStreamer back end with
//   "appsrc ! videoconvert ! vp8enc  threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink
//   location=<path>"
// (with "videoscale !  video/x-raw,width=W, height=H !" after "videoconvert !" when both
// widthWrite and heightWrite are set).
//
// Messages go to the error stream (the log): "Error save frame to video file",
// "The video recording process was stopped due to an error exceeding the limit",
// "The video recording process was stopped due to an invalid file name.",
// "Error:Error open Videowriter for file: <path>", "Error write frame to video file: <what>",
// "Error update time in name file: <what>", "Cann't create directory: <path>". The pipeline
// text goes to standard output.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/mutex.h"
#include "engine/exports/zorvik.h"
#include "stream/camera/frame_recorder.h"
#include "stream/camera/stream_settings.h"

namespace tessaly {

struct RecorderSettings {
  int32_t fps = 0;  // frames a second of the files; below 1 the writer uses 30
  std::string recordingRoot;
  bool writeVideo = false;
  bool writeOnlyNumObj = false;  // record only while plates or chosen objects are seen
  bool writeTransport = false;   // vehicles (classes 2 to 5) and persons trigger recording
  bool writePerson = false;      // persons (class 1) trigger recording
  int32_t videoChunk = 300;      // seconds after which a new file is started; below 1: 300
  int32_t widthWrite = 0;        // size the frames are scaled to, when both are not 0
  int32_t heightWrite = 0;
  int32_t cameraId = 0;
  int64_t maxQueue = 10;  // most frames waiting for the writer (older ones are dropped)
};

// The recorder's settings of a stream (fps truncated, at most 10 frames queued).
RecorderSettings recorderSettingsOf(const StreamSettings& settings);

// Frames a second a file gets when the settings give less than 1.
inline constexpr int32_t kDefaultRecordFps = 30;
// A file's length when the settings give less than a second (a new file every pass of the
// writer would flood the archive).
inline constexpr int32_t kDefaultVideoChunkSeconds = 300;
// Writer restarts after errors before the recorder gives up until the next connection.
inline constexpr int32_t kMaxWriterRestarts = 5;
// Frames in a row without a trigger that trigger mode still records; the next one ends the file.
inline constexpr int32_t kQuietFramesRecorded = 5;

// ---- Names and texts ----

// "<root>/stream<id>".
std::string cameraFolder(const std::string& root, int32_t cameraId);
// "<camera folder>/%Y_%m_%d".
std::string dayFolder(const std::string& cameraFolderPath, const std::tm& local);
// "<day folder>/video_stream_<id>_%Y_%m_%d_%H_%M_%S" (no extension).
std::string recordingStem(const std::string& dayFolderPath, int32_t cameraId, const std::tm& local);
// "<stem>(<seconds>).webm", or with "(<n>)" after it when `taken` says the name is in use (the
// archive housekeeping still reads the start time from such a name).
std::string finishedName(const std::string& stem, int64_t seconds,
                         const std::function<bool(const std::string&)>& taken);
// The encoder pipeline for `path`; the location is quoted only when it holds a blank or
// pipeline syntax (pipelineValue).
std::string encoderPipeline(const RecorderSettings& settings, const std::string& path);
// Whether the frame's objects call for recording.
bool hasTrigger(const std::vector<ObjectBox>& objects, const RecorderSettings& settings);

// ---- Seams ----

// The times the recorder reads: the steady clock for durations, the wall clock for names and
// the day change.
struct RecorderClock {
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
  std::function<std::tm()> localNow;
  static RecorderClock system();
};

// Where encoded frames go (a GStreamer pipeline fed through its appsrc by default).
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Opens the pipeline; a failure is thrown or reported by false.
  virtual bool open(const std::string& pipeline, double fps, cv::Size frameSize) = 0;
  virtual void write(const cv::Mat& frame) = 0;  // throws on failure
  virtual void close() = 0;
};
using VideoSinkFactory = std::function<std::unique_ptr<VideoSink>()>;

// How long a file's close waits for the encoder to drain and the muxer to write the file's
// end. The encoder holds a few frames at most and drains them in tens of milliseconds; a
// pipeline stuck beyond this is let go, so that a stop still ends the program within its 2 s.
inline constexpr std::chrono::milliseconds kEndOfStreamWait{500};

// Sinks that write through a GStreamer pipeline; their close waits at most `endOfStreamWait`
// for the file's end, and says so in the log when it does not come.
VideoSinkFactory gstreamerSinks(std::chrono::milliseconds endOfStreamWait = kEndOfStreamWait);

// ---- The writer of one recording run ----

class VideoFileWriter {
 public:
  enum class State : int32_t {
    created = 0,
    fileOpen = 1,
    writeFailed = 2,  // the open or a write failed; the thread ended
    noFileName = 3,   // no folder or file name could be made; the thread ended
  };

  VideoFileWriter(const RecorderSettings& settings, RecorderClock clock, VideoSinkFactory sinks);
  // Ends the thread, finishes the open file and drops the frames still queued.
  ~VideoFileWriter();
  VideoFileWriter(const VideoFileWriter&) = delete;
  VideoFileWriter& operator=(const VideoFileWriter&) = delete;

  void start();  // starts the thread unless it runs
  // Ends the thread (waits for it) and finishes the open file.
  void finish();
  // Queues a copy of the frame; the first frame sets the files' frame size.
  void enqueue(const cv::Mat& frame);

  State state() const { return state_.load(); }
  int64_t framesWritten() const { return framesWritten_.load(); }
  size_t queued();

 private:
  void threadWrite();
  // Waits for work: with frames queued until the next is due (`untilDue`), without until a
  // frame comes; never past the idle step, and not at all once the end was asked.
  void waitForWork(std::chrono::steady_clock::duration untilDue);
  // Names the next file after `local`, the time the file starts.
  bool makeFileName(const std::tm& local);
  void addDurationToName();
  bool openNextFile(std::chrono::steady_clock::time_point now);
  void closeFile();

  const RecorderSettings settings_;
  const RecorderClock clock_;
  const VideoSinkFactory sinks_;
  const int32_t fps_;
  const double frameInterval_;  // microseconds
  const std::chrono::seconds chunk_;
  std::atomic<State> state_{State::created};
  std::atomic<int32_t> frameWidth_{0};
  std::atomic<int32_t> frameHeight_{0};
  std::atomic<bool> running_{false};
  std::atomic<int64_t> framesWritten_{0};
  std::thread thread_;

  qoks::Mutex queueMutex_;
  std::deque<cv::Mat> queue_ QOKS_GUARDED_BY(queueMutex_);
  qoks::CondVar queueChanged_{&queueMutex_};  // a frame was queued, or the end was asked

  // The writer thread's own, and the finishing thread's once the writer thread was joined.
  std::unique_ptr<VideoSink> sink_;
  std::string stem_;
  std::string path_;
  std::chrono::steady_clock::time_point fileStart_;
  std::chrono::steady_clock::time_point lastWrite_;
  int fileDay_ = 0;
};

// ---- The recorder the stream holds ----

class VideoRecorder : public FrameRecorder {
 public:
  enum class Mode : int32_t { idle = 0, recordingAll = 1, recordingOnTriggers = 3 };

  explicit VideoRecorder(RecorderSettings settings, RecorderClock clock = RecorderClock::system(),
                         VideoSinkFactory sinks = gstreamerSinks());
  ~VideoRecorder() override;

  bool armed() const override { return armed_; }
  void arm() override;
  void push(cv::Mat frame, bool hasPlates, std::vector<ObjectBox> objects) override;
  void stop() override;

  Mode mode() const { return mode_; }
  // The writer of the current (or last) recording run; null before the first.
  const VideoFileWriter* writer() const { return writer_.get(); }
  VideoFileWriter* writer() { return writer_.get(); }

 private:
  void startRun(const cv::Mat& frame, Mode mode);
  void enqueueFrame(const cv::Mat& frame);

  const RecorderSettings settings_;
  const RecorderClock clock_;
  const VideoSinkFactory sinks_;
  // Capture thread only.
  std::unique_ptr<VideoFileWriter> writer_;
  bool armed_ = false;
  Mode mode_ = Mode::idle;
  int32_t quietFrames_ = 0;
  int32_t errorCount_ = 0;
};

}  // namespace tessaly
