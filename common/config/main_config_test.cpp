// The main document: byte-exact writer, reader rules, the missing-document path.
#include <gtest/gtest.h>

#include <functional>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::joinLines;
using testing::readFileBytes;
using testing::writeFileBytes;

// The main document of a fresh store with the given folder lines and camera lines.
std::string mainDocument(const std::string& folder, const std::vector<std::string>& cameraLines) {
  // The lines follow the order in which saveConfig writes them. Apart from the four folders, the
  // values are the initial ones of MainConfig, so changing a default or adding a key there means
  // changing this table too.
  std::vector<std::string> lines = {
      "{",
      "\t\"name\":\"MainConfig\",",
      "\t\"version\":1,",
      "\t\"systemLogPath\":\"" + folder + "/logs\",",
      "\t\"systemLevel\":3,",
      "\t\"recogLogPath\":\"" + folder + "/logs\",",
      "\t\"recogFormat\":\"{datetime} number: {plate}, direction: {direction}\",",
      "\t\"dataTimeFormat\":\"Y-m-d H:M:S\",",
      "\t\"reportsPath\":\"" + folder + "/reports\",",
      "\t\"videoPath\":\"" + folder + "/videos\",",
      "\t\"saveImage\":false,",
      "\t\"sizeImage\":0,",
      "\t\"timeLife\":0,",
      "\t\"videoChunk\":300,",
      "\t\"maxSizeVideoDirectoryMb\":100,",
      "\t\"divideLogRecog\":0,",
      "\t\"autoRunManager\":false,",
      "\t\"startStatus\":false,",
      "\t\"globalRestart\":false,",
      "\t\"xWindow\":-1,",
      "\t\"yWindow\":-1,",
      "\t\"wWindow\":-1,",
      "\t\"hWindow\":-1,",
      "\t\"display\":0,",
  };
  lines.insert(lines.end(), cameraLines.begin(), cameraLines.end());
  // The closing brace is the last line and has no line end after it, matching the writer.
  lines.push_back("}");
  return joinLines(lines, "\r\n");
}

// Goes through the whole first start: the read finds nothing, the defaults are saved under the
// lock already held, and the new document is read back.
TEST(MainConfigDocument, MissingDocumentIsWrittenWithDefaultsAndRead) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  CerrCapture err;
  ASSERT_TRUE(store.loadConfig("/opt/P"));

  // An empty list still takes two lines, one for each bracket, because the writer ends the line
  // right after the opening one.
  const std::string expected =
      mainDocument("/opt/P", {"\t\"videoStreams\":[", "\t],", "\t\"autoRunStreams\":[", "\t]"});
  EXPECT_EQ(readFileBytes(store.documentPath(mainConfigFile)), expected);
  // The copy to ".tmp" fails once (there was nothing to copy).
  const std::string log = err.text();
  // Position 0 means the message opens the captured text. The next search starts at 1, past that
  // first match, so a second message anywhere would be found.
  EXPECT_EQ(log.find("Failed to copy main config file: "), 0u) << log;
  EXPECT_EQ(log.find("Failed to copy", 1), std::string::npos) << log;

  EXPECT_EQ(store.mainConfig.systemLogPath, "/opt/P/logs");
  EXPECT_EQ(store.mainConfig.reportsPath, "/opt/P/reports");
  EXPECT_EQ(store.mainConfig.videoPath, "/opt/P/videos");
  EXPECT_EQ(store.defaultVideoPath, "/opt/P/videos");
  EXPECT_TRUE(store.mainConfig.videoStreams.empty());
}

