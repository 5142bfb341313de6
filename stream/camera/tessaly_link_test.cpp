// The camera program driven as the manager drives it: the stream_command tool finds the
// program's window by title, sends commands, and reads the replies from the reply block when
// they are announced.
#include <gtest/gtest.h>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "common/platform/message_endpoint.h"
#include "common/platform/shared_block.h"
#include "common/stream_commands.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::CameraRun;
using testing::countOf;
using testing::ServerProcess;

constexpr int kToolDone = 0;
constexpr int kToolNoReply = 4;

const std::string kTitle = "camera under test";
const std::string kPattern =
    "GSTREAMER://videotestsrc is-live=true pattern=solid-color foreground-color=0xFF3050A0 ! "
    "video/x-raw,width=160,height=120,framerate=10/1 ! videoconvert ! appsink";

fs::path scratch() { return qoks::testing::scratchDir(); }

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// One run of the tool with `args`; `replyTimeoutMs` bounds the wait for a reply.
ToolRun tool(std::vector<std::string> args, int replyTimeoutMs = qoks::testing::kWaitLimitMs) {
  static int runs = 0;
  const fs::path out = scratch() / ("tool" + std::to_string(runs++));
  fs::create_directories(out);
  args.insert(args.begin(), {"--reply-timeout", std::to_string(replyTimeoutMs)});
  ServerProcess process(STREAM_COMMAND_TOOL, args, out);
  ToolRun run;
  run.exitCode = process.wait(replyTimeoutMs + qoks::testing::kWaitLimitMs);
  run.output = process.output() + process.errors();
  return run;
}

// Asks for small pictures until the program has read its first frame.
::testing::AssertionResult waitForFirstFrame() {
  return qoks::testing::waitUntil([] {
    return tool({kTitle, "getimage 8 8"}, 500).exitCode == kToolDone;
  });
}

TEST(TessalyLink, TheManagersCommandsAndReplies) {
  CameraRun run(scratch() / "cam", testing::cameraDocument(kPattern, 1, 1));
  run.start();
  ASSERT_TRUE(run.waitForLog("Connected to stream.")) << run.log();
  const std::string window =
      qoks::platform::windowHandleText(qoks::platform::findWindowByTitle(kTitle));

  // The manager's tile request: a 320 x 320 BMP of the last frame.
  const fs::path picture = scratch() / "tile.bmp";
  ASSERT_TRUE(waitForFirstFrame()) << run.log();
  const ToolRun image = tool({"--save", picture.string(), kTitle, "getimage 320 320"});
  ASSERT_EQ(image.exitCode, kToolDone) << image.output << run.log();
  EXPECT_NE(image.output.find("camera 0: getimage:" + window + "::307254"), std::string::npos)
      << image.output;
  EXPECT_EQ(fs::file_size(picture), 307254u);
  const cv::Mat tile = cv::imread(picture.string(), cv::IMREAD_COLOR);
  ASSERT_EQ(tile.size(), cv::Size(320, 320));
  const cv::Vec3b pixel = tile.at<cv::Vec3b>(160, 160);  // the pattern's colour 0x3050A0 in BGR
  EXPECT_NEAR(pixel[0], 0xA0, 8);
  EXPECT_NEAR(pixel[1], 0x50, 8);
  EXPECT_NEAR(pixel[2], 0x30, 8);

  ToolRun state = tool({kTitle, "getstate"});
  EXPECT_NE(state.output.find("getstate:" + window + ":ConnectedToStream"), std::string::npos)
      << state.output;
  EXPECT_EQ(tool({kTitle, "pausevideo"}).exitCode, kToolDone);
  EXPECT_EQ(tool({kTitle, "pausevideo"}).exitCode, kToolDone);
  state = tool({kTitle, "getstate"});
  EXPECT_NE(state.output.find(":Paused"), std::string::npos) << state.output;
  EXPECT_EQ(tool({kTitle, "resumevideo"}).exitCode, kToolDone);  // one resume after two pauses
  state = tool({kTitle, "getstate"});
  EXPECT_NE(state.output.find(":ConnectedToStream"), std::string::npos) << state.output;

  // A reply bigger than the block is never announced; a size below 1 gets no reply either.
  EXPECT_EQ(tool({kTitle, "getimage 409 409"}, 1000).exitCode, kToolNoReply);
  EXPECT_EQ(tool({kTitle, "getimage 0 240"}, 1000).exitCode, kToolNoReply);
  EXPECT_EQ(tool({kTitle, "getimage 408 408"}).exitCode, kToolDone);

  // Malformed commands are acknowledged and run nothing.
  EXPECT_EQ(tool({kTitle, "resize 800"}).exitCode, kToolDone);
  EXPECT_EQ(tool({kTitle, "resize 800 600"}).exitCode, kToolDone);  // no video window here
  const qoks::platform::WindowHandle handle = qoks::platform::findWindowByTitle(kTitle);
  EXPECT_TRUE(qoks::sendCommandText(handle, "getimage 320", qoks::testing::kWaitLimitMs));
  const std::string unterminated(qoks::commandBufferSize, 'q');
  EXPECT_TRUE(qoks::platform::sendCopyData(handle, 0, qoks::commandBufferSize, unterminated.data(),
                                           qoks::testing::kWaitLimitMs));
  EXPECT_TRUE(qoks::platform::sendCopyData(handle, 0, 4, "quit",
                                           qoks::testing::kWaitLimitMs));  // no zero byte
  const std::string log = run.log();
  EXPECT_EQ(countOf(log, "No current parameters"), 1) << log;
  EXPECT_EQ(countOf(log, "Not actual parameters."), 1) << log;

  // After "hideconsole true" nothing more reaches standard output, for good.
  EXPECT_EQ(tool({kTitle, "hideconsole true"}).exitCode, kToolDone);
  EXPECT_EQ(tool({kTitle, "hideconsole false"}).exitCode, kToolDone);
  EXPECT_EQ(tool({kTitle, "quit"}).exitCode, kToolDone);
  EXPECT_EQ(run.process().wait(30000), kExitQuitOrDuplicate);
  EXPECT_NE(run.log().find("[INFO]Close"), std::string::npos);
  EXPECT_NE(run.process().output().find("Connected to stream."), std::string::npos);
  EXPECT_EQ(run.process().output().find("Close"), std::string::npos) << run.process().output();
}

