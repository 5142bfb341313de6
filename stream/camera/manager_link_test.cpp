// The manager link inside one process: command texts and their parsing, the reply formats and
// lengths, the executor's effects and refusals, and the reply channel's block and
// announcements received by a window endpoint of the test.
#include "stream/camera/manager_link.h"

#include <gtest/gtest.h>
#include <utility>

#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "common/config/config_test_support.h"
#include "common/platform/runtime_dir.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

using qoks::platform::MessageEndpoint;
using qoks::platform::SharedBlock;

using qoks::testing::CerrCapture;
using testing::countOf;
namespace fs = std::filesystem;

// Moves the zero byte along the command buffer: at index 254, the last of 255, the text counts; at
// index 255 it does not, though the byte was received.
TEST(ManagerLink, CommandTextOfAMessage) {
  std::string buffer(qoks::commandBufferSize, '\0');
  buffer.replace(0, 4, "quit");
  const struct {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {buffer, "quit"},
      {std::string("getstate") + '\0', "getstate"},
      {std::string(254, 'a') + '\0', std::string(254, 'a')},
      {std::string(255, 'a') + '\0', std::nullopt},  // the zero byte lies past the buffer
      {"quit", std::nullopt},                        // no zero byte in what was received
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandTextOf(c.bytes), c.text) << c.bytes.substr(0, 20);
  }
}

