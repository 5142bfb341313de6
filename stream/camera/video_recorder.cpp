/*
 * Decides which camera frames to record and writes them to files on a second thread.
 * VideoRecorder, used from the capture thread, turns triggers into runs and gives each run a
 * VideoFileWriter; enqueue copies frames into a queue, and threadWrite takes them out at the
 * file's frame rate, opening and closing files as chunks or days end. The queue is shared under a
 * mutex, while state, frame size and the running flag are atomics. The open sink and its names
 * belong to the writer thread until finish() has joined it. Errors travel back through the state,
 * which the recorder reads at the next frame.
 */
#include "stream/camera/video_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "common/recording_names.h"
#include "stream/camera/pipeline_writer.h"
#include "stream/camera/video_source.h"

namespace tessaly {

namespace {

// The recorder's pushing thread and its writer thread both report errors: each line goes to the
// log in one write, so that the two threads' lines never interleave.
void logLine(const std::string& line) { std::cerr << (line + '\n') << std::flush; }

namespace fs = std::filesystem;

// The archive's names (common/recording_names.h) are fixed: the manager's archive
// housekeeping reads them.
const std::string kVideoFileExtension(qoks::recordingExtension);
// How often the writer thread looks at its clock when nothing wakes it: a new frame or the
// end wakes it at once, and the chunk and day checks need no finer step. (It used to look
// every millisecond: a thousand wake-ups a second while recording.)
constexpr auto kWriterIdle = std::chrono::milliseconds(20);
// Object classes of the detector.
constexpr int32_t kClassNumber = 0;
constexpr int32_t kClassPerson = 1;
constexpr int32_t kFirstVehicleClass = 2;
constexpr int32_t kLastVehicleClass = 5;

// An existing folder, or one made now (one level). A failure of any kind is reported with
// "Cann't create directory: " and gives false; nothing is thrown.
bool makeFolders(const std::string& path) {
  // The error_code overloads keep the file system calls from throwing; a missing path simply
  // counts as no directory.
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (!fs::create_directory(path, ec) || ec) {
    std::cerr << "Cann't create directory: " << path << std::endl;
    return false;
  }
  return true;
}

// Maps the pipeline writer's statuses to the sink's contract: a failed open gives false, a failed
// write throws, and a failed close is only logged, so the file is still renamed afterwards.
class GstreamerSink : public VideoSink {
 public:
  explicit GstreamerSink(std::chrono::milliseconds endOfStreamWait)
      : endOfStreamWait_(endOfStreamWait) {}
  bool open(const std::string& pipeline, double fps, cv::Size frameSize) override {
    return writer_.open(pipeline, fps, frameSize).ok();
  }
  void write(const cv::Mat& frame) override {
    const qoks::Status status = writer_.write(frame);
    if (!status.ok()) throw std::runtime_error(status.toString());
  }
  void close() override {
    const qoks::Status status = writer_.close(endOfStreamWait_);
    if (!status.ok()) {
      logLine("Error close video file: " + status.toString() + " (the file may lack its end)");
    }
  }

