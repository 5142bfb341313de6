// Receiver templates: the built-in entry, the file's entries and the failures.
#include <gtest/gtest.h>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::writeFileBytes;

// Loads receiver templates from small handwritten documents and compares the resulting list with
// the built-in entry followed by whatever the file supplied. Names alone are enough to check
// order, fallback and where reading stopped, so the table of failures uses this helper, while a
// separate test checks the conversion of single fields. The last test reads the document from the
// source tree, so it also depends on that file's contents.
std::vector<std::string> names(const SignalTemplates& templates) {
  std::vector<std::string> out;
  for (const SignalRequest& t : templates) out.push_back(t.name);
  return out;
}

// A template joins the list after its last field has been read. In the wrong-type case "Two" is
// therefore dropped whole, and "Three" is not reached.
TEST(ReceiverTemplates, FileEntriesFollowTheBuiltInOne) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::vector<std::string> names;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"no file",
       nullptr,
       {"Custom"},
       "[QOKS] loadSignals cannot read {path}: No such file or directory\n"},
      {"no templates member", "{\"other\":1}", {"Custom"}, ""},
      {"second without a name",
       "{\"templates\":[{\"name\":\"One\"},{\"URL\":\"u\"}]}",
       {"Custom", "One", "Corrupted name"},
       ""},
      {"a wrong type keeps the entries before it",
       "{\"templates\":[{\"name\":\"One\"},{\"name\":\"Two\",\"type\":\"2\"},{\"name\":\"Three\"}]"
       "}",
       {"Custom", "One"},
       "[QOKS] loadSignals parse error type \n"},
      {"templates not an array",
       "{\"templates\":{\"name\":\"x\"}}",
       {"Custom"},
       "[QOKS] loadSignals parse error type \n"},
      {"a template that is not an object",
       "{\"templates\":[3]}",
       {"Custom"},
       "[QOKS] loadSignals parse error type \n"},
      {"malformed", "{\"templates\":[", {"Custom"}, "[QOKS] loadSignals parse error at byte 15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    const std::string path = store.documentPath(receiverSamplesFile);
    // Clears away any document already in the folder, so the case with a null file really starts
    // without one.
    std::filesystem::remove(path);
    if (c.file) writeFileBytes(path, c.file);
    CerrCapture err;
    store.loadSignals();
    EXPECT_EQ(names(store.signalTemplates), c.names);
    std::string log = c.log;
    // The folder is known only at run time, so the 6 characters of the placeholder are swapped for
    // the real path before comparing.
    if (const size_t at = log.find("{path}"); at != std::string::npos) log.replace(at, 6, path);
    EXPECT_EQ(err.text(), log);
  }
}

TEST(ReceiverTemplates, FieldsAreConverted) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  writeFileBytes(store.documentPath(receiverSamplesFile),
                 "{\"templates\":[{\"name\":\"\xD0\x92\xD0\xBE\xD1\x80\xD0\xBE\xD1\x82\xD0\xB0\","
                 "\"URL\":\"http://h/x\","
                 "\"body\":\"a\\\\nb\",\"type\":2,\"image\":true}]}");
  store.loadSignals();
  // One built-in entry plus one from the file.
  ASSERT_EQ(store.signalTemplates.size(), 2u);
  EXPECT_EQ(store.signalTemplates[0], initSignalRequest());
  const SignalRequest& t = store.signalTemplates[1];
  EXPECT_EQ(t.name, "\xC2\xEE\xF0\xEE\xF2\xE0");  // code page 1251
  EXPECT_EQ(t.URL, "http://h/x");
  EXPECT_EQ(t.body, "a\nb");  // backslash and n after JSON decoding become a line feed
  EXPECT_EQ(t.typeRequest, 2);
  EXPECT_TRUE(t.image);
  // Flags left out of the entry are read as false.
  EXPECT_FALSE(t.smallImage || t.plateImage || t.carImage);
  // The loader does not read this field, so it keeps the value a new SignalRequest starts with.
  EXPECT_EQ(t.bodyEncoding, 0);
}

TEST(ReceiverTemplates, ShippedFileReadsCleanly) {
  ConfigStore store;
  store.configFolder = std::string(QOKS_SOURCE_DIR) + "/configs";
  CerrCapture err;
  store.loadSignals();
  EXPECT_EQ(err.text(), "");
  // The built-in entry and three from the file; adding a template to the shipped document means
  // changing this number.
  ASSERT_EQ(store.signalTemplates.size(), 4u);
  // The loader gives this name to an entry that has none, so finding it would mean an incomplete
  // template.
  for (const SignalRequest& t : store.signalTemplates) EXPECT_NE(t.name, "Corrupted name");
}

}  // namespace
}  // namespace qoks
