/*
 * Checks how loadConfig turns a document into settings, and how resolveDataConfigPath picks a
 * file. The loading tests swap the buffer of std::cerr for a string and compare both the outcome
 * and the text written there. Most go through load(), which writes the document to a scratch file
 * first; those about paths call loadConfig directly. Message texts are therefore part of what is
 * tested, down to blanks and line ends.
 */
#include "inference/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "common/testing/test_support.h"

namespace {

using quilden::RecognitionSrvConfig;

// Runs loadConfig on `text` and returns what it wrote to the error stream.
std::string load(const std::string& text, RecognitionSrvConfig& config, bool& ok) {
  const auto path = qoks::testing::scratchDir() / "recog.json";
  qoks::testing::writeFileBytes(path, text);
  std::ostringstream errors;
  // The stream is redirected only around the call and put back before `errors` is destroyed, else
  // std::cerr would keep pointing at a dead buffer.
  std::streambuf* previous = std::cerr.rdbuf(errors.rdbuf());
  ok = quilden::loadConfig(path.string(), config);
  std::cerr.rdbuf(previous);
  return errors.str();
}

// These two keys are the ones loadConfig fetches with at(), so neither may be absent; the rest
// fall back to the initial values of RecognitionSrvConfig. The empty error text shows that absent
// keys are not reported.
TEST(QuildenConfig, MinimalDocumentTakesTheDefaults) {
  RecognitionSrvConfig config;
  bool ok = false;
  EXPECT_EQ(load(R"({"versionKVS":1,"plateTemplates":[]})", config, ok), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(config.maxImagesInQueue, 1);
  EXPECT_EQ(config.gpuObjects, 1);
  EXPECT_EQ(config.pathToConfigForLibrary, "");
  EXPECT_FLOAT_EQ(config.detectConfThresh, 0.25f);
  EXPECT_EQ(config.minPlateHeight, 12);
  EXPECT_EQ(config.minPlateWidth, 60);
  EXPECT_EQ(config.minSymbolsPlate, 6);
  EXPECT_EQ(config.maxSymbolsPlate, 15);
  EXPECT_EQ(config.expandedResult, 0);
  EXPECT_TRUE(config.plateTemplates.empty());
  EXPECT_EQ(config.port, 8080);
  EXPECT_EQ(config.mode, 0);
  EXPECT_FALSE(config.gpu);
}

TEST(QuildenConfig, ReadsTheManagersDocument) {
  // As the manager writes it (CRLF, the blank after the gpuObjects comma, extra keys).
  const std::string text =
      "{\r\n\t\"name\":\"RecognitionSrvConfig\",\r\n\t\"versionKVS\":1,\r\n"
      "\t\"maxImagesInQueue\":10,\r\n\t\"gpuObjects\":3, \r\n\t\"mode\":1,\r\n"
      "\t\"expandedResult\":1,\r\n\t\"detectConfThresh\":0.4,\r\n"
      "\t\"pathToConfigForLibrary\":\"zorvikdataconfigsmall.json\",\r\n\t\"modeConfig\":1,\r\n"
      "\t\"minPlateHeight\":14,\r\n\t\"minPlateWidth\":70,\r\n\t\"minSymbolsPlate\":5,\r\n"
      "\t\"maxSymbolsPlate\":12,\r\n\t\"turn\":true,\r\n\t\"gpu\":false,\r\n"
      "\t\"port\":1234,\r\n\t\"plateTemplates\":[\"ru\",\"kz\"]\r\n}";
  // Each value checked below differs from its default, so a key that was skipped would show. Keys
  // the loader does not look up, such as "turn" and "modeConfig", must not make it fail.
  RecognitionSrvConfig config;
  bool ok = false;
  EXPECT_EQ(load(text, config, ok), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(config.maxImagesInQueue, 10);
  EXPECT_EQ(config.gpuObjects, 3);
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.expandedResult, 1);
  EXPECT_FLOAT_EQ(config.detectConfThresh, 0.4f);
  EXPECT_EQ(config.pathToConfigForLibrary, "zorvikdataconfigsmall.json");
  EXPECT_EQ(config.minPlateHeight, 14);
  EXPECT_EQ(config.minPlateWidth, 70);
  EXPECT_EQ(config.minSymbolsPlate, 5);
  EXPECT_EQ(config.maxSymbolsPlate, 12);
  EXPECT_EQ(config.port, 1234);
  EXPECT_EQ(config.plateTemplates, (std::vector<std::string>{"ru", "kz"}));
}

// Out-of-range counts are adjusted and the load still succeeds. Engines end up within 1 to 16: 0
// becomes 1, and -1 compared as unsigned is 4294967295, which is above 16 and so becomes 16. The
// queue has only an upper limit, so 500 becomes 100 while 0 and -5 come through unchanged.
TEST(QuildenConfig, LimitsEnginesAndQueue) {
  struct Case {
    const char* key;
    const char* value;
    int32_t engines;
    int32_t queue;
  };
  const Case cases[] = {
      {"gpuObjects", "0", 1, 1},           {"gpuObjects", "16", 16, 1},
      {"gpuObjects", "17", 16, 1},         {"gpuObjects", "-1", 16, 1},
      {"maxImagesInQueue", "500", 1, 100}, {"maxImagesInQueue", "100", 1, 100},
      {"maxImagesInQueue", "0", 1, 0},     {"maxImagesInQueue", "-5", 1, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    RecognitionSrvConfig config;
    bool ok = false;
    // The raw string ends with the quote that opens the key, so the first case gives
    // {"versionKVS":1,"plateTemplates":[],"gpuObjects":0}.
    load(std::string(R"({"versionKVS":1,"plateTemplates":[],")") + c.key + "\":" + c.value + "}",
         config, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(config.gpuObjects, c.engines);
    EXPECT_EQ(config.maxImagesInQueue, c.queue);
  }
}

// Three kinds of refusal are told apart: a wrong version has its own message, text that does not
// parse is reported by the parser's reason, and a missing key or a value of the wrong type or
// range gives the general "wrong params" message.
TEST(QuildenConfig, BrokenDocumentsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The cut-off document has 16 characters, and the parser counts the end of input as one more
  // read, hence byte 17. 2e999 overflows a double and fails while parsing, whereas 1e99 parses and
  // is refused only when converted to int32_t; 3e9 fails the same way, being above 2147483647.
  const Case cases[] = {
      {R"({"versionKVS":2,"plateTemplates":[]})", "[loadConfig] Wrong version config JSON \n"},
      {R"({"versionKVS":1})", "[loadConfig] wrong params in config\n"},
      {R"({"plateTemplates":[]})", "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":"ru"})", "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[1]})", "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"port":"1234"})",
       "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"gpu":1})", "[loadConfig] wrong params in config\n"},
      {R"([1,2])", "[loadConfig] wrong params in config\n"},
      {"{\"versionKVS\":1,", "[loadConfig] parse error at byte 17\n"},
      // A number beyond any type stops the parse; one beyond its field's type is a wrong value.
      {R"({"versionKVS":1,"plateTemplates":[],"port":2e999})",
       "[loadConfig] parse error [json.exception.out_of_range.406] number overflow parsing "
       "'2e999'\n"},
      {R"({"versionKVS":1e99,"plateTemplates":[]})", "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"port":3e9})",
       "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"maxImagesInQueue":3000000000})",
       "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"minPlateWidth":-5e10})",
       "[loadConfig] wrong params in config\n"},
      {R"({"versionKVS":1,"plateTemplates":[],"detectConfThresh":1e300})",
       "[loadConfig] wrong params in config\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecognitionSrvConfig config;
    // Starts as the opposite of the expected outcome.
    bool ok = true;
    EXPECT_EQ(load(c.text, config, ok), c.message);
    EXPECT_FALSE(ok);
  }
}