 private:
  const std::chrono::milliseconds endOfStreamWait_;
  PipelineWriter writer_;
};

}  // namespace

std::string cameraFolder(const std::string& root, int32_t cameraId) {
  return root + "/" + qoks::recordingCameraFolder(cameraId);
}

std::string dayFolder(const std::string& cameraFolderPath, const std::tm& local) {
  return cameraFolderPath + "/" + qoks::recordingDayFolder(local);
}

std::string recordingStem(const std::string& dayFolderPath, int32_t cameraId,
                          const std::tm& local) {
  const std::string name = qoks::recordingFileName(cameraId, local);
  return dayFolderPath + "/" + name.substr(0, name.size() - kVideoFileExtension.size());
}

std::string finishedName(const std::string& stem, int64_t seconds,
                         const std::function<bool(const std::string&)>& taken) {
  const std::string base = stem + "(" + std::to_string(seconds) + ")";
  std::string name = base + kVideoFileExtension;
  // Tries names until one is free: with 300 seconds, "(300)", then "(300)(1)", then "(300)(2)".
  // The loop ends only when taken gives false.
  for (int n = 1; taken(name); ++n) {
    name = base + "(" + std::to_string(n) + ")" + kVideoFileExtension;
  }
  return name;
}

std::string encoderPipeline(const RecorderSettings& settings, const std::string& path) {
  std::string text = "appsrc ! videoconvert ! ";
  // Both sizes are needed: 640 by 0 adds no scaling and the frames keep their own size.
  if (settings.widthWrite != 0 && settings.heightWrite != 0) {
    text += "videoscale !  video/x-raw,width=" + std::to_string(settings.widthWrite) +
            ", height=" + std::to_string(settings.heightWrite) + " ! ";
  }
  return text + "vp8enc  threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink location=" +
         pipelineValue(path);
}

// Plate numbers trigger whatever the settings say. Persons need either flag, vehicles need
// writeTransport: with only writePerson set, class 1 triggers and class 3 does not.
bool hasTrigger(const std::vector<ObjectBox>& objects, const RecorderSettings& settings) {
  for (const ObjectBox& o : objects) {
    if (o.classid == kClassNumber) return true;
    if (o.classid == kClassPerson && (settings.writePerson || settings.writeTransport)) return true;
    if (o.classid >= kFirstVehicleClass && o.classid <= kLastVehicleClass &&
        settings.writeTransport) {
      return true;
    }
  }
  return false;
}

RecorderSettings recorderSettingsOf(const StreamSettings& settings) {
  RecorderSettings r;
  // The fraction is cut off: 29.97 gives 29, and 0.5 gives 0, for which the writer then uses its
  // default rate.
  r.fps = static_cast<int32_t>(settings.fps);
  r.recordingRoot = settings.recordingRoot;
  r.writeVideo = settings.writeVideo;
  r.writeOnlyNumObj = settings.writeOnlyNumObj;
  r.writeTransport = settings.writeTransport;
  r.writePerson = settings.writePerson;
  r.videoChunk = settings.videoChunk;
  r.widthWrite = settings.widthWrite;
  r.heightWrite = settings.heightWrite;
  r.cameraId = settings.ID;
  return r;
}

RecorderClock RecorderClock::system() {
  RecorderClock clock;
  clock.steadyNow = [] { return std::chrono::steady_clock::now(); };
  clock.localNow = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would return a shared buffer that
    // another thread could overwrite.
    localtime_r(&now, &local);
    return local;
  };
  return clock;
}

VideoSinkFactory gstreamerSinks(std::chrono::milliseconds endOfStreamWait) {
  return [endOfStreamWait] { return std::make_unique<GstreamerSink>(endOfStreamWait); };
}

// ---- VideoFileWriter ----

VideoFileWriter::VideoFileWriter(const RecorderSettings& settings, RecorderClock clock,
                                 VideoSinkFactory sinks)
    : settings_(settings),
      clock_(std::move(clock)),
      sinks_(std::move(sinks)),
      fps_(settings.fps < 1 ? kDefaultRecordFps : settings.fps),
      frameInterval_(1000000.0 / fps_),
      chunk_(settings.videoChunk < 1 ? kDefaultVideoChunkSeconds : settings.videoChunk) {
  fileStart_ = lastWrite_ = clock_.steadyNow();
  (void)makeFolders(settings_.recordingRoot);  // the camera folder's own check reports it
}

VideoFileWriter::~VideoFileWriter() {
  finish();
  qoks::MutexLock lock(queueMutex_);
  queue_.clear();
}

void VideoFileWriter::start() {
  if (running_.load()) return;
  // A thread that ended after an error is still joinable, and assigning a new thread over a
  // joinable one would terminate the program.
  if (thread_.joinable()) thread_.join();  // it ended by itself
  // Set before the thread exists, because threadWrite leaves its loop as soon as it reads false.
  running_.store(true);
  thread_ = std::thread([this] { threadWrite(); });
}

void VideoFileWriter::finish() {
  running_.store(false);
  {
    // waitForWork checks running_ under this same mutex, so the signal cannot fall between its
    // check and its wait and be lost.
    qoks::MutexLock lock(queueMutex_);
    queueChanged_.signal();
  }
  if (thread_.joinable()) thread_.join();
  // Only after the join may this thread touch sink_, which has no lock. A second finish() finds no
  // thread and no sink and does nothing more. Frames still queued are not written.
  if (sink_) closeFile();
}

void VideoFileWriter::enqueue(const cv::Mat& frame) {
  if (frameWidth_.load() == 0) {
    // The height is stored first because the writer thread takes a nonzero width as the sign that
    // both are set.
    frameHeight_.store(frame.rows);
    frameWidth_.store(frame.cols);
  }
  // A cv::Mat copy shares its pixels, so the frame is cloned in full; doing this before taking the
  // lock keeps the writer from waiting on it.
  cv::Mat copy = frame.clone();
  qoks::MutexLock lock(queueMutex_);
  queue_.push_back(std::move(copy));
  queueChanged_.signal();
}

