// Document locks across processes: a reader waits for another process's hold, a lock that
// cannot be opened gives the reader up and leaves the document untouched.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"
#include "common/platform/named_mutex.h"
#include "common/platform/runtime_dir.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::readFileBytes;
using testing::writeFileBytes;

// A child process that takes the named lock, reports it on `ready`, waits for a byte on
// `go`, writes `document` to `path` and releases the lock.
pid_t startLockHolder(const char* lockName, const std::string& path, const std::string& document,
                      int ready, int go) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  platform::NamedMutex mutex(lockName);
  if (!mutex.lock()) _exit(3);
  char byte = 'L';
  if (write(ready, &byte, 1) != 1) _exit(4);
  if (read(go, &byte, 1) != 1) _exit(5);
  writeFileBytes(path, document);
  mutex.unlock();
  _exit(0);
}

TEST(DocumentLock, ReaderWaitsWhileAnotherProcessHoldsTheLock) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  const std::string path = store.documentPath(mainConfigFile);
  const std::string document = "{\"systemLevel\":5,\"videoStreams\":[],\"autoRunStreams\":[]}";

  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = startLockHolder("QoConfigFileRWMC", path, document, ready[1], go[0]);
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the child holds the lock

  std::atomic<bool> done{false};
  bool result = false;
  std::thread reader([&] {
    result = store.loadConfig("/p");
    done = true;
  });
  // The reader is blocked on the lock file; without the wait it would find no document and
  // write the defaults now.
  ASSERT_TRUE(
      qoks::testing::waitUntil([] { return qoks::testing::threadsBlockedIn(SYS_flock) == 1; }));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_EQ(write(go[1], "G", 1), 1);  // the child writes its document and releases
  reader.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(result);
  EXPECT_EQ(store.mainConfig.systemLevel, 5);  // the child's document, read after the release
  EXPECT_EQ(readFileBytes(path), document);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(DocumentLock, MissingDocumentsAreWrittenUnderTheReadersOwnLock) {
  // Each reader re-enters its own lock to write the defaults; none may deadlock.
  ConfigStore store;
  store.configFolder = configFolderForTest();
  EXPECT_TRUE(store.loadConfig("/p"));
  EXPECT_TRUE(store.loadRecogGlobal());
  EXPECT_TRUE(store.loadControlGlobal());
  EXPECT_TRUE(store.loadMessengers());
  for (auto file : {mainConfigFile, recogConfigFile, controlConfigFile, messConfigFile})
    EXPECT_TRUE(std::filesystem::exists(store.documentPath(file))) << file;
}

TEST(DocumentLock, UnopenableLockGivesTheOperationUp) {
  struct Case {
    const char* lock;
    std::function<bool(ConfigStore&)> read;
    std::function<Status(ConfigStore&)> write;
    std::string_view file;
  };
  const std::vector<Case> cases = {
      {"QoConfigFileRWMC", [](ConfigStore& s) { return s.loadConfig("/p"); },
       [](ConfigStore& s) { return s.saveConfig({1}, {true}); }, mainConfigFile},
      {"QoConfigFileRWRG", [](ConfigStore& s) { return s.loadRecogGlobal(); },
       [](ConfigStore& s) { return s.saveRecogGlobal(); }, recogConfigFile},
      {"QoConfigFileRWCG", [](ConfigStore& s) { return s.loadControlGlobal(); },
       [](ConfigStore& s) { return s.saveControlGlobal(); }, controlConfigFile},
      {"QoConfigFileRWSM", [](ConfigStore& s) { return s.loadMessengers(); },
       [](ConfigStore& s) { return s.saveMessengers(); }, messConfigFile},
      {"QoConfigFileRWVS", [](ConfigStore& s) { return s.loadCameraByIndex(0); },
       [](ConfigStore& s) { return s.saveCameraByIndex(0); }, "qz_stream0.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    // A folder where the lock file should be: the lock cannot be opened.
    std::filesystem::create_directories(platform::runtimeDir() / (std::string(c.lock) + ".lock"));
    ConfigStore store;
    store.configFolder = configFolderForTest();
    const std::string path = store.documentPath(c.file);
    writeFileBytes(path, "old");
    const std::string expected = std::string("Failed to create/open mutex: ") + c.lock + "\n";
    {
      CerrCapture err;
      EXPECT_FALSE(c.read(store));
      EXPECT_EQ(err.text(), expected);
    }
    {
      CerrCapture err;
      const Status written = c.write(store);
      EXPECT_FALSE(written.ok());
      EXPECT_NE(written.message().find(std::string(c.lock) + ".lock"), std::string::npos)
          << written.toString();
      EXPECT_EQ(err.text(), expected);
    }
    EXPECT_EQ(readFileBytes(path), "old");
  }
}

}  // namespace
}  // namespace qoks