TEST(ManagerLink, ParsingTable) {
  // Differs from the 0xFF in the texts, so the table shows that text() names the program's own
  // window, not the one to answer.
  const WindowHandle own = 0x1234;
  const struct {
    std::string text;
    std::string commandText;  // "" for no command
    std::string error;
  } cases[] = {
      {"  getstate 00000000000000FF \t\r\n", "getstate 0000000000001234", ""},
      {"getimage 320 240 00000000000000FF", "getimage 320 240 0000000000001234", ""},
      {"getimage 320", "", "Not actual parameters.\n"},
      {"resize 800 600", "resize 800 600", ""},
      {"resize abc 600", "resize 0 600", ""},
      {"resize 800", "", "No current parameters\n"},
      {"resize 800 600 1", "", "No current parameters\n"},
      {"newposition -10 20", "newposition -10 20", ""},
      {"newposition 5", "", "No current parameters\n"},
      {"hidevideo true", "hidevideo true", ""},
      {"hideconsole", "", "No current parameters\n"},
      {"hideconsole true false", "", "No current parameters\n"},
      {"pausevideo", "pausevideo", ""},
      {"resumevideo extra", "resumevideo", ""},
      {"quit", "quit", ""},
      {"Quit", "", ""},  // words are case-sensitive; unknown ones are not logged
      {"dance 1 2", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // One capture for each case, so an error text counts for the command that wrote it and an
    // unknown word can be seen to write none.
    CerrCapture errors;
    const auto command = parseCommand(c.text, own);
    EXPECT_EQ(command ? command->text() : "", c.commandText) << c.text;
    EXPECT_EQ(errors.text(), c.error) << c.text;
  }
  const auto state = parseCommand("getstate 00000000000000FF", own);
  ASSERT_TRUE(state);
  EXPECT_EQ(static_cast<const qoks::CommandGetDates&>(*state).targetWindow(), 0xFFu);
}

TEST(ManagerLink, ReplyFormatsAndLengths) {
  // 320 pixels make 960 bytes, already a multiple of 4: 960 * 240 + 54 = 230454, and 960 * 320 +
  // 54 = 307254.
  EXPECT_EQ(bmpFileSize(320, 240), 230454u);
  EXPECT_EQ(bmpFileSize(320, 320), 307254u);
  EXPECT_EQ(bmpFileSize(1, 1), 58u);  // rows are padded to four bytes
  // 408 x 408 fits, so the block holds at least 499484 bytes; 100000 x 100000 therefore passes the
  // test of each side and fails on the file size, as does 1 x 166666, whose padded rows take
  // 666664 bytes. 2147483647 x 1 is refused by its width before any multiplication.
  const struct {
    int32_t width;
    int32_t height;
    bool fits;
  } sizes[] = {{320, 320, true},      {408, 408, true},        {409, 409, false},
               {640, 480, false},     {0, 240, false},         {320, -1, false},
               {1, 1, true},          {100000, 100000, false}, {1, 166666, false},
               {2147483647, 1, false}};
  for (const auto& s : sizes) {
    EXPECT_EQ(imageReplyFits(s.width, s.height), s.fits) << s.width << "x" << s.height;
  }

  const DataMessage state = makeStateReply(0xFF, 0xA10B2C, StreamState::paused);
  EXPECT_EQ(state.target, 0xFFu);
  EXPECT_EQ(state.data, std::string("getstate:0000000000A10B2C:Paused") + '\0');

  DataMessage image;
  ASSERT_TRUE(makeImageReply(image, 0xFF, cv::Mat(240, 320, CV_8UC3, cv::Scalar(1, 2, 3)),
                             "getimage", 0xA10B2C));
  const std::string text = "getimage:0000000000A10B2C::230454";
  ASSERT_GT(image.data.size(), text.size());
  EXPECT_EQ(image.data.substr(0, text.size() + 1), text + '\0');
  // Six digits of the ten are used by the length, so four zero bytes follow the picture: 33 + 1 +
  // 230454 + 4 = 230492.
  EXPECT_EQ(image.data.size(), text.size() + 1 + 230454 + 10 - 6);
  EXPECT_EQ(image.data.size(), imageReplyLength(230454));
  // The decoder is given the four trailing zero bytes as well and has to read the picture in spite
  // of them.
  const cv::Mat decoded = cv::imdecode(
      std::vector<uchar>(image.data.begin() + text.size() + 1, image.data.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(decoded.size(), cv::Size(320, 240));
  // BMP stores the pixels without loss, so the colour can be compared exactly.
  EXPECT_EQ(decoded.at<cv::Vec3b>(10, 10), cv::Vec3b(1, 2, 3));
}

// A test window that takes the announcements and copies the block at each one.
class ManagerWindow {
 public:
  explicit ManagerWindow(int32_t cameraId)
      : endpoint_(MessageEndpoint::create("manager").value_or(nullptr)) {
    cameraId_ = cameraId;
  }
  WindowHandle handle() const { return endpoint_->handle(); }
  // The block's content at each of up to `count` announcements within `timeoutMs`.
  std::vector<std::string> receive(int count, int timeoutMs) {
    std::vector<std::string> blocks;
    while (static_cast<int>(blocks.size()) < count) {
      // The time-out starts again for each message, so a call can last longer than `timeoutMs`;
      // the first wait that runs out ends it with the blocks copied so far.
      auto message = endpoint_->receive(timeoutMs);
      if (!message) break;
      if (qoks::announcedCameraId(*message) == cameraId_) {
        auto block =
            SharedBlock::openReadOnly(qoks::replyBlockName(cameraId_), qoks::replyBlockSize)
                .value_or(nullptr);
        if (block)
          blocks.emplace_back(static_cast<const char*>(std::as_const(*block).data()),
                              block->size());
      }
      // Acknowledged only after the copy: the reply thread waits for this, up to its time-out,
      // before it writes the next reply over the block.
      message->acknowledge();
    }
    return blocks;
  }

 private:
  std::unique_ptr<MessageEndpoint> endpoint_;
  int32_t cameraId_;
};

// Stands in for the program behind the commands: its hooks count or record what they are asked.
// They hold `this`, so the object must outlive the targets made from it.
struct FakeProgram {
  int pauses = 0;
  int resumes = 0;
  int quits = 0;
  int detaches = 0;
  std::vector<cv::Size> resizes;
  std::vector<cv::Point> moves;
  std::vector<bool> hides;
  cv::Mat frame;

  CommandTargets targets(bool window) {
    CommandTargets t;
    t.ownWindow = 0xA10B2C;
    t.state = [] { return StreamState::connectedToStream; };
    // Read at the moment of the command, so a test may set `frame` after it has made the targets;
    // the clone of an empty frame is empty too.
    t.lastFrame = [this] { return frame.clone(); };
    t.pause = [this] { ++pauses; };
    t.resume = [this] { ++resumes; };
    t.quit = [this] { ++quits; };
    t.detachConsole = [this] { ++detaches; };
    if (window) {
      t.resizeWindow = [this](int32_t w, int32_t h) { resizes.emplace_back(w, h); };
      t.moveWindow = [this](int32_t x, int32_t y) { moves.emplace_back(x, y); };
      t.hideWindow = [this](bool hide) { hides.push_back(hide); };
    }
    return t;
  }
};

// Takes a text through the whole path from bytes to effect, on the calling thread. The text has to
// be shorter than the buffer, or no zero byte is left to end it.
void run(const std::string& text, const CommandTargets& targets, ReplyChannel& replies) {
  std::string bytes(qoks::commandBufferSize, '\0');
  bytes.replace(0, text.size(), text);
  qoks::platform::ReceivedMessage message(-1, 0, bytes);
  handleCommandMessage(message, targets, replies);
}

TEST(ManagerLink, ExecutorEffectsAndRepliesInOrder) {
  // This id, like those of the tests below, belongs to one test, so that none reads another's
  // block or announcements.
  constexpr int32_t kCamera = 7;
  auto console = std::make_shared<ConsolePrint>(false);
  ManagerWindow manager(kCamera);
  ReplyChannel replies(kCamera, 2000, console);
  ASSERT_TRUE(replies.hasBlock());
  const std::string to = qoks::platform::windowHandleText(manager.handle());

  FakeProgram program;
  const CommandTargets targets = program.targets(true);
  // No frame yet: "getimage" gives no reply.
  run("getimage 320 240 " + to, targets, replies);
  program.frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 80, 120));
  for (const std::string& text : {"getimage 0 240 " + to, "getimage -5 240 " + to,
                                  "getimage 409 409 " + to, "getimage 100000 100000 " + to}) {
    run(text, targets, replies);  // refused before any resizing
  }
  // These three replies queue up while the first announcement waits for the manager, which begins
  // to read below; run() does not wait for them.
  run("getimage 320 240 " + to, targets, replies);
  run("getstate " + to, targets, replies);
  run("getimage 408 408 " + to, targets, replies);
  const std::vector<std::string> blocks = manager.receive(3, 3000);
  ASSERT_EQ(blocks.size(), 3u);
  auto first = qoks::readStreamReply(blocks[0].data(), blocks[0].size());
  ASSERT_TRUE(first.ok()) << first.status().toString();
  EXPECT_EQ(first.value().word, "getimage");
  EXPECT_EQ(first.value().window, 0xA10B2Cu);
  EXPECT_EQ(first.value().value, "230454");
  EXPECT_EQ(
      cv::imdecode(std::vector<uchar>(first.value().picture.begin(), first.value().picture.end()),
                   cv::IMREAD_COLOR)
          .size(),
      cv::Size(320, 240));
  // The block still holds picture bytes from the reply before, past the end of this shorter text,
  // so the comparison stops at the first zero byte.
  EXPECT_EQ(blocks[1].substr(0, blocks[1].find('\0')),
            "getstate:0000000000A10B2C:ConnectedToStream");
  auto last = qoks::readStreamReply(blocks[2].data(), blocks[2].size());
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value().value, std::to_string(bmpFileSize(408, 408)));

  run("pausevideo", targets, replies);
  run("resumevideo", targets, replies);
  run("hideconsole false", targets, replies);
  run("hideconsole true", targets, replies);
  run("resize 800 600", targets, replies);
  run("resize abc 600", targets, replies);  // a size below 1 is not applied
  run("newposition -10 20", targets, replies);
  run("hidevideo true", targets, replies);
  run("hidevideo yes", targets, replies);
  run("quit", targets, replies);
  EXPECT_EQ(program.pauses, 1);
  EXPECT_EQ(program.resumes, 1);
  EXPECT_EQ(program.detaches, 1);
  EXPECT_EQ(program.resizes, (std::vector<cv::Size>{{800, 600}}));
  EXPECT_EQ(program.moves, (std::vector<cv::Point>{{-10, 20}}));
  // A parameter other than "true" shows the window, so "yes" gives false here; for "hideconsole"
  // it does nothing, which leaves the one detach counted above.
  EXPECT_EQ(program.hides, (std::vector<bool>{true, false}));
  EXPECT_EQ(program.quits, 1);

  // Without a video window the window commands do nothing.
  FakeProgram headless;
  const CommandTargets noWindow = headless.targets(false);
  for (const char* text : {"resize 800 600", "newposition 1 2", "hidevideo true"}) {
    run(text, noWindow, replies);
  }
  EXPECT_TRUE(headless.resizes.empty());
  // Also shows that the commands run since the third reply queued nothing.
  EXPECT_TRUE(manager.receive(1, 200).empty());
}

