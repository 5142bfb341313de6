// Stream commands: building and parsing the texts, the send codes, and a real delivery to
// another process's window endpoint.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/platform/message_endpoint.h"
#include "common/stream_commands.h"

namespace qoks {
namespace {

// Runs `build` and gives the CommandError text, or "" when nothing is thrown, so one comparison
// checks both that it threw and what it said. Other exception types pass through.
template <class Build>
std::string errorOf(Build build) {
  try {
    build();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

TEST(StreamCommands, ParametersAreSplitAtBlanksOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> params;
  };
  // The tab case shows that only byte 32 separates: "a\tb" stays one piece.
  for (const Case& c : {Case{"  320   240  ", {"320", "240"}}, Case{"", {}}, Case{"   ", {}},
                        Case{"a\tb c", {"a\tb", "c"}}, Case{"one", {"one"}}}) {
    const CommandNotParams command(c.text, "quit");
    EXPECT_EQ(command.params(), c.params) << "[" << c.text << "]";
    EXPECT_EQ(command.text(), "quit");
  }
}

TEST(StreamCommands, TextsAndParameterChecks) {
  EXPECT_EQ(CommandHideWindow("true", "hidevideo").text(), "hidevideo true");
  EXPECT_EQ(CommandHideWindow(" false ", "hideconsole").text(), "hideconsole false");
  EXPECT_EQ(errorOf([] { CommandHideWindow("true false", "hidevideo"); }), "No current parameters");
  EXPECT_EQ(errorOf([] { CommandHideWindow("", "hidevideo"); }), "No current parameters");

  EXPECT_EQ(errorOf([] { CommandGetImage("320", "getimage", 0xA10B2C); }),
            "Not actual parameters.");
  const CommandGetImage image("320 240", "getimage", 0xA10B2C);
  EXPECT_EQ(image.requestText(), "getimage 320 240");
  EXPECT_EQ(image.text(), "getimage 320 240 0000000000A10B2C");

  // The receiving side: the last parameter names the window to answer.
  const CommandGetImage received("640 480 00000000000000FF", "getimage", 0x77);
  EXPECT_EQ(received.width(), 640);
  EXPECT_EQ(received.height(), 480);
  EXPECT_EQ(received.targetWindow(), 0xFFu);
  EXPECT_EQ(received.replyWindow(), 0x77u);
  // "abc" has no leading number and gives 0; "-12x" stops at the x and gives -12. Neither makes
  // the constructor throw, since it checks only how many parameters there are.
  const CommandGetImage odd("abc -12x", "getimage", 0);
  EXPECT_EQ(odd.width(), 0);
  EXPECT_EQ(odd.height(), -12);
}

TEST(StreamCommands, SendCodesWithoutDelivery) {
  // A null window is reported first, even with a bad flag.
  EXPECT_EQ(sendHideVideo(StreamWindowLink{0, "", 200}, "TRUE"), 1);
  EXPECT_EQ(sendHideConsole(StreamWindowLink{0, "", 200}, "true"), 1);
  // The match is exact: neither another letter case nor a trailing blank is accepted. Code 3 comes
  // back before a send is tried, so the made-up handle 0x1234 does not matter.
  for (const char* flag : {"TRUE", "", "true ", "yes"}) {
    EXPECT_EQ(sendHideVideo(StreamWindowLink{0x1234, "", 200}, flag), 3) << flag;
    EXPECT_EQ(sendHideConsole(StreamWindowLink{0x1234, "", 200}, flag), 3) << flag;
  }
  // A window that does not exist: the send fails.
  EXPECT_EQ(sendHideVideo(StreamWindowLink{0x1234, "", 200}, "true"), 2);
  EXPECT_FALSE(sendCommandText(0, "quit", 200));
  // A text that does not fit the 255-byte buffer with its zero is refused, not cut.
  EXPECT_FALSE(sendCommandText(0x1234, std::string(255, 'a'), 200));
}

// The child: creates a window endpoint, reports its handle on `report`, then handles messages:
// acknowledges the first two after checking them and drops the third unanswered.
[[noreturn]] void runReceiver(int report) {
  auto endpoint = platform::MessageEndpoint::create("stream command receiver").value_or(nullptr);
  if (!endpoint) _exit(10);
  const platform::WindowHandle handle = endpoint->handle();
  if (write(report, &handle, sizeof handle) != static_cast<ssize_t>(sizeof handle)) _exit(11);
  const char* expected[] = {"quit", "hidevideo true"};
  for (int i = 0; i < 3; ++i) {
    auto message = endpoint->receive(-1);
    if (!message) _exit(20 + i);
    // Leaving the loop body destroys the message without acknowledge(), which the parent sees as
    // code 2 from sendHideConsole.
    if (i == 2) continue;  // dropped: the sender is told it failed
    const std::string& bytes = message->bytes();
    if (bytes.size() != commandBufferSize) _exit(30 + i);
    if (std::strcmp(bytes.c_str(), expected[i]) != 0) _exit(40 + i);
    // Checks the padding after the text, which strcmp does not look at.
    if (bytes.find_first_not_of('\0', std::strlen(expected[i])) != std::string::npos) _exit(50 + i);
    message->acknowledge();
  }
  // _exit skips the exit handlers that fork copied from the test program; the status is how the
  // child reports its checks.
  _exit(0);
}

TEST(StreamCommands, AnotherProcessReceivesAndAcknowledges) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) runReceiver(pipeFds[1]);

