/*
 * Tests setAutorun on real files by pointing XDG_CONFIG_HOME into a scratch folder, so the user's
 * own autostart entries stay untouched. One test follows an entry from writing to repeated
 * removal, the other blocks paths to bring out the three error texts.
 */
#include "manager/autorun.h"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

TEST(Autorun, EntryIsWrittenAndRemovedInTheSessionsAutostartFolder) {
  const fs::path config = qoks::testing::scratchDir() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path entry = config / "autostart" / "Loskett.desktop";
  std::ostringstream errors;
  ASSERT_TRUE(setAutorun("Loskett", "/opt/qoks/bin/Loskett", true, errors));
  EXPECT_EQ(qoks::testing::readFileBytes(entry),
            "[Desktop Entry]\nType=Application\nName=Loskett\nExec=\"/opt/qoks/bin/Loskett\"\n"
            "Terminal=false\n");
  EXPECT_TRUE(setAutorun("Loskett", "/opt/qoks/bin/Loskett", false, errors));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(setAutorun("Loskett", "/opt/qoks/bin/Loskett", false, errors));  // not there
  // One stream serves all three calls, so an empty text shows that the repeated removal reported
  // nothing either.
  EXPECT_EQ(errors.str(), "");
}

TEST(Autorun, FailuresAreReportedWithTheirText) {
  const fs::path scratch = qoks::testing::scratchDir();
  std::ostringstream errors;
  // The autostart folder cannot be made: a file stands in its place.
  qoks::testing::writeFileBytes(scratch / "blocked", "x");
  ::setenv("XDG_CONFIG_HOME", (scratch / "blocked").c_str(), 1);
  EXPECT_FALSE(setAutorun("Loskett", "/x/Loskett", true, errors));
  EXPECT_TRUE(errors.str().starts_with("Failed to open registry key. Error: ")) << errors.str();

  // The entry cannot be written or removed: a folder stands in its place.
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  // The inner folder keeps Loskett.desktop from being empty: a plain filesystem remove deletes an
  // empty folder, and the removal below could then succeed.
  fs::create_directories(scratch / "config" / "autostart" / "Loskett.desktop" / "inside");
  // Emptied between calls, since starts_with would otherwise still find the earlier message at the
  // front.
  errors.str("");
  EXPECT_FALSE(setAutorun("Loskett", "/x/Loskett", true, errors));
  EXPECT_TRUE(errors.str().starts_with("Failed to set autorun. Error: ")) << errors.str();
  errors.str("");
  EXPECT_FALSE(setAutorun("Loskett", "/x/Loskett", false, errors));
  EXPECT_TRUE(errors.str().starts_with("Failed to remove autorun. Error: ")) << errors.str();
}

}  // namespace
}  // namespace qoks::manager
