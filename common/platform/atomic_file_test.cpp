/*
 * Checks writeFileReplacing against real files in a scratch folder. One test follows a single path
 * through creation, replacement and a leftover temporary file; the other runs a table of places
 * where the write has to fail. Both list folders by name to show up temporary files left behind,
 * and read contents separately.
 */
#include "common/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace qoks::platform {
namespace {

namespace fs = std::filesystem;
using qoks::testing::readFileBytes;
using qoks::testing::scratchDir;
using qoks::testing::writeFileBytes;

// Every path under `dir`, so a test can see that no temporary file stays behind.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir));
  }
  // Directory iteration has no fixed order, so sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileReplacing, WritesNewAndReplacesOldFiles) {
  const fs::path dir = scratchDir() / "docs";
  fs::create_directories(dir);
  const fs::path path = dir / "doc.json";

  ASSERT_TRUE(writeFileReplacing(path, "first").ok());
  EXPECT_EQ(readFileBytes(path), "first");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(writeFileReplacing(path, "second, longer").ok());
  EXPECT_EQ(readFileBytes(path), "second, longer");
  // A temporary file left by a writer that died is simply written over.
  writeFileBytes(path.string() + ".saving", "left behind by a crash, longer than the rest");
  // Empty content checks the leftover strictly: its bytes would show if the temporary file were
  // not truncated on opening.
  ASSERT_TRUE(writeFileReplacing(path, "").ok());
  EXPECT_EQ(readFileBytes(path), "");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"doc.json"});
}

// Each case leaves the place of the file unusable; the write fails, says which path failed,
// leaves what was there untouched and no temporary file behind.
TEST(WriteFileReplacing, FailuresAreReportedAndChangeNothing) {
  const fs::path root = scratchDir();
  struct Case {
    const char* name;
    fs::path path;
    // Builds the obstacle for its case. In the first case the rename fails after the temporary
    // file was written; in the other three the temporary file cannot be opened at all.
    void (*prepare)(const fs::path& path);
  };
  const Case cases[] = {
      {"folder in place of the file", root / "a" / "doc.json",
       [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"missing folder", root / "b" / "missing" / "doc.json",
       [](const fs::path& p) { fs::create_directories(p.parent_path().parent_path()); }},
      {"file in place of the folder", root / "c" / "plain" / "doc.json",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path().parent_path());
         writeFileBytes(p.parent_path(), "not a folder");
       }},
      {"link in place of the temporary file", root / "d" / "doc.json",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         writeFileBytes(p, "old");
         writeFileBytes(p.parent_path() / "target", "kept");
         fs::create_symlink(p.parent_path() / "target", p.string() + ".saving");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(c.path);
    const fs::path top = c.path.parent_path().parent_path();
    // Taken after prepare, so the obstacle itself belongs to the expected listing, including the
    // link doc.json.saving in the last case.
    const std::vector<std::string> before = namesIn(top);
    const Status written = writeFileReplacing(c.path, "new content");
    EXPECT_FALSE(written.ok());
    // The message may name the temporary or the final path; both contain the parent folder, so
    // that is the part looked for.
    EXPECT_NE(written.message().find(c.path.parent_path().string()), std::string::npos)
        << written.toString();
    EXPECT_EQ(namesIn(top), before);
  }
  // The listings compare names only, so contents are checked here; the link's target still holding
  // its old text shows that nothing was written through it.
  EXPECT_TRUE(fs::is_directory(cases[0].path / "inside"));
  EXPECT_EQ(readFileBytes(cases[2].path.parent_path()), "not a folder");
  EXPECT_EQ(readFileBytes(cases[3].path), "old");
  EXPECT_EQ(readFileBytes(cases[3].path.parent_path() / "target"), "kept");
}

}  // namespace
}  // namespace qoks::platform
