// Every writer of a configuration document replaces it through a temporary file renamed over
// it. When the document's place cannot take a file, the writer says so, what stood there
// stays, no temporary file is left behind and nothing is taken as saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using testing::configFolderForTest;

struct Writer {
  const char* name;
  std::function<Status(ConfigStore&)> write;
  std::string_view file;  // the document it writes, in the configuration folder
};

// One white list in memory, written to "list1.list.csv".
void addList(ConfigStore& store) {
  WhiteList list;
  list.name = "One";
  list.file = "list1.list.csv";
  list.modified = true;
  store.whiteLists = {list};
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"saveConfig", [](ConfigStore& s) { return s.saveConfig({1}, {true}); }, mainConfigFile},
      {"saveRecogGlobal", [](ConfigStore& s) { return s.saveRecogGlobal(); }, recogConfigFile},
      {"saveControlGlobal", [](ConfigStore& s) { return s.saveControlGlobal(); },
       controlConfigFile},
      {"saveMessengers", [](ConfigStore& s) { return s.saveMessengers(); }, messConfigFile},
      {"saveCameraByIndex", [](ConfigStore& s) { return s.saveCameraByIndex(0); },
       "qz_stream0.json"},
      {"saveCamera", [](ConfigStore& s) { return s.saveCamera(s.documentPath("qz_stream5.json")); },
       "qz_stream5.json"},
      {"saveWhiteListsList", [](ConfigStore& s) { return s.saveWhiteListsList(); },
       whiteListsIndexFile},
      {"saveWhiteList",
       [](ConfigStore& s) {
         addList(s);
         return s.saveWhiteList(0);
       },
       "list1.list.csv"},
      {"createDefaultWhiteLists (index)",
       [](ConfigStore& s) { return s.createDefaultWhiteLists(); }, whiteListsIndexFile},
      {"createDefaultWhiteLists (list)", [](ConfigStore& s) { return s.createDefaultWhiteLists(); },
       "empty.list.csv"},
  };
  return all;
}

// The names in `folder` that a writer may have left: temporary files.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().find(".saving") != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

TEST(DocumentWriters, AFolderInTheDocumentsPlaceIsReported) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    const fs::path path = store.documentPath(w.file);
    fs::create_directories(path / "kept");
    const Status written = w.write(store);
    EXPECT_TRUE(written.is(Status::Code::ioError)) << written.toString();
    EXPECT_NE(written.message().find(path.string()), std::string::npos) << written.toString();
    EXPECT_TRUE(fs::is_directory(path / "kept"));
    EXPECT_EQ(temporaryFiles(store.configFolder), std::vector<std::string>{});
    // Nothing is taken as saved: the main document's camera list stays as it was, a white
    // list keeps its mark.
    EXPECT_TRUE(store.mainConfig.videoStreams.empty());
    if (!store.whiteLists.empty()) {
      EXPECT_TRUE(store.whiteLists[0].modified);
    }

    // Once the place is free the same writer succeeds.
    fs::remove_all(path);
    EXPECT_TRUE(w.write(store).ok());
    EXPECT_TRUE(fs::is_regular_file(path));
  }
}

TEST(DocumentWriters, AMissingFolderIsReported) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    ConfigStore store;
    store.configFolder = (fs::path(configFolderForTest()) / "missing").string();
    const Status written = w.write(store);
    EXPECT_TRUE(written.is(Status::Code::notFound)) << written.toString();
    EXPECT_NE(written.message().find(store.configFolder), std::string::npos) << written.toString();
    EXPECT_FALSE(fs::exists(store.configFolder));
    EXPECT_TRUE(store.mainConfig.videoStreams.empty());
    if (!store.whiteLists.empty()) {
      EXPECT_TRUE(store.whiteLists[0].modified);
    }
  }
}

// A list that could not be written is still made (the editor shows it) and stays marked as
// modified, so that it is offered for saving again; both its file and the index count.
TEST(DocumentWriters, CreateWhiteListMarksAListThatWasNotWritten) {
  struct Case {
    const char* name;
    std::string_view blocked;  // the document made unwritable
  };
  const Case cases[] = {{"list file", "list1.list.csv"}, {"index", whiteListsIndexFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    // A folder in the index's place, or a link to a folder in the list file's place (a
    // folder there would make the list take the next file name).
    const fs::path blocked = store.documentPath(c.blocked);
    if (c.blocked == whiteListsIndexFile) {
      fs::create_directories(blocked);
    } else {
      fs::create_directories(store.documentPath("elsewhere"));
      fs::create_directory_symlink(store.documentPath("elsewhere"), blocked.string() + ".saving");
    }
    ASSERT_EQ(store.createWhiteList("One", 0), 0);
    ASSERT_EQ(store.whiteLists.size(), 1u);
    EXPECT_TRUE(store.whiteLists[0].modified);

    ConfigStore fine;
    fine.configFolder = configFolderForTest();
    ASSERT_EQ(fine.createWhiteList("One", 0), 0);
    EXPECT_FALSE(fine.whiteLists[0].modified);
  }
}

// Deleting a list whose removal cannot reach the index is not reported as done.
TEST(DocumentWriters, DeleteWhiteListSaysWhenTheIndexWasNotWritten) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  ASSERT_EQ(store.createWhiteList("One", 0), 0);
  ASSERT_EQ(store.createWhiteList("Two", 0), 0);
  const fs::path index = store.documentPath(whiteListsIndexFile);
  fs::remove(index);
  fs::create_directories(index);
  EXPECT_FALSE(store.deleteWhiteList(0));
  ASSERT_EQ(store.whiteLists.size(), 1u);
  EXPECT_EQ(store.whiteLists[0].name, "Two");
  {
    MutexLock lock(store.whiteListLock);
    EXPECT_EQ(store.plateLookup.size(), 1u);
  }

  fs::remove_all(index);
  EXPECT_TRUE(store.deleteWhiteList(0));
  EXPECT_TRUE(store.whiteLists.empty());
}

}  // namespace
}  // namespace qoks
