#include "inference/block_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace quilden {
namespace {

using qoks::Status;
using qoks::platform::SharedBlock;

std::unique_ptr<SharedBlock> makeBlock(const std::string& name, std::size_t size,
                                       const char* text) {
  auto block = SharedBlock::create(name, size, SharedBlock::Existing::replace).value_or(nullptr);
  if (block) std::memcpy(block->data(), text, std::strlen(text) + 1);
  return block;
}

const char* textOf(const BlockViews::View& view) { return static_cast<const char*>(view->data()); }

TEST(BlockViews, TheSameFileIsMappedOnceAndSeesEveryFrame) {
  BlockViews views;
  auto writer = makeBlock("TessalySharedFullImageID1", 8192, "frame 1");
  ASSERT_TRUE(writer);
  auto first = views.open("TessalySharedFullImageID1", 8192, 0);
  ASSERT_TRUE(first) << first.status().toString();
  EXPECT_STREQ(textOf(*first), "frame 1");

  std::memcpy(writer->data(), "frame 2", 8);
  auto second = views.open("TessalySharedFullImageID1", 100, 1'000'000);  // a shorter frame
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_STREQ(textOf(*second), "frame 2");
  EXPECT_EQ(views.keptCount(), 1u);
}

TEST(BlockViews, ANewFileOrALongerFrameGetsANewViewAndTheOldOneStaysValid) {
  BlockViews views;
  auto writer = makeBlock("TessalySharedFullImageID2", 8192, "old");
  ASSERT_TRUE(writer);
  BlockViews::View old = views.open("TessalySharedFullImageID2", 4096, 0).value_or(nullptr);
  ASSERT_TRUE(old);

  // The camera program restarted and made its block anew.
  auto restarted = makeBlock("TessalySharedFullImageID2", 8192, "new");
  ASSERT_TRUE(restarted);
  BlockViews::View fresh = views.open("TessalySharedFullImageID2", 4096, 1).value_or(nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), old.get());
  EXPECT_STREQ(textOf(fresh), "new");
  EXPECT_STREQ(textOf(old), "old");  // a request still reading the old view is not cut short

  // A frame longer than the kept view maps the block again, as far as the frame goes.
  BlockViews::View longer = views.open("TessalySharedFullImageID2", 8192, 2).value_or(nullptr);
  ASSERT_TRUE(longer);
  EXPECT_NE(longer.get(), fresh.get());
  EXPECT_EQ(longer->size(), 8192u);
  EXPECT_EQ(views.keptCount(), 1u);
}

TEST(BlockViews, FailuresKeepNothing) {
  BlockViews views;
  struct Case {
    const char* name;
    std::size_t length;
    Status::Code code;
  };
  auto writer = makeBlock("SmallBlock", 4096, "x");
  ASSERT_TRUE(writer);
  for (const Case& c : {Case{"NoSuchBlock", 10, Status::Code::notFound},
                        Case{"SmallBlock", 4097, Status::Code::invalidArgument},
                        Case{"../SmallBlock", 10, Status::Code::invalidArgument}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(views.open(c.name, c.length, 0).status().is(c.code));
  }
  EXPECT_EQ(views.keptCount(), 0u);

  // A kept view whose block was removed is let go, and the request fails as it would have.
  ASSERT_TRUE(views.open("SmallBlock", 10, 0));
  EXPECT_TRUE(SharedBlock::remove("SmallBlock").ok());
  EXPECT_TRUE(views.open("SmallBlock", 10, 1).status().is(Status::Code::notFound));
  EXPECT_EQ(views.keptCount(), 0u);
}

TEST(BlockViews, IdleViewsAreLetGoAndTheListStaysBounded) {
  BlockViews views;
  std::vector<std::unique_ptr<SharedBlock>> writers;
  for (std::size_t i = 0; i <= kKeptBlockViews; ++i) {
    writers.push_back(makeBlock("Camera" + std::to_string(i), 4096, "x"));
    ASSERT_TRUE(writers.back());
  }
  std::weak_ptr<const SharedBlock> first =
      views.open("Camera0", 10, 0).value_or(nullptr);  // the least recently used below
  for (std::size_t i = 1; i < kKeptBlockViews; ++i)
    ASSERT_TRUE(views.open("Camera" + std::to_string(i), 10, static_cast<int64_t>(i)));
  EXPECT_EQ(views.keptCount(), kKeptBlockViews);
  EXPECT_FALSE(first.expired());

  ASSERT_TRUE(views.open("Camera" + std::to_string(kKeptBlockViews), 10, 100));
  EXPECT_EQ(views.keptCount(), kKeptBlockViews);
  EXPECT_TRUE(first.expired());

  // Long after, only the camera still sending keeps its view.
  ASSERT_TRUE(views.open("Camera1", 10, 100 + kBlockViewIdleNs));
  EXPECT_EQ(views.keptCount(), 1u);
}

}  // namespace
}  // namespace quilden