// The folders are set by hand because saveConfig writes what memory holds and does not fill in
// defaults; that is done by loadConfig.
TEST(MainConfigDocument, CameraListIsWrittenFromTheArgumentsAndKeptInMemory) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  store.mainConfig.systemLogPath = "F/logs";
  store.mainConfig.recogLogPath = "F/logs";
  store.mainConfig.reportsPath = "F/reports";
  store.mainConfig.videoPath = "F/videos";
  ASSERT_TRUE(store.saveConfig({0, 3}, {true, false}).ok());

  // Numbers 0 and 3 become file names, and only the first item of each list carries a comma.
  const std::string expected = mainDocument(
      "F", {"\t\"videoStreams\":[", "\t\t\"qz_stream0.json\",", "\t\t\"qz_stream3.json\"", "\t],",
            "\t\"autoRunStreams\":[", "\t\ttrue,", "\t\tfalse", "\t]"});
  EXPECT_EQ(readFileBytes(store.documentPath(mainConfigFile)), expected);
  EXPECT_EQ(store.mainConfig.videoStreams,
            (std::vector<std::string>{"qz_stream0.json", "qz_stream3.json"}));
  EXPECT_EQ(store.mainConfig.autoRunStreams, (std::vector<bool>{true, false}));

  // A second save keeps the previous document as ".tmp".
  ASSERT_TRUE(store.saveConfig({7}, {true, true, false}).ok());
  EXPECT_EQ(readFileBytes(store.documentPath(mainConfigFile) + ".tmp"), expected);
  const std::string second = readFileBytes(store.documentPath(mainConfigFile));
  // One camera with three switches shows that the lists are written independently. The pattern
  // runs to the closing brace, so it also fixes the missing comma after the last switch and after
  // the list itself.
  EXPECT_NE(
      second.find("\t\"autoRunStreams\":[\r\n\t\ttrue,\r\n\t\ttrue,\r\n\t\tfalse\r\n\t]\r\n}"),
      std::string::npos);
}

// Each field gets a value different from its default; otherwise a key dropped by the writer or the
// reader could go unnoticed, the default filling the gap.
TEST(MainConfigDocument, RoundTripKeepsEveryFieldIncludingSpecialCharacters) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  MainConfig& m = writer.mainConfig;
  m.systemLogPath = "C:\\logs\\sys";  // backslashes are doubled on disk
  m.systemLevel = 5;
  m.recogLogPath = "/var/\xC6\xF3\xF0\xED\xE0\xEB";  // Cyrillic in code page 1251
  // Holds a quote, a tab and a backslash, three characters that cannot stand unescaped in a JSON
  // string.
  m.recogFormat = "say \"{plate}\"\tnow \\ done";
  m.dataTimeFormat = "d.m.Y";
  m.reportsPath = "/r";
  m.videoPath = "/v";
  m.saveImage = true;
  m.sizeImage = 4;
  m.timeLife = 30;
  m.divideLogRecog = 1;
  m.videoChunk = 120;
  m.maxSizeVideoDirectoryMb = 2048;
  m.autoRunManager = true;
  m.startStatus = true;
  m.globalRestart = true;
  m.xWindow = 10;
  // A negative position other than -1 must come back unchanged, since the reader puts no range on
  // window values.
  m.yWindow = -20;
  m.wWindow = 640;
  m.hWindow = 480;
  m.display = 2;
  ASSERT_TRUE(writer.saveConfig({1, 2}, {false, true}).ok());
  // In the file the path reads C:\\logs\\sys; the literal doubles each backslash once more for
  // C++. The round trip alone would not show how the text stands on disk.
  EXPECT_NE(readFileBytes(writer.documentPath(mainConfigFile)).find("\"C:\\\\logs\\\\sys\""),
            std::string::npos);

  ConfigStore reader;
  reader.configFolder = writer.configFolder;
  ASSERT_TRUE(reader.loadConfig("/p"));
  // Compares all members, including the camera lists, which saveConfig has stored in the writer's
  // settings. The "/p" folder leaves no trace because the document names all four paths.
  EXPECT_EQ(reader.mainConfig, writer.mainConfig);
}

// One row of the reader table. The members are joined without the outer braces, which the loop
// adds, and a null check means only the result and the report are compared.
struct MainReadCase {
  const char* name;
  std::string members;  // the document's members after the required lists
  bool result;
  std::function<void(const MainConfig&)> check;
};