TEST(TessalyLink, TwoRequestsAreAnsweredInOrder) {
  CameraRun run(scratch() / "cam", testing::cameraDocument(kPattern, 1, 1));
  run.start();
  ASSERT_TRUE(run.waitForLog("Connected to stream.")) << run.log();
  const qoks::platform::WindowHandle camera = qoks::platform::findWindowByTitle(kTitle);
  auto manager = qoks::platform::MessageEndpoint::create("manager").value_or(nullptr);
  ASSERT_TRUE(manager);
  const std::string to = " " + qoks::platform::windowHandleText(manager->handle());

  ASSERT_TRUE(waitForFirstFrame()) << run.log();

  // Both requests go out before either announcement is taken: the second reply waits until
  // the first was read.
  ASSERT_TRUE(qoks::sendCommandText(camera, "getimage 16 16" + to, qoks::testing::kWaitLimitMs));
  ASSERT_TRUE(qoks::sendCommandText(camera, "getimage 32 16" + to, qoks::testing::kWaitLimitMs));
  std::vector<std::string> lengths;
  for (int i = 0; i < 2; ++i) {
    auto message = manager->receive(qoks::testing::kWaitLimitMs);
    ASSERT_TRUE(message);
    ASSERT_EQ(qoks::announcedCameraId(*message), std::optional<int32_t>(0));
    auto block = qoks::platform::SharedBlock::openReadOnly("TessalySharedMemoryID0", 500000)
                     .value_or(nullptr);
    ASSERT_TRUE(block);
    auto reply = qoks::readStreamReply(std::as_const(*block).data(), block->size());
    ASSERT_TRUE(reply.ok()) << reply.status().toString();
    lengths.push_back(reply.value().value);
    message->acknowledge();
  }
  EXPECT_EQ(lengths, (std::vector<std::string>{"822", "1590"}));  // 54 + 16*48, 54 + 16*96
  EXPECT_EQ(run.terminate(), 0);
}

}  // namespace
}  // namespace tessaly
