// Camera documents: the byte-exact default, round trips, the reader's defaults and failures.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"
#include "common/config/document_lock.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::joinLines;
using testing::readFileBytes;
using testing::writeFileBytes;

// The lines of one rule as a fresh ControlSignal is written; only the number and the comma after
// the closing brace vary. The comma belongs to the array, so the last rule goes without it.
std::vector<std::string> defaultRuleLines(int number, bool last) {
  return {"\t\t{",
          "\t\t\t\"numSignal\":" + std::to_string(number) + ",",
          "\t\t\t\"on\":false,",
          "\t\t\t\"name\":\"\",",
          "\t\t\t\"typeOpen\":true,",
          "\t\t\t\"typeSendAll\":true,",
          "\t\t\t\"nameWhiteList\":\"Empty\",",
          "\t\t\t\"timeOutClose\":10000,",
          "\t\t\t\"notSendClose\":false,",
          "\t\t\t\"timeOutSend\":500,",
          "\t\t\t\"signal.typeRequest\":0,",
          "\t\t\t\"signal.URL\":\"\",",
          "\t\t\t\"signal.body\":\"\",",
          "\t\t\t\"signal.bodyEncoding\":0,",
          "\t\t\t\"signal.image\":false,",
          "\t\t\t\"signal.smallImage\":false,",
          "\t\t\t\"signal.plateImage\":false,",
          "\t\t\t\"signal.carImage\":false",
          last ? "\t\t}" : "\t\t},"};
}

// The whole document is spelled out by hand, so a change of key order, indentation, number format
// or initial value shows up as a difference. The values are those the records start with, not the
// reader's defaults: fps is 5 and minConf 0.5 here, where a missing key would read as 0 and 0.3.
std::string defaultCameraDocument() {
  std::vector<std::string> lines = {"{",
                                    "\t\"name\":\"CameraConfig\",",
                                    "\t\"version\":1,",
                                    "\t\"Common\":{",
                                    "\t\t\"videoName\":\"\",",
                                    "\t\t\"videoPath\":\"\",",
                                    "\t\t\"width\":0,",
                                    "\t\t\"height\":0,",
                                    "\t\t\"xWindow\":100,",
                                    "\t\t\"yWindow\":100,",
                                    "\t\t\"widthWindow\":800,",
                                    "\t\t\"heightWindow\":600,",
                                    "\t\t\"display\":0,",
                                    "\t\t\"fps\":5,",
                                    "\t\t\"reconnect\":false,",
                                    "\t\t\"secondsToReconnect\":1,",
                                    "\t\t\"attempts\":0,",
                                    "\t\t\"unShowVideo\":false,",
                                    "\t\t\"showConsole\":false,",
                                    "\t\t\"autoRun\":false,",
                                    "\t\t\"aspect\":false,",
                                    "\t\t\"onlyVideoStream\":false,",
                                    "\t\t\"drawOptionsButtons\":false,",
                                    "\t\t\"writeVideo\":false,",
                                    "\t\t\"writeOnlyNumObj\":false,",
                                    "\t\t\"writeTransport\":false,",
                                    "\t\t\"writePerson\":false,",
                                    "\t\t\"videoChunk\":0,",
                                    "\t\t\"widthWrite\":0,",
                                    "\t\t\"heightWrite\":0,",
                                    "\t\t\"tcp\":false,",
                                    "\t\t\"decodeNvidia\":false,",
                                    "\t\t\"decodeDirectX\":false,",
                                    "\t\t\"ID\":0",
                                    "\t},",
                                    "\t\"Recognition\":{",
                                    "\t\t\"unShowResultVideo\":false,",
                                    "\t\t\"debugModeRecog\":false,",
                                    "\t\t\"method\":0,",
                                    "\t\t\"delaySendSame\":1000,",
                                    "\t\t\"trajTypeSpeed\":0,",
                                    "\t\t\"tLimitTime\":10,",
                                    "\t\t\"tLimitFrames\":100,",
                                    "\t\t\"minConf\":0.5,",
                                    "\t\t\"showTime\":1000,",
                                    "\t\t\"Square\":false,",
                                    "\t\t\"minSquare\":0,",
                                    "\t\t\"maxSquare\":1,",
                                    "\t\t\"useZone\":false,",
                                    "\t\t\"x\":0,",
                                    "\t\t\"y\":0,",
                                    "\t\t\"width\":1,",
                                    "\t\t\"height\":1,",
                                    "\t\t\"linesY\":0.5,",
                                    "\t\t\"lineAlfa\":0,",
                                    "\t\t\"lineDist\":0.05,",
                                    "\t\t\"portServer\":1234,",
                                    "\t\t\"timeoutServerRecog\":4,",
                                    "\t\t\"deleteBorderNumbers\":true,",
                                    "\t\t\"deleteNumbersWidthoutTemplate\":false,",
                                    "\t\t\"invert\":false",
                                    "\t},",
                                    "\t\"ControlPortServer\":1235,",
                                    "\t\"ControlReport\":{",
                                    "\t\t\"timeMinBetweenSimilarCar\":120,",
                                    "\t\t\"timeMinStop\":30,",
                                    "\t\t\"dailyReport\":false,",
                                    "\t\t\"notDelMoveGroup\":true,",
                                    "\t\t\"notDelMoveGroupQualThresh\":0.7,",
                                    "\t\t\"timeDailyReport\":\"0000-00-00 00:00:00\",",
                                    "\t\t\"timeReportStart\":\"0000-00-00 00:00:00\",",
                                    "\t\t\"timeReportEnd\":\"0000-00-00 00:00:00\"",
                                    "\t},",
                                    "\t\"Control\":["};
  for (int i = 0; i < 4; ++i) {
    const auto rule = defaultRuleLines(i, i == 3);
    lines.insert(lines.end(), rule.begin(), rule.end());
  }
  lines.push_back("\t]");
  lines.push_back("}");
  return joinLines(lines, "\n");
}

