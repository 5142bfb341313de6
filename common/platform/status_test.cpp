/*
 * Checks the kinds and texts a Status gives, how errno values and context end up in its message,
 * and when a Result counts as holding a value. The last test runs two threads against the mutex
 * and condition variable wrappers, then lets a short timed wait run out.
 */
#include "common/platform/status.h"

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/mutex.h"

namespace qoks {
namespace {

TEST(Status, DefaultIsOkAndFailuresSayWhatFailed) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().toString(), "OK");

  // Each row pairs a factory's result with the code it must carry and the exact text of toString,
  // so a changed code name breaks its row.
  const struct {
    Status status;
    Status::Code code;
    const char* text;
  } cases[] = {
      {Status::notFound("camera 7"), Status::Code::notFound, "Not found: camera 7"},
      {Status::invalidArgument("port 0"), Status::Code::invalidArgument,
       "Invalid argument: port 0"},
      {Status::ioError("write x"), Status::Code::ioError, "IO error: write x"},
      {Status::corruption("bad json"), Status::Code::corruption, "Corruption: bad json"},
      {Status::busy("lock"), Status::Code::busy, "Busy: lock"},
      {Status::timedOut("reply"), Status::Code::timedOut, "Timed out: reply"},
      {Status::unavailable("engine"), Status::Code::unavailable, "Unavailable: engine"},
      {Status::notSupported("d3d"), Status::Code::notSupported, "Not supported: d3d"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.text;
    EXPECT_TRUE(c.status.is(c.code)) << c.text;
    EXPECT_EQ(c.status.toString(), c.text);
  }
}

TEST(Status, ErrnoTextAndContext) {
  const Status missing = Status::fromErrno("open /nowhere", ENOENT);
  EXPECT_TRUE(missing.is(Status::Code::notFound));
  EXPECT_EQ(missing.message(), "open /nowhere: No such file or directory");

  // fromErrno gives "open /root/x: Permission denied"; withContext then puts "loading camera 3: "
  // in front and leaves the code at ioError.
  const Status denied = Status::fromErrno("open /root/x", EACCES).withContext("loading camera 3");
  EXPECT_TRUE(denied.is(Status::Code::ioError));
  EXPECT_EQ(denied.message(), "loading camera 3: open /root/x: Permission denied");
  EXPECT_TRUE(Status().withContext("anything").ok());
}

TEST(Status, ResultHoldsAValueOrTheReason) {
  Result<std::string> good(std::string("plate"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "plate");
  EXPECT_TRUE(good.status().ok());

  Result<std::string> bad(Status::notFound("plate"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().toString(), "Not found: plate");

  // An ok Status carries no value, so it cannot make a good Result.
  Result<int> confused{Status()};
  EXPECT_FALSE(confused.ok());

  // Read like the pointer it replaces; value_or moves a value out that cannot be copied.
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.value_or("none"), "none");
  // The Result is a temporary, so the && overload of value_or runs and moves the pointer out; the
  // const& overload would have to copy a unique_ptr, which does not compile.
  const std::unique_ptr<int> four =
      Result<std::unique_ptr<int>>(std::make_unique<int>(4)).value_or(nullptr);
  ASSERT_TRUE(four);
  EXPECT_EQ(*four, 4);
}

TEST(Mutex, CondVarWakesTheWaiter) {
  Mutex mutex;
  CondVar ready(&mutex);
  bool flag = false;
  // The setter may run before or after the main thread takes the lock. Because the flag changes
  // under the mutex and is tested in a loop, neither an early signal nor a spurious wakeup can
  // mislead the waiter.
  std::thread setter([&] {
    MutexLock lock(mutex);
    flag = true;
    ready.signalAll();
  });
  {
    MutexLock lock(mutex);
    while (!flag) ready.wait();
  }
  // The setter uses the locals by reference, so it must end before they are destroyed.
  setter.join();
  MutexLock lock(mutex);
  // No thread is left to signal, so the wait is expected to reach its limit and return false.
  EXPECT_FALSE(ready.waitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace qoks
