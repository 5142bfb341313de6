// The recognition-server and control-server documents.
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

std::string recogDocument(const std::string& modeConfigLines, const std::string& templates) {
  return joinLines(
      {"{", "\t\"name\":\"RecognitionSrvConfig\",", "\t\"versionKVS\":1,",
       "\t\"maxImagesInQueue\":10,", "\t\"gpuObjects\":1, ", "\t\"mode\":0,",
       "\t\"expandedResult\":1,", "\t\"detectConfThresh\":0.25,", modeConfigLines,
       "\t\"minPlateHeight\":12,", "\t\"minPlateWidth\":60,", "\t\"minSymbolsPlate\":6,",
       "\t\"maxSymbolsPlate\":15,", "\t\"turn\":true,", "\t\"gpu\":false,", "\t\"port\":1234,",
       "\t\"plateTemplates\":" + templates, "}"},
      "\r\n");
}

TEST(RecognitionDocument, MissingDocumentIsWrittenFromTheDefaultsAndRead) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  ASSERT_TRUE(store.loadRecogGlobal());
  EXPECT_EQ(
      readFileBytes(store.documentPath(recogConfigFile)),
      recogDocument(
          "\t\"pathToConfigForLibrary\":\"zorvikdataconfigsmall.json\",\r\n\t\"modeConfig\":1,",
          "[]"));
  EXPECT_EQ(store.recogSrv, RecognitionSrvConfig{});
}

TEST(RecognitionDocument, ModeConfigIsLimitedAndTemplatesFollowTheFlags) {
  struct Case {
    int32_t modeConfig;
    const char* file;
    int32_t written;
  };
  for (const Case& c :
       {Case{7, "zorvikdataconfignano.json", 3}, Case{-2, "zorvikdataconfig.json", 0},
        Case{2, "zorvikdataconfigmicro.json", 2}}) {
    ConfigStore store;
    store.configFolder = configFolderForTest();
    store.recogSrv.modeConfig = c.modeConfig;
    store.recogSrv.ru = true;
    store.recogSrv.kz = true;
    ASSERT_TRUE(store.saveRecogGlobal().ok());
    EXPECT_EQ(readFileBytes(store.documentPath(recogConfigFile)),
              recogDocument(std::string("\t\"pathToConfigForLibrary\":\"") + c.file +
                                "\",\r\n\t\"modeConfig\":" + std::to_string(c.written) + ",",
                            "[\"ru\",\"kz\"]"));
  }
}

TEST(RecognitionDocument, RoundTrip) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  RecognitionSrvConfig& r = writer.recogSrv;
  r = RecognitionSrvConfig{true, true, true, true, true, true, true, true,  8081,
                           4,    9,    20,   70,   3,    1,    16,   false, true};
  ASSERT_TRUE(writer.saveRecogGlobal().ok());
  ConfigStore reader;
  reader.configFolder = writer.configFolder;
  ASSERT_TRUE(reader.loadRecogGlobal());
  EXPECT_EQ(reader.recogSrv, writer.recogSrv);
}

TEST(RecognitionDocument, ReaderRulesTable) {
  struct Case {
    const char* name;
    std::string document;
    bool result;
    std::function<void(const RecognitionSrvConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"missing modeConfig reads 1, missing gpuObjects keeps", "{\"plateTemplates\":[]}", true,
       [](const RecognitionSrvConfig& r) {
         EXPECT_EQ(r.modeConfig, 1);
         EXPECT_EQ(r.gpuObjects, 5);
         EXPECT_EQ(r.mode, 0);
       }},
      {"modeConfig and mode are limited", "{\"modeConfig\":9,\"mode\":-4,\"plateTemplates\":[]}",
       true,
       [](const RecognitionSrvConfig& r) {
         EXPECT_EQ(r.modeConfig, 3);
         EXPECT_EQ(r.mode, 0);
       }},
      {"known codes switch on, none switches off", "{\"plateTemplates\":[\"kz\",\"xx\",\"ru\",7]}",
       true,
       [](const RecognitionSrvConfig& r) {
         EXPECT_TRUE(r.kz);
         EXPECT_TRUE(r.ru);
         EXPECT_TRUE(r.uz);  // on before, not listed: stays on
         EXPECT_FALSE(r.az);
       }},
      {"missing plateTemplates fails", "{\"port\":99}", false,
       [](const RecognitionSrvConfig& r) { EXPECT_EQ(r.port, 99); }},
      {"turn as a number fails", "{\"turn\":1,\"plateTemplates\":[]}", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    store.recogSrv.gpuObjects = 5;
    store.recogSrv.modeConfig = 2;
    store.recogSrv.mode = 1;
    store.recogSrv.uz = true;
    writeFileBytes(store.documentPath(recogConfigFile), c.document);
    CerrCapture err;
    EXPECT_EQ(store.loadRecogGlobal(), c.result);
    EXPECT_EQ(err.text(), c.result ? "" : "[QOKS] loadRecogGlobal parse error type \n");
    if (c.check) c.check(store.recogSrv);
  }
}

TEST(ControlDocument, MissingDocumentIsWrittenFromTheDefaultsAndRead) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  ASSERT_TRUE(store.loadControlGlobal());
  EXPECT_EQ(
      readFileBytes(store.documentPath(controlConfigFile)),
      joinLines({"{", "\t\"name\":\"ControlSrvConfig\",", "\t\"version\":1,", "\t\"port\":1235,",
                 "\t\"modeDB\":2,", "\t\"equalLatinCyr\":false,", "\t\"notReturnServSymb\":true,",
                 "\t\"autoUpdateListsInControl\":false,", "\t\"httpLogger\":false", "}"},
                "\r\n"));
  EXPECT_EQ(store.controlSrv, ControlSrvConfig{});
}

TEST(ControlDocument, RoundTripAndBrokenDocumentsStillCountAsRead) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  writer.controlSrv = ControlSrvConfig{4321, true, 0, true, false, true};
  ASSERT_TRUE(writer.saveControlGlobal().ok());
  ConfigStore reader;
  reader.configFolder = writer.configFolder;
  ASSERT_TRUE(reader.loadControlGlobal());
  EXPECT_EQ(reader.controlSrv, writer.controlSrv);

  struct Case {
    std::string document;
    std::string log;
  };
  for (const Case& c :
       {Case{"{\"modeDB\":1,\"port\":\"1235\",\"httpLogger\":true}",
             "[QOKS] loadControlGlobal parse error type \n"},
        Case{"{\"modeDB\":1,", "[QOKS] loadControlGlobal parse error at byte 13\n"}}) {
    ConfigStore store;
    store.configFolder = writer.configFolder;
    store.controlSrv.port = 777;
    writeFileBytes(store.documentPath(controlConfigFile), c.document);
    CerrCapture err;
    EXPECT_TRUE(store.loadControlGlobal());
    EXPECT_EQ(err.text(), c.log);
    EXPECT_EQ(store.controlSrv.port, 777);
    EXPECT_FALSE(store.controlSrv.httpLogger);
  }
}

}  // namespace
}  // namespace qoks