// The two ports in the document come from recogSrv and controlSrv, so this test also fixes the
// initial 1234 and 1235 of those records.
TEST(CameraDocument, FreshStoreWritesTheDefaultDocument) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  ASSERT_TRUE(store.saveCameraByIndex(0).ok());
  EXPECT_EQ(readFileBytes(store.documentPath("qz_stream0.json")), defaultCameraDocument());
}

TEST(CameraDocument, PortsComeFromTheServerRecordsAndRulesAreNumberedByPosition) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  // These two values must not reach the document; they differ from the server records' ports so
  // that a writer taking the wrong source is caught.
  store.cameraRecognition.portServer = 8080;
  store.cameraControl.ControlPortServer = 9090;
  for (auto& rule : store.cameraControl.signals) rule.numSignal = 7;
  store.recogSrv.port = 1500;
  store.controlSrv.port = 1600;
  ASSERT_TRUE(store.saveCameraByIndex(-2).ok());
  const std::string doc = readFileBytes(store.documentPath("qz_stream-2.json"));
  // The comma and line feed in the search text make sure the whole number matched: 15001 would not
  // pass.
  EXPECT_NE(doc.find("\t\t\"portServer\":1500,\n"), std::string::npos);
  EXPECT_NE(doc.find("\t\"ControlPortServer\":1600,\n"), std::string::npos);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(doc.find("\t\t\t\"numSignal\":" + std::to_string(i) + ",\n"), std::string::npos) << i;
}