TEST(MainConfigDocument, ReaderRulesTable) {
  // Both lists are required by the reader, so rows that test some other key start with this valid
  // pair.
  const std::string lists = "\"videoStreams\":[\"qz_stream4.json\"],\"autoRunStreams\":[true]";
  // Numbers are converted by dropping the fraction toward zero, so 299.9 gives 299 and -7.9 gives
  // -7, not -8. Values outside a range give 0 and still count as a successful load, while a wrong
  // type fails it.
  const std::vector<MainReadCase> cases = {
      {"level 9 reads 0", lists + ",\"systemLevel\":9", true,
       [](const MainConfig& m) { EXPECT_EQ(m.systemLevel, 0); }},
      {"level -1 reads 0", lists + ",\"systemLevel\":-1", true,
       [](const MainConfig& m) { EXPECT_EQ(m.systemLevel, 0); }},
      {"level 5 kept", lists + ",\"systemLevel\":5", true,
       [](const MainConfig& m) { EXPECT_EQ(m.systemLevel, 5); }},
      {"sizeImage 5 reads 0", lists + ",\"sizeImage\":5", true,
       [](const MainConfig& m) { EXPECT_EQ(m.sizeImage, 0); }},
      {"timeLife -3 reads 0", lists + ",\"timeLife\":-3", true,
       [](const MainConfig& m) { EXPECT_EQ(m.timeLife, 0); }},
      {"divideLogRecog 2 reads 0", lists + ",\"divideLogRecog\":2", true,
       [](const MainConfig& m) { EXPECT_EQ(m.divideLogRecog, 0); }},
      {"videoChunk true reads 1", lists + ",\"videoChunk\":true", true,
       [](const MainConfig& m) { EXPECT_EQ(m.videoChunk, 1); }},
      {"videoChunk 299.9 reads 299", lists + ",\"videoChunk\":299.9", true,
       [](const MainConfig& m) { EXPECT_EQ(m.videoChunk, 299); }},
      {"videoChunk -7.9 reads -7", lists + ",\"videoChunk\":-7.9", true,
       [](const MainConfig& m) { EXPECT_EQ(m.videoChunk, -7); }},
      {"empty videoPath takes the default", lists + ",\"videoPath\":\"\"", true,
       [](const MainConfig& m) { EXPECT_EQ(m.videoPath, "/prog/videos"); }},
      {"missing keys: texts keep, window -1, display 0", lists, true,
       [](const MainConfig& m) {
         EXPECT_EQ(m.dataTimeFormat, "kept");
         // The loop preset xWindow to 55 and display to 3, so -1 and 0 here prove that missing
         // window keys are reset, while the text and the size limit 77 keep their presets.
         EXPECT_EQ(m.xWindow, -1);
         EXPECT_EQ(m.hWindow, -1);
         EXPECT_EQ(m.display, 0);
         EXPECT_EQ(m.maxSizeVideoDirectoryMb, 77);
         EXPECT_EQ(m.videoStreams, std::vector<std::string>{"qz_stream4.json"});
         EXPECT_EQ(m.autoRunStreams, std::vector<bool>{true});
       }},
      {"saveImage 1 is a type error", lists + ",\"saveImage\":1", false,
       [](const MainConfig& m) { EXPECT_FALSE(m.saveImage); }},
      {"missing videoStreams fails after the keys before it",
       "\"systemLevel\":4,\"autoRunStreams\":[]", false,
       [](const MainConfig& m) {
         // The level is read before the camera lists, so 4 is already stored when the missing list
         // stops the load. This row fixes the reading order as well as the result.
         EXPECT_EQ(m.systemLevel, 4);
         EXPECT_EQ(m.xWindow, 55);  // read after the failure point: untouched
       }},
      {"videoStreams with a number fails", "\"videoStreams\":[1],\"autoRunStreams\":[]", false,
       nullptr},
      {"autoRunStreams with a number fails", "\"videoStreams\":[],\"autoRunStreams\":[1]", false,
       nullptr},
      {"text key with a number fails", lists + ",\"recogFormat\":5", false, nullptr},
      {"null is a type error", lists + ",\"systemLevel\":null", false, nullptr},
  };
  for (const MainReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    // These presets differ from the defaults, so a check can tell a kept value from a reset one.
    store.mainConfig.dataTimeFormat = "kept";
    store.mainConfig.maxSizeVideoDirectoryMb = 77;
    store.mainConfig.xWindow = 55;
    store.mainConfig.display = 3;
    writeFileBytes(store.documentPath(mainConfigFile), "{" + c.members + "}");
    CerrCapture err;
    EXPECT_EQ(store.loadConfig("/prog"), c.result);
    // The captured text is compared whole: a good load prints nothing, and type failures share one
    // message that does not name the key.
    if (c.result)
      EXPECT_EQ(err.text(), "");
    else
      EXPECT_EQ(err.text(), "[QOKS] loadConfig parse error type \n");
    // Runs after failed loads as well, which is how the rows see what a broken document leaves in
    // memory.
    if (c.check) c.check(store.mainConfig);
  }
}

// The position counts bytes from 1: the brace is 1, the quoted key takes 2 to 14, the colon is 15,
// and the comma standing where a value belongs is 16.
TEST(MainConfigDocument, SyntaxErrorReportsTheBytePosition) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  writeFileBytes(store.documentPath(mainConfigFile), "{\"systemLevel\":,}");
  CerrCapture err;
  EXPECT_FALSE(store.loadConfig("/p"));
  EXPECT_EQ(err.text(), "[QOKS] loadConfig parse error at byte 16\n");
}

}  // namespace
}  // namespace qoks