TEST(ManagerLink, ReplyTooBigForTheBlockIsDroppedWithoutAnnouncement) {
  constexpr int32_t kCamera = 8;
  auto console = std::make_shared<ConsolePrint>(false);
  ManagerWindow manager(kCamera);
  ReplyChannel replies(kCamera, 2000, console);
  // One byte over the block, then exactly its size: the first is dropped and the thread goes on to
  // the second.
  replies.push(DataMessage{manager.handle(), std::string(qoks::replyBlockSize + 1, 'x')});
  replies.push(DataMessage{manager.handle(), std::string(qoks::replyBlockSize, 'y')});
  const std::vector<std::string> blocks = manager.receive(2, 1000);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], std::string(qoks::replyBlockSize, 'y'));
}

TEST(ManagerLink, WithoutItsBlockTheProgramRunsOnWithoutReplies) {
  constexpr int32_t kCamera = 10;
  // Something else holds the block's name.
  fs::create_directories(qoks::platform::runtimeDir() / qoks::replyBlockName(kCamera));
  const fs::path logPath = qoks::testing::scratchDir() / "log.txt";
  ManagerWindow manager(kCamera);
  {
    // Console and channel end with this scope, before the log is read.
    auto console = std::make_shared<ConsolePrint>(false, logPath);
    ReplyChannel replies(kCamera, 2000, console);
    EXPECT_FALSE(replies.hasBlock());
    FakeProgram program;
    program.frame = cv::Mat(120, 160, CV_8UC3, cv::Scalar(1, 2, 3));
    const std::string to = qoks::platform::windowHandleText(manager.handle());
    // Small enough to pass the size test, so the reply is built and queued, and it is the reply
    // thread that drops it.
    run("getimage 32 32 " + to, program.targets(false), replies);
    run("getstate " + to, program.targets(false), replies);
    run("pausevideo", program.targets(false), replies);
    EXPECT_EQ(program.pauses, 1);  // commands still run
    EXPECT_TRUE(manager.receive(1, 300).empty());
  }
  const std::string log = qoks::testing::readFileBytes(logPath);
  // Logged once, when the channel is made, and not for each of the two dropped replies.
  EXPECT_EQ(countOf(log, "[ERROR]Error create file mapping"), 1) << log;
}

