#include "common/platform/shared_block.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "common/platform/process.h"
#include "common/platform/program_dir.h"
#include "common/platform/runtime_dir.h"
#include "common/testing/test_support.h"

namespace qoks::platform {
namespace {

TEST(SharedBlock, WrittenByOneProcessReadByAnother) {
  const auto ready = qoks::testing::scratchDir() / "ready";
  const auto pid = spawnProcess(programDir() / "platform_test_child",
                                {"block", "TessalySharedFullImageID3", "100000", ready.string()});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(qoks::testing::waitForFile(ready));

  auto opened = SharedBlock::openReadOnly("TessalySharedFullImageID3", 100000);
  ASSERT_TRUE(opened) << opened.status().toString();
  const std::unique_ptr<SharedBlock> block = std::move(opened).value();
  EXPECT_EQ(block->data(), nullptr);  // no write access through a read-only view
  const auto* bytes = static_cast<const unsigned char*>(std::as_const(*block).data());
  bool same = true;
  for (std::size_t i = 0; i < 100000; ++i) same = same && bytes[i] == i % 251;
  EXPECT_TRUE(same);

  // Asking for more than the block holds is refused before mapping (no bus error).
  const auto tooSmall = SharedBlock::openReadOnly("TessalySharedFullImageID3", 100001);
  EXPECT_TRUE(tooSmall.status().is(Status::Code::invalidArgument)) << tooSmall.status().toString();

  terminateProcess(*pid);
  waitForProcess(*pid, -1);
}

TEST(SharedBlock, NamesAreValidatedAndMissingBlocksReported) {
  const std::string tooLong(201, 'a');
  for (const std::string name : {"", "../etc", "a/b", "a.b", "a b", "..", tooLong.c_str()}) {
    EXPECT_TRUE(SharedBlock::openReadOnly(name, 10).status().is(Status::Code::invalidArgument))
        << name;
    EXPECT_TRUE(SharedBlock::create(name, 10, SharedBlock::Existing::replace)
                    .status()
                    .is(Status::Code::invalidArgument))
        << name;
    EXPECT_TRUE(SharedBlock::remove(name).is(Status::Code::invalidArgument)) << name;
  }
  EXPECT_TRUE(isValidBlockName(std::string(200, 'Z')));
  EXPECT_TRUE(SharedBlock::openReadOnly("NoSuchBlock", 10).status().is(Status::Code::notFound));
  EXPECT_TRUE(SharedBlock::remove("NoSuchBlock").is(Status::Code::notFound));
  EXPECT_TRUE(SharedBlock::create("ZeroBlock", 0, SharedBlock::Existing::replace)
                  .status()
                  .is(Status::Code::invalidArgument));
}

TEST(SharedBlock, OnlyRegularFilesAreBlocks) {
  // A named pipe, a folder and a link in the runtime folder under a block's name.
  const auto pipe = runtimeDir() / "PipeBlock";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(runtimeDir() / "FolderBlock");
  const auto target = qoks::testing::scratchDir() / "target";
  qoks::testing::writeFileBytes(target, std::string(100, 'x'));
  std::filesystem::create_symlink(target, runtimeDir() / "LinkBlock");
  for (const char* name : {"PipeBlock", "FolderBlock", "LinkBlock"}) {
    SCOPED_TRACE(name);
    auto opened = std::async(std::launch::async, [name] {
      return SharedBlock::openReadOnly(name, 10).status().is(Status::Code::ioError);
    });
    // Bounded: a reader blocked on the pipe is released by a writer, so the test ends anyway.
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits for a writer";
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(opened.get());
    const Status created = SharedBlock::create(name, 10, SharedBlock::Existing::reuse).status();
    EXPECT_TRUE(created.is(Status::Code::ioError)) << created.toString();
  }
  EXPECT_EQ(qoks::testing::readFileBytes(target), std::string(100, 'x'));
}

TEST(SharedBlock, ReuseKeepsReadersViewsReplaceStartsFresh) {
  const std::string name = "TessalySharedMemoryID0";
  auto writer = SharedBlock::create(name, 4096, SharedBlock::Existing::replace).value_or(nullptr);
  ASSERT_TRUE(writer);
  std::memcpy(writer->data(), "one", 4);
  auto reader = SharedBlock::openReadOnly(name, 4096).value_or(nullptr);
  ASSERT_TRUE(reader);
  EXPECT_STREQ(static_cast<const char*>(std::as_const(*reader).data()), "one");
  EXPECT_TRUE(reader->stillCurrent());

  // A restarted writer that reuses the block writes into the reader's view.
  writer.reset();
  auto again = SharedBlock::create(name, 4096, SharedBlock::Existing::reuse).value_or(nullptr);
  ASSERT_TRUE(again);
  EXPECT_STREQ(static_cast<const char*>(again->data()), "one");
  std::memcpy(again->data(), "two", 4);
  EXPECT_STREQ(static_cast<const char*>(std::as_const(*reader).data()), "two");
  EXPECT_TRUE(reader->stillCurrent());

  // Replacing starts from zero bytes; old views keep the old contents.
  auto fresh = SharedBlock::create(name, 4096, SharedBlock::Existing::replace).value_or(nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(static_cast<const char*>(fresh->data())[0], '\0');
  EXPECT_STREQ(static_cast<const char*>(std::as_const(*reader).data()), "two");
  // The name now names another file: a kept view is no longer current; the new one is.
  EXPECT_FALSE(reader->stillCurrent());
  auto current = SharedBlock::openReadOnly(name, 4096).value_or(nullptr);
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->stillCurrent());
  EXPECT_TRUE(SharedBlock::remove(name).ok());
  EXPECT_FALSE(current->stillCurrent());
  EXPECT_FALSE(SharedBlock::openReadOnly(name, 1));
}

TEST(SharedBlock, AViewOfMoreThanTheFileNowHoldsIsNotCurrent) {
  const std::string name = "ShrunkBlock";
  auto writer = SharedBlock::create(name, 8192, SharedBlock::Existing::replace).value_or(nullptr);
  ASSERT_TRUE(writer);
  auto reader = SharedBlock::openReadOnly(name, 8192).value_or(nullptr);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->stillCurrent());
  // Cut short behind the views' backs (no writer of this system does: create only grows).
  ASSERT_EQ(::truncate((runtimeDir() / name).c_str(), 4096), 0);
  EXPECT_FALSE(reader->stillCurrent());
  EXPECT_TRUE(SharedBlock::remove(name).ok());
}

}  // namespace
}  // namespace qoks::platform
