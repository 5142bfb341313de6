// The video recorder in one process: archive names and folders, the encoder pipelines, the
// trigger classes, and the recorder's runs (rotation, day change, trigger mode, writer errors,
// folders that cannot be made) over a recording sink and a clock of the test.
#include "stream/camera/video_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/videoio.hpp>

#include "common/config/config_test_support.h"
#include "common/platform/mutex.h"
#include "common/recording_names.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using qoks::testing::CerrCapture;
using qoks::testing::waitUntil;
using testing::countOf;

// A local time written "YYYY-MM-DD hh:mm:ss".
std::tm localTime(const char* text) {
  std::tm t{};
  std::istringstream in(text);
  in >> std::get_time(&t, "%Y-%m-%d %H:%M:%S");
  return t;
}

TEST(VideoRecorder, ArchiveNamesAndFolders) {
  const std::tm t = localTime("2025-03-01 14:05:09");
  EXPECT_EQ(cameraFolder("R", 3), "R/stream3");
  EXPECT_EQ(dayFolder("R/stream3", t), "R/stream3/2025_03_01");
  EXPECT_EQ(recordingStem("R/stream3/2025_03_01", 3, t),
            "R/stream3/2025_03_01/video_stream_3_2025_03_01_14_05_09");

  const std::string stem = "R/stream3/2025_03_01/video_stream_3_2025_03_01_14_05_09";
  std::set<std::string> taken;
  const auto isTaken = [&taken](const std::string& name) { return taken.count(name) > 0; };
  EXPECT_EQ(finishedName(stem, 300, isTaken), stem + "(300).webm");
  taken.insert(stem + "(300).webm");
  EXPECT_EQ(finishedName(stem, 300, isTaken), stem + "(300)(1).webm");  // never replaced
  taken.insert(stem + "(300)(1).webm");
  EXPECT_EQ(finishedName(stem, 300, isTaken), stem + "(300)(2).webm");
  EXPECT_EQ(finishedName(stem, 0, isTaken), stem + "(0).webm");
  // The manager's archive housekeeping reads every name the recorder gives.
  for (const std::string& path : {stem + ".webm", stem + "(300).webm", stem + "(300)(2).webm"}) {
    const auto name = qoks::parseRecordingName(std::filesystem::path(path).filename().string());
    ASSERT_TRUE(name) << path;
    EXPECT_EQ(name->timeKey, 20250301140509ull);
    EXPECT_EQ(name->cameraFolder, "stream3");
  }
}

TEST(VideoRecorder, EncoderPipelines) {
  RecorderSettings s;
  const std::string plain =
      "appsrc ! videoconvert ! vp8enc  threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink "
      "location=/a/b.webm";
  EXPECT_EQ(encoderPipeline(s, "/a/b.webm"), plain);
  s.widthWrite = 640;  // scaling only when both sizes are set
  EXPECT_EQ(encoderPipeline(s, "/a/b.webm"), plain);
  s.widthWrite = 0;
  s.heightWrite = 480;
  EXPECT_EQ(encoderPipeline(s, "/a/b.webm"), plain);
  s.widthWrite = 640;
  EXPECT_EQ(encoderPipeline(s, "/a/b.webm"),
            "appsrc ! videoconvert ! videoscale !  video/x-raw,width=640, height=480 ! vp8enc  "
            "threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink location=/a/b.webm");
  s.widthWrite = s.heightWrite = 0;
  EXPECT_EQ(encoderPipeline(s, "/a b/c.webm"),
            "appsrc ! videoconvert ! vp8enc  threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink "
            "location=\"/a b/c.webm\"");
}

TEST(VideoRecorder, TriggerClasses) {
  const struct {
    int32_t classid;
    bool writePerson;
    bool writeTransport;
    bool triggers;
  } cases[] = {
      {1, true, false, true},  {1, false, true, true},  {1, false, false, false},
      {5, true, false, false}, {2, false, true, true},  {5, false, true, true},
      {6, true, true, false},  {0, false, false, true}, {-1, true, true, false},
  };
  for (const auto& c : cases) {
    RecorderSettings s;
    s.writePerson = c.writePerson;
    s.writeTransport = c.writeTransport;
    ObjectBox box;
    box.classid = c.classid;
    EXPECT_EQ(hasTrigger({box}, s), c.triggers)
        << c.classid << " " << c.writePerson << c.writeTransport;
  }
  EXPECT_FALSE(hasTrigger({}, RecorderSettings{}));
}

