// The camera program recording its stream: WebM files through the GStreamer encoder, rotated
// at the chunk length, finished with their duration on a stop signal, and decoded back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>

#include <opencv2/videoio.hpp>

#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::CameraRun;

// 10 frames a second of 160 x 120.
const std::string kPattern =
    "GSTREAMER://videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
    "videoconvert ! appsink";

std::vector<fs::path> recordings(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int finishedChunks(const fs::path& root) {
  int count = 0;
  for (const fs::path& file : recordings(root)) {
    if (file.filename().string().find("(2)") != std::string::npos) ++count;
  }
  return count;
}

TEST(TessalyRecording, ContinuousChunksPlayBack) {
  testing::CameraDocument document = testing::cameraDocument(kPattern, 1, 1);
  document.common.writeVideo = true;
  document.common.videoChunk = 2;
  document.common.widthWrite = 80;  // both sizes set: the frames are scaled
  document.common.heightWrite = 64;
  CameraRun run(qoks::testing::scratchDir() / "cam", document);
  // The file sink reports each piece of the file it is given (the muxer writes in blocks and the
  // sink buffers them, so the file's size does not tell while it is written).
  setenv("GST_DEBUG", "filesink:5", 1);
  setenv("GST_DEBUG_NO_COLOR", "1", 1);
  run.start();
  unsetenv("GST_DEBUG");
  unsetenv("GST_DEBUG_NO_COLOR");
  ASSERT_TRUE(run.waitForLog("Connected to stream.")) << run.log();
  const fs::path root = run.folder() / "video";
  (void)qoks::testing::waitUntil(
      [&] { return finishedChunks(root) >= 2 || !run.process().running(); });
  ASSERT_GE(finishedChunks(root), 2) << run.log();
  // The file under way (the program's third file sink) has been given its first encoded frame.
  ASSERT_TRUE(qoks::testing::waitUntil([&] {
    return run.process().errors().find("<filesink2> Queueing buffer") != std::string::npos ||
           !run.process().running();
  })) << run.log();
  ASSERT_TRUE(run.process().running()) << run.log();
  // The stop signal finishes and renames the file under way.
  EXPECT_EQ(run.terminate(), 0);
  EXPECT_NE(run.process().output().find(
                "appsrc ! videoconvert ! videoscale !  video/x-raw,width=80, height=64 ! vp8enc  "
                "threads=4 cpu-used=8 deadline=1 ! webmmux  ! filesink location=" +
                (root / "stream0").string() + "/"),
            std::string::npos)
      << run.process().output();

  const std::regex name(
      R"(video_stream_0_(\d{4}_\d\d_\d\d)_\d\d_\d\d_\d\d\((\d+)\)(\(\d+\))?\.webm)");
  const std::vector<fs::path> files = recordings(root);
  ASSERT_GE(files.size(), 3u);
  for (const fs::path& file : files) {
    std::smatch match;
    const std::string filename = file.filename().string();
    ASSERT_TRUE(std::regex_match(filename, match, name)) << file;
    EXPECT_EQ(file.parent_path().filename().string(), match[1].str());  // the day folder
    EXPECT_EQ(file.parent_path().parent_path(), root / "stream0");
    cv::VideoCapture capture(file.string());
    ASSERT_TRUE(capture.isOpened()) << file;
    int frames = 0;
    cv::Mat frame;
    while (capture.read(frame)) {
      EXPECT_EQ(frame.size(), cv::Size(80, 64)) << file;
      ++frames;
    }
    // A two-second chunk holds about two seconds of the ten-a-second stream.
    if (match[2].str() == "2") {
      EXPECT_GE(frames, 12) << file;
      EXPECT_LE(frames, 30) << file;
    } else {
      EXPECT_GE(frames, 1) << file;
    }
  }
}

}  // namespace
}  // namespace tessaly
