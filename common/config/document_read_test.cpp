// Every document reader against a path that cannot be read: a folder, a missing file, a file
// without permission, a file whose read fails. Each reports the path and the reason as a
// failed load, never throws, and leaves what stands at the path as it was (no defaults
// written over it).
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/config_json.h"
#include "common/config/config_test_support.h"
#include "common/testing/files.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
namespace fs = std::filesystem;

// How a document's path is made unreadable.
enum class Spoil { folder, missing, noPermission, readError };

const char* spoilName(Spoil spoil) {
  switch (spoil) {
    case Spoil::folder:
      return "a folder";
    case Spoil::missing:
      return "missing";
    case Spoil::noPermission:
      return "no permission";
    case Spoil::readError:
      return "a read error";
  }
  return "";
}

// A file of the process file system that fails its first read (EINVAL) for root and its open
// for anyone else: a read error at a document's path either way.
constexpr char kFailingRead[] = "/proc/self/clear_refs";

// Makes `path` unreadable; false when this machine cannot (permissions do not bind root).
bool spoil(const fs::path& path, Spoil how) {
  fs::remove_all(path);
  switch (how) {
    case Spoil::folder:
      fs::create_directories(path / "inside");
      return true;
    case Spoil::missing:
      return true;
    case Spoil::noPermission:
      if (::geteuid() == 0) return false;
      testing::writeFileBytes(path, "{}");
      fs::permissions(path, fs::perms::none);
      return true;
    case Spoil::readError:
      fs::create_symlink(kFailingRead, path);
      return true;
  }
  return false;
}

struct Reader {
  const char* name;       // as the report names it
  std::string_view file;  // the document in the configuration folder
  // Runs the reader; true when it counted the document as read.
  std::function<bool(ConfigStore&)> load;
  // Whether a missing document is written with its defaults and then read.
  bool writesDefaults;
};

TEST(DocumentRead, UnreadablePathsAreFailedLoadsWithTheReason) {
  const std::vector<Reader> readers = {
      {"loadCamera", "qz_stream7.json", [](ConfigStore& s) { return s.loadCameraByIndex(7); },
       false},
      {"loadConfig", mainConfigFile, [](ConfigStore& s) { return s.loadConfig(s.configFolder); },
       true},
      {"loadRecogGlobal", recogConfigFile, [](ConfigStore& s) { return s.loadRecogGlobal(); },
       true},
      {"loadControlGlobal", controlConfigFile, [](ConfigStore& s) { return s.loadControlGlobal(); },
       true},
      {"loadMessengers", messConfigFile, [](ConfigStore& s) { return s.loadMessengers(); }, true},
      {"loadSignals", receiverSamplesFile,
       [](ConfigStore& s) {
         s.loadSignals();
         return s.signalTemplates.size() > 1;
       },
       false},
  };
  for (const Reader& reader : readers) {
    for (Spoil how : {Spoil::folder, Spoil::missing, Spoil::noPermission, Spoil::readError}) {
      SCOPED_TRACE(std::string(reader.name) + ", " + spoilName(how));
      ConfigStore store;
      store.configFolder = configFolderForTest();
      const fs::path path = store.documentPath(reader.file);
      if (!spoil(path, how)) continue;
      CerrCapture err;
      const bool read = reader.load(store);
      if (how == Spoil::missing && reader.writesDefaults) {
        EXPECT_TRUE(read);
        EXPECT_TRUE(fs::is_regular_file(path));
        continue;
      }
      EXPECT_FALSE(read);
      const std::string reported =
          "[QOKS] " + std::string(reader.name) + " cannot read " + path.string() + ": ";
      EXPECT_NE(err.text().find(reported), std::string::npos) << err.text();
      // What stood at the path is still there: nothing was written over it.
      switch (how) {
        case Spoil::folder:
          EXPECT_TRUE(fs::is_directory(path / "inside"));
          break;
        case Spoil::missing:
          EXPECT_FALSE(fs::exists(path));
          break;
        case Spoil::noPermission:
          EXPECT_EQ(testing::readFileBytes(path), "{}");
          break;
        case Spoil::readError:
          EXPECT_TRUE(fs::is_symlink(path));
          break;
      }
    }
  }
}

TEST(DocumentRead, WhiteListFilesThatCannotBeReadAreReported) {
  for (Spoil how : {Spoil::folder, Spoil::readError}) {
    SCOPED_TRACE(spoilName(how));
    ConfigStore store;
    store.configFolder = configFolderForTest();
    testing::writeFileBytes(store.documentPath(whiteListsIndexFile),
                            "{\"whitelists\":[{\"name\":\"A\",\"file\":\"a.csv\"}]}");
    ASSERT_TRUE(spoil(store.documentPath("a.csv"), how));
    CerrCapture err;
    store.loadAllWhiteLists();
    EXPECT_NE(err.text().find("[QOKS] loadWhiteList cannot read " + store.documentPath("a.csv")),
              std::string::npos)
        << err.text();

    // An index that cannot be read is reported and not replaced by the default one.
    ConfigStore second;
    second.configFolder = configFolderForTest();
    const fs::path index = second.documentPath(whiteListsIndexFile);
    ASSERT_TRUE(spoil(index, how));
    CerrCapture indexErr;
    second.loadAllWhiteLists();
    EXPECT_NE(indexErr.text().find("[QOKS] loadWhiteListsList cannot read " + index.string()),
              std::string::npos)
        << indexErr.text();
    EXPECT_TRUE(how == Spoil::folder ? fs::is_directory(index) : fs::is_symlink(index));
  }
}

TEST(DocumentRead, ReasonsNameTheKind) {
  const fs::path folder = configFolderForTest();
  const Result<std::string> ofFolder = configjson::readFile(folder.string());
  ASSERT_FALSE(ofFolder);
  EXPECT_NE(ofFolder.status().message().find("a folder"), std::string::npos);
  const Result<std::string> missing = configjson::readFile((folder / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.status().is(Status::Code::notFound));
  // Opened and failing its read for root; refused at the open for anyone else.
  const Result<std::string> failing = configjson::readFile(kFailingRead);
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.status().is(Status::Code::ioError));
  testing::writeFileBytes(folder / "doc.json", "{\"a\":1}");
  const Result<std::string> fine = configjson::readFile((folder / "doc.json").string());
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, "{\"a\":1}");
}

}  // namespace
}  // namespace qoks