// ---- A sink and a clock of the test ----

struct SinkLog {
  qoks::Mutex mutex;
  std::vector<std::string> pipelines QOKS_GUARDED_BY(mutex);
  std::vector<double> rates QOKS_GUARDED_BY(mutex);
  std::atomic<int> opens{0};
  std::atomic<int> writes{0};
  std::atomic<bool> failOpen{false};
  // Runs inside each open, after it was counted (set before the recorder starts).
  std::function<void()> duringOpen;
};

// Creates the file named by the pipeline's location and counts the frames.
class TestSink : public VideoSink {
 public:
  explicit TestSink(SinkLog& log) : log_(log) {}
  bool open(const std::string& pipeline, double fps, cv::Size) override {
    {
      qoks::MutexLock lock(log_.mutex);
      log_.pipelines.push_back(pipeline);
      log_.rates.push_back(fps);
    }
    log_.opens.fetch_add(1);
    if (log_.duringOpen) log_.duringOpen();
    if (log_.failOpen.load()) return false;
    const std::string path = pipeline.substr(pipeline.find("location=") + 9);
    qoks::testing::writeFileBytes(path, "webm");
    return true;
  }
  void write(const cv::Mat&) override { log_.writes.fetch_add(1); }
  void close() override {}

 private:
  SinkLog& log_;
};

struct TestClock {
  std::atomic<int64_t> steadyMs{0};
  qoks::Mutex mutex;
  std::tm local QOKS_GUARDED_BY(mutex) = localTime("2025-03-01 23:59:57");

  void setLocal(const std::tm& t) {
    qoks::MutexLock lock(mutex);
    local = t;
  }
  RecorderClock clock() {
    RecorderClock c;
    const auto origin = std::chrono::steady_clock::now();
    c.steadyNow = [this, origin] { return origin + std::chrono::milliseconds(steadyMs.load()); };
    c.localNow = [this] {
      qoks::MutexLock lock(mutex);
      return local;
    };
    return c;
  }
};

std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const cv::Mat kFrame(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));

RecorderSettings settingsIn(const fs::path& root) {
  RecorderSettings s;
  s.recordingRoot = root.string();
  s.writeVideo = true;
  s.cameraId = 3;
  s.fps = 0;  // the files get 30 frames a second
  s.videoChunk = 2;
  return s;
}

TEST(VideoRecorder, ContinuousRotationAtTheChunkAndTheDayChange) {
  const fs::path root = qoks::testing::scratchDir() / "archive";
  SinkLog sinks;
  TestClock clock;
  VideoRecorder recorder(settingsIn(root), clock.clock(),
                         [&sinks] { return std::make_unique<TestSink>(sinks); });
  recorder.push(kFrame, false, {});  // not armed: dropped
  EXPECT_EQ(recorder.writer(), nullptr);
  recorder.arm();
  recorder.push(kFrame, false, {});
  ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == 1; }));
  EXPECT_EQ(recorder.mode(), VideoRecorder::Mode::recordingAll);
  clock.steadyMs.store(100);  // a frame interval later the frame is written
  ASSERT_TRUE(waitUntil([&] { return sinks.writes.load() == 1; }));

  // Two seconds on the steady clock: the file is finished and the next one starts.
  clock.setLocal(localTime("2025-03-01 23:59:59"));
  clock.steadyMs.store(2000);
  ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == 2; }));
  // The local day changes before the chunk is over.
  clock.steadyMs.store(3500);
  clock.setLocal(localTime("2025-03-02 00:00:00"));
  ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == 3; }));
  clock.steadyMs.store(4700);
  recorder.stop();
  EXPECT_FALSE(recorder.armed());
  EXPECT_EQ(filesUnder(root), (std::vector<std::string>{
                                  "stream3/2025_03_01/video_stream_3_2025_03_01_23_59_57(2).webm",
                                  "stream3/2025_03_01/video_stream_3_2025_03_01_23_59_59(1).webm",
                                  "stream3/2025_03_02/video_stream_3_2025_03_02_00_00_00(1).webm",
                              }));
  qoks::MutexLock lock(sinks.mutex);
  EXPECT_EQ(sinks.rates, (std::vector<double>{30.0, 30.0, 30.0}));
}