// Records the calls that reach the window, in order; a task runs at once on the caller's thread.
class TestWindow : public WindowControl {
 public:
  explicit TestWindow(bool video) : video_(video) {}
  WindowHandle handle() const override { return 0xBEEF; }
  bool hasVideoWindow() const override { return video_; }
  bool runOnWindowThread(std::function<void()> task) override {
    task();
    return true;
  }
  void resizeWindow(int32_t width, int32_t height) override {
    calls.push_back("resize " + std::to_string(width) + " " + std::to_string(height));
  }
  void moveWindow(int32_t x, int32_t y) override {
    calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
  }
  void showWindow(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  void requestQuit() override { calls.push_back("quit"); }
  std::vector<std::string> calls;

 private:
  bool video_;
};

TEST(ManagerLink, WindowCommandsThroughTheWindowsInterface) {
  auto console = std::make_shared<ConsolePrint>(false);
  ReplyChannel replies(9, 2000, console);
  for (const bool video : {true, false}) {
    TestWindow window(video);
    FakeProgram program;
    // Made without window hooks, so the ones used below come from bindWindowCommands.
    CommandTargets targets = program.targets(false);
    bindWindowCommands(targets, window);
    EXPECT_EQ(targets.ownWindow, 0xBEEFu);
    // "resize 0 480" is turned away by the executor, so a window with video records one resize.
    for (const char* text : {"resize 640 480", "resize 0 480", "newposition 5 6", "hidevideo true",
                             "hidevideo false"}) {
      run(text, targets, replies);
    }
    // showWindow takes the opposite of the parameter: "hidevideo true" gives "hide", with or
    // without video.
    const std::vector<std::string> expected =
        video ? std::vector<std::string>{"resize 640 480", "move 5 6", "hide", "show"}
              : std::vector<std::string>{"hide", "show"};
    EXPECT_EQ(window.calls, expected);
  }
}

}  // namespace
}  // namespace tessaly