  platform::WindowHandle window = 0;
  // Blocks until the child has created its endpoint and written the handle, so no send can come
  // before the window exists.
  ASSERT_EQ(read(pipeFds[0], &window, sizeof window), static_cast<ssize_t>(sizeof window));
  EXPECT_EQ(platform::findWindowByTitle("stream command receiver"), window);

  // The sends must follow the order of the child's expected list: "quit", "hidevideo true", then
  // the one it drops.
  EXPECT_TRUE(sendCommandText(window, CommandNotParams("", "quit").text(), 10000));
  const StreamWindowLink link{window, "", 10000};
  EXPECT_EQ(sendHideVideo(link, "true"), 0);
  EXPECT_EQ(sendHideConsole(link, "false"), 2);  // handled without acknowledgement

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A nonzero status names the failed step: the tens digit gives the check (2 receive, 3 size, 4
  // text, 5 padding) and the units digit the message index; 10 and 11 are failures before the
  // loop.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(StreamCommands, CameraWindowKeys) {
  EXPECT_EQ(cameraWindowKey(12), "TessalyWindowID12");
  EXPECT_EQ(cameraWindowKey(-1), "TessalyWindowID4294967295");
  // Besides plain ids, the table holds near misses: no digits, a leading zero, 2^32 (one past the
  // largest uint32_t), trailing text and a sign.
  const struct {
    const char* key;
    bool camera;
  } cases[] = {
      {"TessalyWindowID0", true},
      {"TessalyWindowID12", true},
      {"TessalyWindowID4294967295", true},
      {"TessalyWindowID", false},
      {"TessalyWindowID012", false},
      {"TessalyWindowID4294967296", false},
      {"TessalyWindowID1x", false},
      {"TessalyWindowID+1", false},
      {"other_program", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCameraWindowKey(c.key), c.camera) << c.key;
}

TEST(StreamReplies, BlockNameAndAnnouncementInOneThread) {
  EXPECT_EQ(replyBlockName(0), "TessalySharedMemoryID0");
  EXPECT_EQ(replyBlockName(37), "TessalySharedMemoryID37");

  auto endpoint = platform::MessageEndpoint::create("reply receiver").value_or(nullptr);
  ASSERT_TRUE(endpoint);
  // An announcement, a command text and a message with its own meaning, in this order.
  std::vector<std::optional<int32_t>> ids;
  // The receiver needs its own thread because each send waits for its message to be handled;
  // receiving afterwards on this thread would leave the first send waiting until its time-out.
  std::thread receiver([&] {
    for (int i = 0; i < 3; ++i) {
      auto message = endpoint->receive(10000);
      if (!message) return;
      ids.push_back(announcedCameraId(*message));
      message->acknowledge();
    }
  });
  EXPECT_TRUE(announceReply(endpoint->handle(), 37, 10000));
  EXPECT_TRUE(sendCommandText(endpoint->handle(), "quit", 10000));
  const int32_t id = 37;
  // Same size and bytes as a real announcement but a nonzero dwData, so only that field can make
  // it be refused.
  EXPECT_TRUE(platform::sendCopyData(endpoint->handle(), 0x5241495345ULL, sizeof id, &id, 10000));
  // The join comes before ids is read, since the vector is filled by the other thread without a
  // lock.
  receiver.join();
  EXPECT_EQ(ids, (std::vector<std::optional<int32_t>>{37, std::nullopt, std::nullopt}));
  EXPECT_FALSE(announceReply(0, 37, 100));
}

TEST(StreamReplies, ReadingTheBlock) {
  // The explicit length keeps the zero bytes, which would otherwise end the string after 3
  // characters.
  const std::string picture("BM\x06\x00\x00\x00", 6);
  std::string block = "getimage:0000000000A10B2C::6";
  block += '\0';
  block += picture;
  // The extra bytes prove that the announced length, not the end of the block, bounds the picture.
  block += "tail";
  auto image = readStreamReply(block.data(), block.size());
  ASSERT_TRUE(image.ok()) << image.status().toString();
  EXPECT_EQ(image.value().word, "getimage");
  EXPECT_EQ(image.value().window, 0xA10B2Cu);
  EXPECT_EQ(image.value().value, "6");
  EXPECT_EQ(image.value().picture, picture);

  const std::string state = std::string("getstate:00000000000000FF:Paused") + '\0';
  auto parsed = readStreamReply(state.data(), state.size());
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().value, "Paused");
  EXPECT_TRUE(parsed.value().picture.empty());

  // In order: 7 bytes announced with 6 present, a length that is no number, only two tokens, and a
  // zero byte at index 300, past the 255 bytes searched.
  for (const std::string& bad :
       {std::string("getimage:00000000000000FF::7") + '\0' + "123456",
        std::string("getimage:00000000000000FF::x") + '\0',
        std::string("getimage:00000000000000FF") + '\0', std::string(300, 'a') + '\0'}) {
    EXPECT_FALSE(readStreamReply(bad.data(), bad.size()).ok()) << bad.substr(0, 40);
  }
}

}  // namespace
}  // namespace qoks