void VideoFileWriter::waitForWork(std::chrono::steady_clock::duration untilDue) {
  qoks::MutexLock lock(queueMutex_);
  if (!running_.load()) return;
  // With frames waiting, until the next one is due; without, until one comes.
  const std::chrono::steady_clock::duration wait =
      queue_.empty() ? kWriterIdle
                     : std::min<std::chrono::steady_clock::duration>(untilDue, kWriterIdle);
  // A frame that is already due must not wait for another signal.
  if (wait <= std::chrono::steady_clock::duration::zero()) return;
  (void)queueChanged_.waitFor(wait);
}

size_t VideoFileWriter::queued() {
  qoks::MutexLock lock(queueMutex_);
  return queue_.size();
}

bool VideoFileWriter::makeFileName(const std::tm& local) {
  const std::string camera = cameraFolder(settings_.recordingRoot, settings_.cameraId);
  // makeFolders creates one level only, so the camera folder must come before the day folder
  // inside it.
  if (!makeFolders(camera)) return false;
  const std::string day = dayFolder(camera, local);
  if (!makeFolders(day)) return false;
  stem_ = recordingStem(day, settings_.cameraId, local);
  path_ = stem_ + kVideoFileExtension;
  return true;
}

void VideoFileWriter::addDurationToName() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.steadyNow() - fileStart_).count();
  // The check for a free name matters because a rename replaces an existing file. The seconds are
  // truncated: 299.8 gives 299. If the rename fails, the file keeps its recording name.
  const std::string target = finishedName(stem_, seconds, [](const std::string& name) {
    std::error_code ec;
    return fs::exists(name, ec);
  });
  std::error_code ec;
  fs::rename(path_, target, ec);
  if (ec) std::cerr << "Error update time in name file: " << ec.message() << std::endl;
}

void VideoFileWriter::closeFile() {
  // Closing comes before the rename so that the muxer can finish the file; the reset then marks
  // that no file is open.
  sink_->close();
  sink_.reset();
  addDurationToName();
}

bool VideoFileWriter::openNextFile(std::chrono::steady_clock::time_point now) {
  if (sink_) closeFile();
  // One reading of the local time names the file and gives its day: opening the pipeline can
  // take long enough for midnight to pass meanwhile, and the file must still end at the day
  // change it was named before.
  const std::tm local = clock_.localNow();
  if (!makeFileName(local)) {
    state_.store(State::noFileName);
    return false;
  }
  const std::string pipeline = encoderPipeline(settings_, path_);
  std::fputs((pipeline + "\n").c_str(), stdout);
  std::fflush(stdout);
  // Held locally until the open succeeds, so closeFile never closes or renames a file that was not
  // opened.
  std::unique_ptr<VideoSink> sink = sinks_();
  try {
    if (!sink->open(pipeline, fps_, cv::Size(frameWidth_.load(), frameHeight_.load()))) {
      logLine("Error:Error open Videowriter for file: " + path_);
      state_.store(State::writeFailed);
      return false;
    }
  } catch (const std::exception& e) {
    logLine(std::string("Error:") + e.what());
    state_.store(State::writeFailed);
    return false;
  }
  sink_ = std::move(sink);
  state_.store(State::fileOpen);
  // The start is the time read before the pipeline opened, so a slow open counts towards the
  // chunk. Setting lastWrite_ to it as well puts the first frame one interval later.
  fileStart_ = now;
  fileDay_ = local.tm_mday;
  lastWrite_ = now;
  framesWritten_.store(0);
  return true;
}

