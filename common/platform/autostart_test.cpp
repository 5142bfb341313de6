/*
 * Exercises the autostart functions against real files in a scratch folder. The first test steers
 * autostartFolder() through HOME and XDG_CONFIG_HOME; these belong to the whole process, and each
 * step builds on the values the step before it left, so their order matters. The second takes one
 * entry through writing, replacing and removing. The third is a table of paths and the Exec values
 * they must give.
 */
#include "common/platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace qoks::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Autostart, FolderFollowsTheDesktopConfigurationVariables) {
  const fs::path scratch = qoks::testing::scratchDir();
  ::setenv("HOME", (scratch / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch / "xdg").c_str(), 1);
  auto folder = autostartFolder(true);
  ASSERT_TRUE(folder.ok()) << folder.status().toString();
  EXPECT_EQ(*folder, scratch / "xdg" / "autostart");
  EXPECT_TRUE(fs::is_directory(*folder));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  // With the relative value ignored, the lookup falls back to .config under HOME.
  folder = autostartFolder(false);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, scratch / "home" / ".config" / "autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is nothing to derive a folder from, which must be an error.
  EXPECT_FALSE(autostartFolder(false).ok());
  // A file where the folder should be.
  ::setenv("XDG_CONFIG_HOME", (scratch / "file").c_str(), 1);
  qoks::testing::writeFileBytes(scratch / "file", "x");
  EXPECT_FALSE(autostartFolder(true).ok());
}

TEST(Autostart, EntryIsWrittenReplacedAndRemoved) {
  const fs::path folder = qoks::testing::scratchDir() / "autostart";
  fs::create_directories(folder);
  ASSERT_TRUE(writeAutostartEntry(folder, "Loskett", "/opt/qoks/bin/Loskett").ok());
  const fs::path entry = folder / "Loskett.desktop";
  EXPECT_EQ(readAll(entry),
            "[Desktop Entry]\nType=Application\nName=Loskett\nExec=\"/opt/qoks/bin/Loskett\"\n"
            "Terminal=false\n");
  ASSERT_TRUE(writeAutostartEntry(folder, "Loskett", "/opt/other/Loskett").ok());
  EXPECT_NE(readAll(entry).find("Exec=\"/opt/other/Loskett\"\n"), std::string::npos);
  // Exactly one file may remain after the replacement, so neither a second entry nor a temporary
  // file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_TRUE(removeAutostartEntry(folder, "Loskett").ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(removeAutostartEntry(folder, "Loskett").ok());  // already gone: success
  // A folder that cannot be written.
  const Status status = writeAutostartEntry(folder / "missing", "Loskett", "/x");
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("missing"), std::string::npos);
}

TEST(Autostart, ExecValueQuotesAndEscapes) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up here. Quoting puts a backslash before a quote, dollar, backtick
  // or backslash, and the entry file's own string escaping then doubles every backslash. So $ gets
  // two backslashes in front, and one backslash becomes two and then four. A percent sign is
  // doubled because Exec uses it for field codes.
  const Case cases[] = {
      {"/opt/qoks/Loskett", R"("/opt/qoks/Loskett")"},
      {"/opt/my programs/Loskett", R"("/opt/my programs/Loskett")"},
      {"/opt/a\"b/Loskett", R"("/opt/a\\"b/Loskett")"},
      {"/opt/$HOME/`x`/Loskett", R"("/opt/\\$HOME/\\`x\\`/Loskett")"},
      {"/opt/back\\slash/Loskett", R"("/opt/back\\\\slash/Loskett")"},
      {"/opt/100%/Loskett", R"("/opt/100%%/Loskett")"},
      {"/opt/Каталог/Loskett", R"("/opt/Каталог/Loskett")"},
  };
  for (const auto& c : cases) {
    const auto exec = desktopExecValue(c.path);
    ASSERT_TRUE(exec.ok()) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // A line break would end the Exec line inside the entry, so such a path is refused.
  EXPECT_FALSE(desktopExecValue("/opt/line\nbreak/Loskett").ok());
}

}  // namespace
}  // namespace qoks::platform