TEST(VideoRecorder, AFileOpenedAcrossMidnightEndsAtTheDayChange) {
  // The pipeline takes long to open and midnight passes meanwhile: the file keeps the day it
  // was named for and ends at the change; the next one starts in the new day's folder.
  const fs::path root = qoks::testing::scratchDir() / "archive";
  SinkLog sinks;
  TestClock clock;
  clock.setLocal(localTime("2025-03-01 23:59:59"));
  sinks.duringOpen = [&] {
    if (sinks.opens.load() == 1) clock.setLocal(localTime("2025-03-02 00:00:00"));
  };
  VideoRecorder recorder(settingsIn(root), clock.clock(),
                         [&sinks] { return std::make_unique<TestSink>(sinks); });
  recorder.arm();
  recorder.push(kFrame, false, {});
  ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == 2; }));
  clock.steadyMs.store(1000);
  recorder.stop();
  EXPECT_EQ(filesUnder(root), (std::vector<std::string>{
                                  "stream3/2025_03_01/video_stream_3_2025_03_01_23_59_59(0).webm",
                                  "stream3/2025_03_02/video_stream_3_2025_03_02_00_00_00(1).webm",
                              }));
}

TEST(VideoRecorder, TriggerModeEndsAfterTheQuietFrames) {
  const fs::path root = qoks::testing::scratchDir() / "archive";
  RecorderSettings s = settingsIn(root);
  s.writeOnlyNumObj = true;
  s.writePerson = true;  // persons only: a truck does not start a file
  s.fps = 1000;          // the writer may take a frame each millisecond
  SinkLog sinks;
  // The test's clock: however slowly the test runs, the file lasts under a second and is
  // never rotated by the chunk or the day.
  TestClock clock;
  VideoRecorder recorder(s, clock.clock(), [&sinks] { return std::make_unique<TestSink>(sinks); });
  recorder.arm();
  ObjectBox truck;
  truck.classid = 5;
  ObjectBox person;
  person.classid = 1;
  recorder.push(kFrame, false, {truck});
  EXPECT_EQ(recorder.mode(), VideoRecorder::Mode::idle);
  EXPECT_EQ(recorder.writer(), nullptr);

  // Each frame is taken by the writer before the next comes: one millisecond after the file
  // opened or the frame before was written.
  const auto pushAndWait = [&](bool plates, std::vector<ObjectBox> objects, int writes) {
    recorder.push(kFrame, plates, std::move(objects));
    ASSERT_TRUE(
        waitUntil([&] { return recorder.writer()->state() == VideoFileWriter::State::fileOpen; }));
    clock.steadyMs.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return sinks.writes.load() == writes; })) << writes;
  };
  pushAndWait(false, {person}, 1);
  EXPECT_EQ(recorder.mode(), VideoRecorder::Mode::recordingOnTriggers);
  pushAndWait(false, {}, 2);
  pushAndWait(true, {}, 3);  // plates count as a trigger and reset the quiet frames
  for (int quiet = 1; quiet <= kQuietFramesRecorded; ++quiet)
    pushAndWait(false, {truck}, 3 + quiet);
  EXPECT_EQ(recorder.mode(), VideoRecorder::Mode::recordingOnTriggers);
  recorder.push(kFrame, false, {});  // the sixth quiet frame ends the file
  EXPECT_EQ(recorder.mode(), VideoRecorder::Mode::idle);
  EXPECT_EQ(sinks.writes.load(), 8);
  std::vector<std::string> files = filesUnder(root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("(0).webm"), std::string::npos) << files[0];

  // The next trigger starts another file; one that ends within the same second is not lost.
  pushAndWait(false, {person}, 9);
  recorder.stop();
  files = filesUnder(root);
  EXPECT_EQ(files, (std::vector<std::string>{
                       "stream3/2025_03_01/video_stream_3_2025_03_01_23_59_57(0)(1).webm",
                       "stream3/2025_03_01/video_stream_3_2025_03_01_23_59_57(0).webm",
                   }));
}