// Changed records are saved and must come back equal in a store that starts fresh. They are
// compared whole, so members the document does not carry, such as the names of the recognition and
// control records, have to keep their initial values in the writer.
TEST(CameraDocument, RoundTripOfChangedRecords) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  CameraCommon& c = writer.cameraCommon;
  // Single backslashes only: the reader reduces a pair inside the path to one, so a path holding
  // such a pair would not come back equal.
  c.videoPath = "rtsp://cam\\a\\b";
  c.videoName = "Gate \"North\" \xC2\xFA\xE5\xE7\xE4";  // a quote and Cyrillic (code page 1251)
  c.width = 1920;
  c.height = 1080;
  c.xWindow = -5;
  c.yWindow = 7;
  c.widthWindow = 640;
  c.heightWindow = 360;
  // Fractions in this test need at most six significant digits, as the writer puts out no more; a
  // value like 0.1234567f would return changed.
  c.fps = 12.5f;
  c.reconnect = true;
  c.secondsToReconnect = 9;
  c.attempts = 3;
  c.unShowVideo = true;
  c.showConsole = true;
  c.ID = 42;
  c.autoRun = true;
  c.aspect = true;
  c.drawOptionsButtons = true;
  c.onlyVideoStream = true;
  c.writeVideo = true;
  c.writeOnlyNumObj = true;
  c.writeTransport = true;
  c.writePerson = true;
  // Must not be 0, or the reader would put mainConfig.videoChunk in its place.
  c.videoChunk = 60;
  c.widthWrite = 800;
  c.heightWrite = 600;
  c.display = 1;
  c.tcp = true;
  c.decodeNvidia = true;
  c.decodeDirectX = true;
  CameraRecognition& r = writer.cameraRecognition;
  // The values follow the member order of CameraRecognition, so a member added or moved there
  // shifts them. The name stays empty because it is not saved, and portServer stays 1234 because
  // the document gets recogSrv.port, which a fresh store has at 1234.
  r = CameraRecognition{"",   true,  true,  4,    250,  1,     20,     50,   0.3f,
                        500,  true,  0.1f,  0.9f, true, 0.25f, 0.125f, 0.5f, 0.75f,
                        0.6f, 12.5f, 0.02f, true, 1234, 2.5f,  false,  true};
  CameraControl& k = writer.cameraControl;
  k.timeMinBetweenSimilarCar = 5;
  k.timeMinStop = 45;
  k.dailyReport = true;
  k.notDelMoveGroup = false;
  k.notDelMoveGroupQualThresh = 0.35f;
  // The eight members are positional; the third and the last have no place in the text form and
  // must be 0 to compare equal. This one is written as "2024-01-02 23:30:00".
  k.timeDailyReport = DateTime{2024, 1, 0, 2, 23, 30, 0, 0};
  k.timeReportStart = DateTime{2023, 12, 0, 31, 0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    ControlSignal& s = k.signals[i];
    // The writer saves the position, so another number here would not come back.
    s.numSignal = i;
    s.on = i % 2 == 0;
    s.name = "rule " + std::to_string(i);
    // The reader's default is false, so a key that was lost would show.
    s.typeOpen = true;
    s.typeSendAll = i == 1;
    s.nameWhiteList = "list" + std::to_string(i);
    s.timeOutClose = 100 + i;
    s.notSendClose = true;
    s.timeOutSend = 50 + i;
    // Gives 0, 1, 2, 0 over the four rules, so GET, POST and PUT all occur.
    s.signal.typeRequest = i % 3;
    s.signal.URL = "http://127.0.0.1:9000/gate?plate={plate}";
    // Holds quotes and a real line feed, which the writer escapes and the parser restores. No
    // backslash is left then, so the reader's second unescaping changes nothing.
    s.signal.body = "{\"plate\":\"{plate}\"}\nline two";
    s.signal.bodyEncoding = 1;
    s.signal.image = true;
    s.signal.carImage = true;
  }
  ASSERT_TRUE(writer.saveCameraByIndex(42).ok());

  ConfigStore reader;
  reader.configFolder = writer.configFolder;
  ASSERT_TRUE(reader.loadCameraByIndex(42));
  EXPECT_EQ(reader.cameraCommon, writer.cameraCommon);
  EXPECT_EQ(reader.cameraRecognition, writer.cameraRecognition);
  EXPECT_EQ(reader.cameraControl, writer.cameraControl);

  // The camera program reads its document by full path with no configuration folder.
  ConfigStore camera;
  ASSERT_TRUE(camera.loadCamera(writer.documentPath("qz_stream42.json")));
  EXPECT_EQ(camera.cameraCommon, writer.cameraCommon);
}

// One document and what loading it must give: the return value, the exact text on std::cerr (empty
// when nothing may be logged) and the state of the store. check may be null where only the result
// and the log matter.
struct CameraReadCase {
  const char* name;
  std::string document;
  bool result;
  std::string log;
  std::function<void(const ConfigStore&)> check;
};

