/*
 * Exercises NamedMutex between objects, threads, a spawned helper and a forked child, then checks
 * the runtime and program folders. The cross-process cases are ordered by marker files and by
 * polling for blocked threads, so a hold is known to be in place before it is tested. Lock state
 * lives in a per-process table that outlasts the NamedMutex objects, so each lock test uses its
 * own name.
 */
#include "common/platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/platform/process.h"
#include "common/platform/program_dir.h"
#include "common/platform/runtime_dir.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks::platform {
namespace {

const std::filesystem::path kChild = programDir() / "platform_test_child";

// Waits without a time limit. A failed start gives -1, which can't be mistaken for the helper's
// try-lock answers, 0 for free and 1 for held.
int runChild(const std::vector<std::string>& args) {
  const auto pid = spawnProcess(kChild, args);
  if (!pid) return -1;
  return waitForProcess(*pid, -1).exitCode;
}

TEST(NamedMutex, ReentrantForTheOwnerThread) {
  NamedMutex a("QoConfigFileRWMC");
  NamedMutex b("QoConfigFileRWMC");
  ASSERT_TRUE(a.isOpen());
  EXPECT_TRUE(std::filesystem::exists(runtimeDir() / "QoConfigFileRWMC.lock"));
  EXPECT_TRUE(a.lock());
  EXPECT_TRUE(a.lock());     // a reader that writes defaults under the lock re-enters it
  EXPECT_TRUE(b.tryLock());  // another object of the same name, same thread
  std::thread([&] {
    EXPECT_FALSE(b.tryLock());
    EXPECT_FALSE(a.unlock());  // not the owner
  }).join();
  // The depth is 3 here, as both objects share one entry. These two unlocks bring it to 1, so the
  // flock stays; the next one reaches 0 and drops it.
  EXPECT_TRUE(b.unlock());
  EXPECT_TRUE(a.unlock());
  EXPECT_EQ(runChild({"try-lock", "QoConfigFileRWMC"}), 1);  // still held once
  EXPECT_TRUE(a.unlock());
  EXPECT_FALSE(a.unlock());
  EXPECT_EQ(runChild({"try-lock", "QoConfigFileRWMC"}), 0);
}

TEST(NamedMutex, OtherThreadWaitsForTheOwner) {
  NamedMutex mutex("QoConfigFileRWVS");
  ASSERT_TRUE(mutex.lock());
  // Threads may already be in a futex wait, so only a rise above this count shows the waiter. It
  // blocks on the entry's condition variable, not in flock, because the owner is in this process.
  const int waitingBefore = qoks::testing::threadsBlockedIn(SYS_futex);
  std::atomic<bool> released{false};
  std::atomic<bool> sawRelease{false};
  std::thread waiter([&] {
    NamedMutex same("QoConfigFileRWVS");
    ASSERT_TRUE(same.lock());
    sawRelease = released.load();
    same.unlock();
  });
  // The waiter is blocked on the owner's hold before the owner lets go.
  ASSERT_TRUE(qoks::testing::waitUntil(
      [&] { return qoks::testing::threadsBlockedIn(SYS_futex) > waitingBefore; }));
  // Must be set before the unlock, or the waiter could take the lock and still read false.
  released = true;
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(sawRelease);
}

TEST(NamedMutex, WaitsForAnotherProcess) {
  const auto dir = qoks::testing::scratchDir();
  const auto ready = dir / "ready";
  const auto release = dir / "release";
  const auto done = dir / "done";
  const auto pid = spawnProcess(
      kChild, {"hold-lock", "QoConfigFileRWRG", ready.string(), release.string(), done.string()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(qoks::testing::waitForFile(ready));
  NamedMutex mutex("QoConfigFileRWRG");
  // No thread here holds the entry, so the refusal comes from the non-blocking flock.
  EXPECT_FALSE(mutex.tryLock());
  std::atomic<bool> locked{false};
  std::atomic<bool> sawDone{false};
  std::thread waiter([&] {
    locked = mutex.lock();
    // The holder writes `done` before it releases, so a lock that waited sees it.
    sawDone = std::filesystem::exists(done);
    if (locked) mutex.unlock();
  });
  // The waiter is blocked on the lock file before the holder is told to let go.
  const bool blocked =
      qoks::testing::waitUntil([] { return qoks::testing::threadsBlockedIn(SYS_flock) == 1; });
  // Runs even when `blocked` is false: the helper polls for this file, and the waiter can't be
  // joined until the helper lets go.
  qoks::testing::writeFileBytes(release, "go");
  waiter.join();
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(sawDone);
  EXPECT_EQ(waitForProcess(*pid, -1).exitCode, 0);
}

TEST(NamedMutex, DeadHolderReleasesAndHolderBlocksOthers) {
  const auto ready = qoks::testing::scratchDir() / "ready";
  const auto pid = spawnProcess(kChild, {"hold-lock-forever", "QuildenOnce", ready.string()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(qoks::testing::waitForFile(ready));
  NamedMutex once("QuildenOnce");
  EXPECT_FALSE(once.tryLock());
  ASSERT_TRUE(terminateProcess(*pid));
  // The kernel drops the flock as the process ends, so trying before this wait returns could still
  // find it held.
  EXPECT_TRUE(waitForProcess(*pid, -1).finished);
  EXPECT_TRUE(once.tryLock());
  // Now this process holds it: another instance is refused.
  EXPECT_EQ(runChild({"try-lock", "QuildenOnce"}), 1);
}

TEST(NamedMutex, ForkedChildDoesNotShareTheParentsHold) {
  NamedMutex mutex("HarbrinOnce");
  ASSERT_TRUE(mutex.lock());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The changed pid makes the child reopen the lock file, and that new open conflicts with the
    // parent's flock. With the inherited entry the child could pass for the owner and re-enter.
    NamedMutex inChild("HarbrinOnce");
    _exit(inChild.tryLock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  mutex.unlock();
}

TEST(NamedMutex, UnopenableLockFile) {
  // A folder can't be opened for writing, so the constructor fails and keeps the error.
  std::filesystem::create_directories(runtimeDir() / "QoConfigFileRWSM.lock");
  NamedMutex mutex("QoConfigFileRWSM");
  EXPECT_FALSE(mutex.isOpen());
  EXPECT_TRUE(mutex.openStatus().is(Status::Code::ioError)) << mutex.openStatus().toString();
  EXPECT_FALSE(mutex.lock());
  EXPECT_FALSE(mutex.tryLock());
  NamedMutexGuard guard(mutex);
  EXPECT_FALSE(guard.owns());
}

TEST(RuntimeDir, CreatedPrivateWhenMissing) {
  const auto dir = qoks::testing::scratchDir() / "fresh" / "run";
  setenv("QOKS_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(runtimeDir(), dir);
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  // A folder of ours that others could enter is made private again.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  runtimeDir();
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
}

TEST(ProgramDir, ThisProgram) {
  EXPECT_EQ(programPath().filename(), "platform_tests");
  EXPECT_EQ(programDir(), programPath().parent_path());
  EXPECT_TRUE(std::filesystem::exists(kChild));
}

}  // namespace
}  // namespace qoks::platform