TEST(QuildenConfig, MissingFileFailsWithItsReason) {
  RecognitionSrvConfig config;
  std::ostringstream errors;
  std::streambuf* previous = std::cerr.rdbuf(errors.rdbuf());
  // none.json is not created here, so the whole message, path and system reason included, can be
  // compared exactly.
  const std::string path = (qoks::testing::scratchDir() / "none.json").string();
  EXPECT_FALSE(quilden::loadConfig(path, config));
  std::cerr.rdbuf(previous);
  EXPECT_EQ(errors.str(), "[loadConfig] cannot read " + path + ": No such file or directory\n");
}

}  // namespace

namespace {

// Lookup order is the working folder, the program folder, then its "data" folder. The relative
// names therefore rely on no such files lying in the folder the test runs from.
TEST(QuildenConfig, DataConfigurationIsFoundBesideTheProgramOrInItsDataFolder) {
  namespace fs = std::filesystem;
  const fs::path program = qoks::testing::scratchDir() / "program";
  fs::create_directories(program / "data" / "sets");
  // A directory with a file's name: the lookup accepts regular files only, so it must be passed
  // over.
  fs::create_directories(program / "data" / "folder.json");
  qoks::testing::writeFileBytes(program / "beside.json", "{}");
  qoks::testing::writeFileBytes(program / "data" / "small.json", "{}");
  // The same name also exists beside the program, which makes the order of the two folders
  // visible.
  qoks::testing::writeFileBytes(program / "data" / "beside.json", "{}");
  qoks::testing::writeFileBytes(program / "data" / "sets" / "one.json", "{}");
  // Names a file that is not there, to show that an absolute path is returned without being looked
  // for.
  const std::string absent = (program / "absent.json").string();
  struct Case {
    std::string configured;
    std::string found;
  };
  // The empty name is returned before any lookup; joined to the program folder it would name the
  // folder itself.
  const Case cases[] = {
      {"small.json", (program / "data" / "small.json").string()},
      {"sets/one.json", (program / "data" / "sets" / "one.json").string()},
      {"beside.json", (program / "beside.json").string()},  // beside the program comes first
      {absent, absent},                                     // absolute: as given
      {"nowhere.json", "nowhere.json"},                     // the engine reports it
      {"folder.json", "folder.json"},                       // a folder is no configuration
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quilden::resolveDataConfigPath(c.configured, program), c.found) << c.configured;
  }
}

}  // namespace

namespace {

// A folder and a file whose read fails (for root; refused at its open for anyone else) are
// documents that cannot be read too: a failed load with the reason, no throw.
TEST(QuildenConfig, UnreadablePathsAreFailedLoadsWithTheReason) {
  const auto folder = qoks::testing::scratchDir() / "recog-folder.json";
  std::filesystem::create_directories(folder);
  const std::string paths[] = {folder.string(), "/proc/self/clear_refs"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    RecognitionSrvConfig config;
    std::ostringstream errors;
    std::streambuf* previous = std::cerr.rdbuf(errors.rdbuf());
    const bool ok = quilden::loadConfig(path, config);
    std::cerr.rdbuf(previous);
    EXPECT_FALSE(ok);
    // rfind with position 0 matches only at the start, so this is a prefix test. The reason after
    // the path is left open because it depends on the path and on the user running the test.
    EXPECT_EQ(errors.str().rfind("[loadConfig] cannot read " + path + ": ", 0), 0u) << errors.str();
  }
}

}  // namespace