// Each case is loaded into a store that already holds marked values, so a check can tell a field
// that was reset from one that was replaced or left alone. Failing cases can have a check too,
// because the reader keeps what it assigned before the failure.
TEST(CameraDocument, ReaderRulesTable) {
  const std::string sections = "\"Common\":{},\"Recognition\":{},\"ControlReport\":{}";
  const std::vector<CameraReadCase> cases = {
      {"missing keys take the reader's defaults", "{" + sections + "}", true, "",
       [](const ConfigStore& s) {
         EXPECT_EQ(s.cameraCommon.fps, 0.0f);
         EXPECT_EQ(s.cameraCommon.xWindow, 100);
         EXPECT_EQ(s.cameraCommon.videoChunk, 300);  // from the main document's record
         EXPECT_EQ(s.cameraRecognition.minConf, 0.3f);
         EXPECT_EQ(s.cameraRecognition.lineDist, 0.0f);
         EXPECT_EQ(s.cameraRecognition.timeoutServerRecog, 0.4f);
         EXPECT_EQ(s.cameraRecognition.method, 0);
         EXPECT_TRUE(s.cameraRecognition.deleteBorderNumbers);
         // The recognition record is not reset as a whole, so the name set before the load
         // survives.
         EXPECT_EQ(s.cameraRecognition.name, "kept");
         EXPECT_EQ(s.cameraControl.timeMinStop, 180);
         EXPECT_FALSE(s.cameraControl.notDelMoveGroup);
         EXPECT_EQ(s.cameraControl.ControlPortServer, 1235);
         // The reader's default is the double 0.7, which narrows to the same float as 0.7f.
         EXPECT_EQ(s.cameraControl.notDelMoveGroupQualThresh, 0.7f);
         // No "Control": every rule keeps what it held.
         EXPECT_EQ(s.cameraControl.signals[2].name, "old rule");
         // Date-times: the year is cleared, the rest kept.
         EXPECT_EQ(s.cameraControl.timeDailyReport.year, 0);
         EXPECT_EQ(s.cameraControl.timeDailyReport.hour, 5);
       }},
      {"a number beyond a float saturates",
       "{\"Common\":{\"fps\":1e300},\"Recognition\":{\"minConf\":-1e300},\"ControlReport\":{}}",
       true, "",
       [](const ConfigStore& s) {
         // 1e300 fits a double but not a float; it becomes the largest finite float instead of
         // infinity.
         EXPECT_EQ(s.cameraCommon.fps, std::numeric_limits<float>::max());
         EXPECT_EQ(s.cameraRecognition.minConf, -std::numeric_limits<float>::max());
       }},
      {"videoChunk 0 takes the main document's value",
       "{\"Common\":{\"videoChunk\":0,\"videoPath\":\"a\\\\\\\\\\\\\\\\b\\\\\\\\\\\\c\"},"
       "\"Recognition\":{},\"ControlReport\":{}}",
       true, "",
       [](const ConfigStore& s) {
         // 300 is what a fresh store's mainConfig holds; the test sets nothing there.
         EXPECT_EQ(s.cameraCommon.videoChunk, 300);
         // Decoded value a\\\\b\\\c: four backslashes give two, three give two.
         EXPECT_EQ(s.cameraCommon.videoPath, "a\\\\b\\\\c");
       }},
      {"a leading backslash pair is kept",
       "{\"Common\":{\"videoPath\":\"\\\\\\\\srv\\\\\\\\share\"},\"Recognition\":{},"
       "\"ControlReport\":{}}",
       true, "",
       [](const ConfigStore& s) { EXPECT_EQ(s.cameraCommon.videoPath, "\\\\srv\\share"); }},
      {"rules: defaults, a flat dotted key, unescaped body, at most four",
       "{" + sections +
           ",\"Control\":[{\"signal.body\":\"a\\\\nb\",\"signal.URL\":\"u\"},{},{},{},{\"name\":"
           "\"fifth\"},{}]}",
       true, "",
       [](const ConfigStore& s) {
         const ControlSignal& first = s.cameraControl.signals[0];
         // The document holds a, two backslashes, n, b. The JSON parser makes that one backslash
         // and n, and the reader's unescaping then makes it a line feed.
         EXPECT_EQ(first.signal.body, "a\nb");
         EXPECT_EQ(first.signal.URL, "u");
         EXPECT_FALSE(first.typeOpen);
         EXPECT_FALSE(first.typeSendAll);
         EXPECT_EQ(first.nameWhiteList, "Empty");
         // The fourth entry is an empty object, so the number is its position; the fifth entry, at
         // index 4, is not read.
         EXPECT_EQ(s.cameraControl.signals[3].numSignal, 3);
         // An empty entry still resets its rule: "old rule" is gone here, while a document with no
         // "Control" keeps it.
         EXPECT_EQ(s.cameraControl.signals[2].name, "");
       }},
      {"a date-time that parses replaces the field",
       "{\"Common\":{},\"Recognition\":{},\"ControlReport\":{\"timeReportStart\":\"2024-01-02 "
       "23:30:00\",\"timeDailyReport\":\"2024-01-02 23:30:0\"}}",
       true, "",
       [](const ConfigStore& s) {
         EXPECT_EQ(s.cameraControl.timeReportStart, (DateTime{2024, 1, 0, 2, 23, 30, 0, 0}));
         // 18 characters: the year is cleared, the other fields stay.
         EXPECT_EQ(s.cameraControl.timeDailyReport, (DateTime{0, 2, 0, 3, 5, 6, 7, 0}));
       }},
      {"numbers accept booleans and cut fractions; unsigned wrap below 0 and saturate above",
       "{\"Common\":{\"width\":-1,\"height\":true,\"display\":2.9,\"ID\":4294967296},"
       "\"Recognition\":{\"method\":3.7}"
       ",\"ControlReport\":{\"notDelMoveGroupQualThresh\":true}}",
       true, "",
       [](const ConfigStore& s) {
         // -1 wraps modulo 2^32 to 4294967296 - 1.
         EXPECT_EQ(s.cameraCommon.width, 4294967295u);
         EXPECT_EQ(s.cameraCommon.ID, 4294967295u);  // not 0: another camera's id
         EXPECT_EQ(s.cameraCommon.height, 1u);
         EXPECT_EQ(s.cameraCommon.display, 2);
         EXPECT_EQ(s.cameraRecognition.method, 3);
         EXPECT_EQ(s.cameraControl.notDelMoveGroupQualThresh, 1.0f);
       }},
      {"missing Common fails and leaves the common defaults",
       "{\"Recognition\":{},\"ControlReport\":{}}", false, "[QOKS] loadCamera parse error type \n",
       [](const ConfigStore& s) {
         // The common record is reset before its section is looked up, so even the "stale" name is
         // gone.
         EXPECT_EQ(s.cameraCommon, CameraCommon{});
         EXPECT_EQ(s.cameraRecognition.method, 9);  // not reached
       }},
      {"missing ControlReport fails", "{\"Common\":{},\"Recognition\":{}}", false,
       "[QOKS] loadCamera parse error type \n", nullptr},
      {"Control as an object fails", "{" + sections + ",\"Control\":{}}", false,
       "[QOKS] loadCamera parse error type \n", nullptr},
      {"a switch given as a number fails after the keys before it",
       "{\"Common\":{\"videoName\":\"cam\",\"reconnect\":1},\"Recognition\":{},\"ControlReport\":{}"
       "}",
       false, "[QOKS] loadCamera parse error type \n",
       [](const ConfigStore& s) { EXPECT_EQ(s.cameraCommon.videoName, "cam"); }},
      {"malformed JSON", "{\"Common\":", false, "[QOKS] loadCamera parse error at byte 11\n",
       nullptr},
  };
  for (const CameraReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    store.cameraCommon.videoName = "stale";
    store.cameraRecognition.name = "kept";
    // 9 differs from the reader's default 0 and from the methods in the documents, so it survives
    // only where that key was not reached.
    store.cameraRecognition.method = 9;
    store.cameraControl.signals[2].name = "old rule";
    store.cameraControl.timeDailyReport = DateTime{2020, 2, 0, 3, 5, 6, 7, 0};
    writeFileBytes(store.documentPath("qz_stream1.json"), c.document);
    // Created after the setup, so only what the load prints is compared.
    CerrCapture err;
    EXPECT_EQ(store.loadCameraByIndex(1), c.result);
    EXPECT_EQ(err.text(), c.log);
    if (c.check) c.check(store);
  }
}

