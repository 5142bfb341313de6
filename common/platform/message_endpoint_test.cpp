#include "common/platform/message_endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/platform/process.h"
#include "common/platform/program_dir.h"
#include "common/platform/runtime_dir.h"
#include "common/testing/wait_until.h"

namespace qoks::platform {
namespace {

// The window called `title` once another process has made it; 0 when it never came.
WindowHandle waitForWindow(const std::string& title) {
  WindowHandle found = 0;
  (void)qoks::testing::waitUntil([&] { return (found = findWindowByTitle(title)) != 0; });
  return found;
}

TEST(WindowHandleText, SixteenUpperCaseDigits) {
  EXPECT_EQ(windowHandleText(0xA10B2C), "0000000000A10B2C");
  EXPECT_EQ(windowHandleText(0), "0000000000000000");
  EXPECT_EQ(windowHandleText(0xFEDCBA9876543210ull), "FEDCBA9876543210");
  EXPECT_EQ(parseWindowHandle("0000000000A10B2C"), 0xA10B2Cu);
  EXPECT_EQ(parseWindowHandle("0000000000a10b2c"), 0xA10B2Cu);
  EXPECT_EQ(parseWindowHandle("zz"), 0u);
  EXPECT_EQ(parseWindowHandle(""), 0u);
}

TEST(MessageEndpoint, MessageAnsweredByAnotherProcess) {
  auto manager = MessageEndpoint::create("Loskett").value_or(nullptr);
  ASSERT_TRUE(manager);
  const auto pid = spawnProcess(programDir() / "platform_test_child", {"endpoint", "Camera one"});
  ASSERT_TRUE(pid);
  const WindowHandle camera = waitForWindow("Camera one");
  ASSERT_NE(camera, 0u);

  const std::string text = windowHandleText(manager->handle()) + " getimage";
  ASSERT_TRUE(sendCopyData(camera, 0, static_cast<std::uint32_t>(text.size()), text.data(),
                           qoks::testing::kWaitLimitMs));
  auto reply = manager->receive(30000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes(), "re:getimage");
  EXPECT_EQ(reply->dwData(), camera);
  reply->acknowledge();

  ASSERT_TRUE(sendCopyData(camera, 0, 4, "quit", qoks::testing::kWaitLimitMs));
  EXPECT_EQ(waitForProcess(*pid, -1).exitCode, 0);
  // The ended program's window is gone.
  EXPECT_EQ(findWindowByTitle("Camera one"), 0u);
}

TEST(MessageEndpoint, SenderLearnsWhetherTheMessageWasHandled) {
  auto window = MessageEndpoint::create("receiver").value_or(nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(findWindowByTitle("receiver"), window->handle());

  // Handled and acknowledged, with dwData and the exact bytes (zeros included).
  const std::string payload("a\0b", 3);
  std::thread handled([&] {
    auto m = window->receive(-1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dwData(), 77u);
    EXPECT_EQ(m->bytes(), payload);
    m->acknowledge();
  });
  EXPECT_TRUE(sendCopyData(window->handle(), 77, 3, payload.data(), 30000));
  handled.join();

  // Dropped without acknowledgement: the sender fails at once, not after its time-out.
  std::thread dropped([&] { auto m = window->receive(-1); });
  EXPECT_FALSE(sendCopyData(window->handle(), 1, 1, "x", 30000));
  dropped.join();

  // Nobody receives: the time-out ends the wait.
  EXPECT_FALSE(sendCopyData(window->handle(), 1, 1, "x", 50));
  // As with a timed-out send elsewhere, the message is still handled later; its
  // acknowledgement reaches nobody.
  auto late = window->receive(0);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->bytes(), "x");
  late->acknowledge();
  EXPECT_FALSE(window->receive(0));
}

TEST(MessageEndpoint, LookupSkipsStaleAndUnknownWindows) {
  EXPECT_FALSE(sendCopyData(0, 0, 1, "x", 100));
  EXPECT_FALSE(sendCopyData(0x1234, 0, 1, "x", 100));
  EXPECT_FALSE(sendCopyData(0x1234, 0, kMaxCopyDataBytes + 1, "x", 100));

  // An entry left behind by a process that no longer exists.
  const auto pid = spawnProcess(programDir() / "platform_test_child", {"exit", "0"});
  ASSERT_TRUE(pid);
  waitForProcess(*pid, -1);
  const auto dir = runtimeDir() / "win";
  std::filesystem::create_directories(dir);
  const auto stale = dir / "00000000DEADBEEF.title";
  std::ofstream(stale) << *pid << "\nCamera two";
  EXPECT_EQ(findWindowByTitle("Camera two"), 0u);
  EXPECT_FALSE(std::filesystem::exists(stale));

  auto window = MessageEndpoint::create("Camera two").value_or(nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(findWindowByTitle("Camera two"), window->handle());
  ASSERT_TRUE(window->setTitle("Camera 2").ok());
  EXPECT_EQ(findWindowByTitle("Camera two"), 0u);
  EXPECT_EQ(findWindowByTitle("Camera 2"), window->handle());
  EXPECT_EQ(windowOwnerPid(window->handle()), ::getpid());
  EXPECT_EQ(windowOwnerPid(0xDEADBEEF), 0);  // removed above with its dead owner
  EXPECT_EQ(windowOwnerPid(0), 0);

  // A title that cannot be written (a folder where its file is made) is reported, and the
  // endpoint keeps its old title.
  const auto blocked = dir / (windowHandleText(window->handle()) + ".title.new");
  std::filesystem::create_directory(blocked);
  const Status renamed = window->setTitle("Camera 3");
  EXPECT_TRUE(renamed.is(Status::Code::ioError)) << renamed.toString();
  EXPECT_EQ(window->title(), "Camera 2");
  EXPECT_EQ(findWindowByTitle("Camera 2"), window->handle());
  EXPECT_EQ(findWindowByTitle("Camera 3"), 0u);
  std::filesystem::remove(blocked);

  const WindowHandle handle = window->handle();
  window.reset();
  EXPECT_EQ(findWindowByTitle("Camera 2"), 0u);
  EXPECT_EQ(windowOwnerPid(handle), 0);
  EXPECT_FALSE(sendCopyData(handle, 0, 1, "x", 100));
}

// Two windows with one title (two cameras of one name): each is found by its own key, the
// title finds one of them, and a key never matches a title or another key.
TEST(MessageEndpoint, KeysTellWindowsOfOneTitleApart) {
  auto first = MessageEndpoint::create("Gate", "TessalyID_1").value_or(nullptr);
  auto second = MessageEndpoint::create("Gate", "TessalyID_2").value_or(nullptr);
  auto untagged = MessageEndpoint::create("TessalyID_3").value_or(nullptr);
  ASSERT_TRUE(first && second && untagged);
  EXPECT_NE(first->handle(), second->handle());
  const struct {
    const char* key;
    WindowHandle expected;
  } cases[] = {
      {"TessalyID_1", first->handle()},
      {"TessalyID_2", second->handle()},
      {"TessalyID_3", 0},  // a title is not a key
      {"TessalyID_", 0},
      {"Gate", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(findWindowByKey(c.key), c.expected) << c.key;
  const WindowHandle byTitle = findWindowByTitle("Gate");
  EXPECT_TRUE(byTitle == first->handle() || byTitle == second->handle());
  EXPECT_EQ(findWindowByTitle("TessalyID_3"), untagged->handle());
  // The title among the endpoints whose key is taken ("" for none).
  const auto keyIs = [](const char* wanted) {
    return [wanted](const std::string& key) { return key == wanted; };
  };
  EXPECT_EQ(findWindowByTitle("Gate", keyIs("TessalyID_2")), second->handle());
  EXPECT_EQ(findWindowByTitle("Gate", keyIs("")), 0u);
  EXPECT_EQ(findWindowByTitle("TessalyID_3", keyIs("")), untagged->handle());
  EXPECT_EQ(findWindowByTitle("TessalyID_3", keyIs("TessalyID_3")), 0u);

  // A new title keeps the key; the owner is read past the key.
  ASSERT_TRUE(second->setTitle("Gate 2").ok());
  EXPECT_EQ(findWindowByKey("TessalyID_2"), second->handle());
  EXPECT_EQ(findWindowByTitle("Gate 2"), second->handle());
  EXPECT_EQ(windowOwnerPid(second->handle()), ::getpid());
  EXPECT_EQ(second->key(), "TessalyID_2");

  // A key shares the title file's first line: no blanks, tabs or line ends in it.
  for (const char* bad : {"a b", "a\tb", "a\nb", "a/b"}) {
    const auto made = MessageEndpoint::create("x", bad);
    EXPECT_TRUE(made.status().is(Status::Code::invalidArgument)) << bad;
  }

  const WindowHandle gone = first->handle();
  first.reset();
  EXPECT_EQ(findWindowByKey("TessalyID_1"), 0u);
  EXPECT_FALSE(sendCopyData(gone, 0, 1, "x", 100));
}

}  // namespace
}  // namespace qoks::platform