void VideoFileWriter::threadWrite() {
  while (running_.load()) {
    // The day before the steady time: a day change seen here never comes with a steady time
    // from before the change, so a file started at the change starts at the change.
    const int today = clock_.localNow().tm_mday;
    const auto now = clock_.steadyNow();
    if (frameWidth_.load() == 0) {
      waitForWork(kWriterIdle);
      continue;
    }
    // fileDay_ starts at 0 and days of the month run from 1, so the first pass with a known frame
    // size is always due and opens the first file.
    const bool due = now - fileStart_ >= chunk_ || today != fileDay_;
    if (due && !openNextFile(now)) break;

    // At most one frame is written per interval: 25 frames a second give 40000 microseconds.
    if (std::chrono::duration<double, std::micro>(now - lastWrite_).count() >= frameInterval_) {
      cv::Mat frame;
      {
        // The oldest frames go first: with 13 waiting and maxQueue 10, three are dropped, one is
        // taken and nine remain. Trimming happens only here, so the queue can be longer between
        // writes.
        qoks::MutexLock lock(queueMutex_);
        while (static_cast<int64_t>(queue_.size()) > settings_.maxQueue) queue_.pop_front();
        if (sink_ && !queue_.empty()) {
          frame = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (!frame.empty()) {
        try {
          // Written outside the lock, so a slow encoder does not hold up enqueue. On failure the
          // loop ends with sink_ still set, and finish() closes it.
          sink_->write(frame);
        } catch (const std::exception& e) {
          std::cerr << "Error write frame to video file: " << e.what() << std::endl;
          state_.store(State::writeFailed);
          break;
        }
        framesWritten_.fetch_add(1);
        // Moves only when a frame was written, so after a gap the next frame to arrive is written
        // without a further wait.
        lastWrite_ = now;
      }
    }
    // Until the next frame is due by the clock, or sooner when a frame or the end comes.
    const auto nextDue =
        lastWrite_ + std::chrono::microseconds(static_cast<int64_t>(std::ceil(frameInterval_)));
    // The interval was rounded up, 33333.3 to 33334 microseconds at 30 frames a second, so that
    // the wait does not end just short of the due time.
    waitForWork(std::max<std::chrono::steady_clock::duration>(
        nextDue - now, std::chrono::steady_clock::duration::zero()));
  }
  // After a break this tells start() that the thread has ended and may be started again.
  running_.store(false);
}

// ---- VideoRecorder ----

VideoRecorder::VideoRecorder(RecorderSettings settings, RecorderClock clock, VideoSinkFactory sinks)
    : settings_(std::move(settings)), clock_(std::move(clock)), sinks_(std::move(sinks)) {}

VideoRecorder::~VideoRecorder() { writer_.reset(); }

void VideoRecorder::arm() {
  if (armed_) return;
  armed_ = true;
  mode_ = Mode::idle;
}

void VideoRecorder::startRun(const cv::Mat& frame, Mode mode) {
  // Finishes the old run's file before the new writer is built. The new writer takes its frame
  // size from this run's first frame.
  if (writer_) writer_->finish();
  writer_ = std::make_unique<VideoFileWriter>(settings_, clock_, sinks_);
  mode_ = mode;
  quietFrames_ = 0;
  errorCount_ = 0;
  writer_->start();
  writer_->enqueue(frame);
}

void VideoRecorder::push(cv::Mat frame, bool hasPlates, std::vector<ObjectBox> objects) {
  if (!armed_) return;
  const bool triggered = hasPlates || hasTrigger(objects, settings_);
  switch (mode_) {
    case Mode::idle:
      if (!settings_.writeOnlyNumObj) {
        startRun(frame, Mode::recordingAll);
      } else if (triggered) {
        startRun(frame, Mode::recordingOnTriggers);
      }
      return;
    case Mode::recordingAll:
      enqueueFrame(frame);
      return;
    case Mode::recordingOnTriggers:
      // A trigger restarts the count. Without one, quietFrames_ 0 to 4 record five more frames;
      // the sixth finds 5, is not recorded and ends the run.
      if (triggered) {
        quietFrames_ = 0;
        enqueueFrame(frame);
      } else if (quietFrames_++ < kQuietFramesRecorded) {
        enqueueFrame(frame);
      } else {
        // Blocks the caller until the writer thread has ended and the file is closed.
        writer_->finish();
        mode_ = Mode::idle;
      }
      return;
  }
}

void VideoRecorder::enqueueFrame(const cv::Mat& frame) {
  switch (writer_->state()) {
    case VideoFileWriter::State::writeFailed:
      logLine("Error save frame to video file");
      // The frame that finds the failure is not queued. The count returns to 0 once a frame is
      // accepted, so five failures in a row restart the writer and the sixth disarms the recorder
      // until arm() is called.
      if (errorCount_ < kMaxWriterRestarts) {
        writer_->finish();
        ++errorCount_;
        writer_->start();
      } else if (armed_) {
        writer_->finish();
        armed_ = false;
        mode_ = Mode::idle;
        logLine("The video recording process was stopped due to an error exceeding the limit");
      }
      return;
    // A missing folder or name gets no restart: recording stops at once.
    case VideoFileWriter::State::noFileName:
      errorCount_ = 0;
      stop();
      std::cerr << "The video recording process was stopped due to an invalid file name."
                << std::endl;
      return;
    case VideoFileWriter::State::created:
    case VideoFileWriter::State::fileOpen:
      errorCount_ = 0;
      writer_->enqueue(frame);
      return;
  }
}

void VideoRecorder::stop() {
  if (!armed_) return;
  if (writer_) writer_->finish();
  armed_ = false;
  mode_ = Mode::idle;
}

}  // namespace tessaly