// Holding the lock over both calls keeps another holder from writing between the load and the
// save, a change the save would then overwrite. It works only because the lock can be taken again
// by its holder.
TEST(CameraDocument, RewriteMayHoldTheLockFromLoadToSave) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  // The document must exist before it can be loaded; loading does not create one.
  ASSERT_TRUE(store.saveCameraByIndex(3).ok());
  {
    // Load, change and save under one hold of the camera-document lock (re-entered by both).
    DocumentLock lock(cameraConfigLock);
    ASSERT_TRUE(lock.locked());
    ASSERT_TRUE(store.loadCameraByIndex(3));
    store.cameraCommon.xWindow = 321;
    ASSERT_TRUE(store.saveCameraByIndex(3).ok());
  }
  // Reads in a new store after the block has released the lock, so 321 can only come from the
  // file.
  ConfigStore reader;
  reader.configFolder = store.configFolder;
  ASSERT_TRUE(reader.loadCameraByIndex(3));
  EXPECT_EQ(reader.cameraCommon.xWindow, 321);
}

// A camera with no document is a plain failure: it is reported, the common record stays as it was
// and no default file appears in its place.
TEST(CameraDocument, MissingDocumentIsNotCreated) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  store.cameraCommon.videoName = "untouched";
  CerrCapture err;
  EXPECT_FALSE(store.loadCameraByIndex(5));
  EXPECT_EQ(err.text(), "[QOKS] loadCamera cannot read " + store.documentPath("qz_stream5.json") +
                            ": No such file or directory\n");
  // The file is read before the common record is reset, so the old name is still there.
  EXPECT_EQ(store.cameraCommon.videoName, "untouched");
  EXPECT_FALSE(std::filesystem::exists(store.documentPath("qz_stream5.json")));
}

}  // namespace
}  // namespace qoks