TEST(VideoRecorder, FiveWriterRestartsThenRecordingStops) {
  const fs::path root = qoks::testing::scratchDir() / "archive";
  SinkLog sinks;
  sinks.failOpen.store(true);
  CerrCapture errors;
  VideoRecorder recorder(settingsIn(root), RecorderClock::system(),
                         [&sinks] { return std::make_unique<TestSink>(sinks); });
  recorder.arm();
  recorder.push(kFrame, false, {});
  ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == 1; }));
  // A restarted writer keeps the failed state until its own open fails again, so the writer's
  // error line (written just before the state) tells that this attempt is over.
  const std::string openError = "Error:Error open Videowriter for file: " + root.string();
  const auto attemptOver = [&](int attempts) {
    return waitUntil([&] {
      return countOf(errors.text(), openError) == attempts &&
             recorder.writer()->state() == VideoFileWriter::State::writeFailed;
    });
  };
  for (int restart = 1; restart <= kMaxWriterRestarts; ++restart) {
    ASSERT_TRUE(attemptOver(restart));
    recorder.push(kFrame, false, {});  // dropped; the writer starts again
    ASSERT_TRUE(waitUntil([&] { return sinks.opens.load() == restart + 1; }));
  }
  ASSERT_TRUE(attemptOver(kMaxWriterRestarts + 1));
  EXPECT_TRUE(recorder.armed());
  recorder.push(kFrame, false, {});
  EXPECT_FALSE(recorder.armed());
  recorder.push(kFrame, false, {});  // disarmed: nothing more
  const std::string text = errors.text();
  EXPECT_EQ(countOf(text, "Error save frame to video file\n"), 6) << text;
  EXPECT_EQ(countOf(text, "Error:Error open Videowriter for file: " + root.string() + "/stream3/"),
            6)
      << text;
  EXPECT_EQ(countOf(text,
                    "The video recording process was stopped due to an error "
                    "exceeding the limit\n"),
            1);
  // The next connection arms it again.
  sinks.failOpen.store(false);
  recorder.arm();
  recorder.push(kFrame, false, {});
  EXPECT_TRUE(waitUntil([&] { return sinks.writes.load() == 1; }));
}

TEST(VideoRecorder, FolderThatCannotBeMadeDisarms) {
  const fs::path scratch = qoks::testing::scratchDir();
  qoks::testing::writeFileBytes(scratch / "file", "");
  for (const fs::path& root : {scratch / "file", scratch / "missing" / "deeper"}) {
    SinkLog sinks;
    CerrCapture errors;
    VideoRecorder recorder(settingsIn(root), RecorderClock::system(),
                           [&sinks] { return std::make_unique<TestSink>(sinks); });
    recorder.arm();
    recorder.push(kFrame, false, {});
    ASSERT_TRUE(waitUntil(
        [&] { return recorder.writer()->state() == VideoFileWriter::State::noFileName; }));
    recorder.push(kFrame, false, {});
    EXPECT_FALSE(recorder.armed()) << root;
    EXPECT_EQ(sinks.opens.load(), 0);
    const std::string text = errors.text();
    EXPECT_NE(text.find("Cann't create directory: " + root.string() + "/stream3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The video recording process was stopped due to an invalid file name.\n"),
              std::string::npos)
        << text;
  }
}

// The pipeline writer's close waits a bounded time for the end of the file: an encoder that
// drains closes a complete file without a word; a sink that never lets the end through (its
// second frame is due 1000 s after the first, and the end queues behind it) is let go after
// the recorder's wait, with a line in the log. A close that hangs is caught by the test's own
// limit. The draining encoder is given a wait no loaded machine reaches (a sanitizer build
// under load has taken over the recorder's half second to drain two frames): its close ends
// when the file's end comes.
TEST(VideoRecorder, TheFileCloseEndsWhenTheEndOfTheStreamNeverComes) {
  const fs::path file = qoks::testing::scratchDir() / "closing.webm";
  struct Case {
    const char* name;
    std::string pipeline;
    double fps;
    std::chrono::milliseconds wait;
    bool ends;
  };
  const Case cases[] = {
      {"an encoder that drains", encoderPipeline(RecorderSettings{}, file.string()), 30,
       std::chrono::minutes(1), true},
      {"a clocked sink that holds its frames", "appsrc ! fakesink sync=true", 0.001,
       kEndOfStreamWait, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VideoSink> sink = gstreamerSinks(c.wait)();
    ASSERT_TRUE(sink->open(c.pipeline, c.fps, kFrame.size()));
    sink->write(kFrame);
    sink->write(kFrame);
    CerrCapture errors;
    sink->close();
    const std::string text = errors.text();
    EXPECT_EQ(text.find("Error close video file: ") != std::string::npos, !c.ends) << text;
    if (!c.ends) continue;
    cv::VideoCapture capture(file.string());
    ASSERT_TRUE(capture.isOpened());
    int frames = 0;
    cv::Mat frame;
    while (capture.read(frame)) ++frames;
    EXPECT_EQ(frames, 2);
  }
}

}  // namespace
}  // namespace tessaly
