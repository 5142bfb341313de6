// The whole recognition through the library's functions, on the fixture networks of testdata/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/testing/test_support.h"
#include "engine/exports/export_guard.h"
#include "engine/exports/zorvik.h"
#include "engine/reading/data_config.h"
#include "engine/reading/zorvik_object.h"
#include "engine/tracker/kept_lines.h"

namespace {

// The path is built from the ZORVIK_SOURCE_DIR macro, so the working directory doesn't matter. It
// returns by value: a call such as fixture(...).c_str() may be passed straight to a function, as
// the temporary lives until that call ends, but the pointer must not be stored.
std::string fixture(const char* name) {
  return std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + name;
}

// Zone "ru" holds the one template, eight letters of "lat", while "kz" is a declared zone whose
// trees are empty. Selecting "ru" or "kz" therefore switches the same plate between a template
// reading and none.
const char* kTemplates = R"({"versiontemplates":4,"usefeatures":0,
 "zones":["ru","kz"],"alphabets":["lat"],"alphabetsinfo":{"lat":"ABEKMHOPCTYX"},
 "ru":[{"name":"eight_letters","alphabet":"lat","lines":1,"struct":"AAAAAAAA","alignment":"cccccccc",
        "mandatory":"########","height":"11111111","heights":[1.0],"Block2Size":0.2,"type_left_sign":0,"prob":1.0}],
 "rutree":{"base":{"lines1":["eight_letters"],"lines2":[]},"inverted":{"lines1":["eight_letters"],"lines2":[]}},
 "kztree":{"base":{"lines1":[],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}}})";

// A grey frame with a white plate where the fixture detector looks for one (source box
// (720, 540, 384, 54)) and a few dark strokes on it.
std::vector<unsigned char> frameWithPlate() {
  // cv::Mat takes rows before columns, so this is 1920 wide and 1080 high. The white area spans x
  // 700 to 1130 and y 530 to 610, which leaves a margin around the detector's box (x 720 to 1104,
  // y 540 to 594).
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 90, 90));
  cv::rectangle(frame, cv::Rect(700, 530, 430, 80), cv::Scalar(255, 255, 255), cv::FILLED);
  // The strokes start at x = 800, 820, ... 940 and the last ends at 946. With y from 556 to 578,
  // all eight lie inside the detector's box.
  for (int i = 0; i < 8; ++i)
    cv::rectangle(frame, cv::Rect(800 + i * 20, 556, 6, 22), cv::Scalar(20, 20, 20), cv::FILLED);
  std::vector<unsigned char> png;
  // PNG is lossless, so decoding gives back exactly the pixels drawn here.
  cv::imencode(".png", frame, png);
  return png;
}

// Calls one of the exported JSON getters on a zero-filled buffer and keeps the text up to the
// first null byte. It checks with EXPECT because a fatal ASSERT needs a function returning void.
std::string json(int32_t (*getter)(ZorvikObject*, char*, int32_t), ZorvikObject* engine) {
  std::vector<char> buffer(100000);
  EXPECT_EQ(getter(engine, buffer.data(), static_cast<int32_t>(buffer.size())), 0);
  return buffer.data();
}

// Owns the engine for one test and releases it on scope exit, also when an ASSERT returns early.
// Pass it by reference: a copy would hold the same pointer and release it again.
struct EngineHandle {
  ZorvikObject* engine = nullptr;
  ~EngineHandle() { ZorvikRelease(&engine); }
};

// An engine on the fixture networks and kTemplates.
void startEngine(EngineHandle& h) {
  // A start value other than 0 makes the check below pass only if ZorvikInit2 has written the
  // status.
  int32_t status = -5;
  h.engine = ZorvikInit2(fixture("plate_detector.onnx").c_str(), 1,
                         fixture("symbol_detector.onnx").c_str(),
                         fixture("symbol_classifier.onnx").c_str(), kTemplates, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(h.engine, nullptr);
}

// Starts an engine with `settings` and reads frameWithPlate() with it.
void readFrameWithPlate(EngineHandle& h, const char* settings) {
  // A failed ASSERT inside startEngine returns from that helper alone. This wrapper ends the
  // caller as well, so nothing below runs on a null engine; tests wrap readFrameWithPlate for the
  // same reason.
  ASSERT_NO_FATAL_FAILURE(startEngine(h));
  ASSERT_TRUE(ZorvikSettingsJSON(h.engine, settings));
  const auto png = frameWithPlate();
  ASSERT_EQ(zorvAddImage(h.engine, png.data(), static_cast<int32_t>(png.size())), 0);
  ASSERT_EQ(zorvinference(h.engine), 0);
}

TEST(Pipeline, ReadsPlateAndLinksVehicle) {
  EngineHandle h;
  ASSERT_NO_FATAL_FAILURE(
      readFrameWithPlate(h, R"({"templateCountries":["ru"],"detectConfThresh":0.25})"));

  const auto numbers = nlohmann::json::parse(json(zorvGetResultJSON, h.engine));
  // The outer array has one entry per image and the inner one an entry per plate. Both sizes are
  // asserted first because indexing a const json array out of range is undefined.
  ASSERT_EQ(numbers["images"].size(), 1u);
  ASSERT_EQ(numbers["images"][0].size(), 1u);
  const auto& plate = numbers["images"][0][0];
  EXPECT_EQ(plate["x"], 720);
  EXPECT_EQ(plate["y"], 540);
  EXPECT_EQ(plate["width"], 384);
  EXPECT_EQ(plate["height"], 54);
  // A single entry also shows that the template left the text as it was read: composeReadings adds
  // the raw text as a second reading when the template changed it.
  EXPECT_EQ(plate["strings"], nlohmann::json({"AAAAAAAA"}));
  EXPECT_EQ(plate["templates"], nlohmann::json({"eight_letters"}));
  EXPECT_EQ(plate["zones"], nlohmann::json({"ru"}));
  // composeReadings divides the best scores of the symbols given by the plate's symbol count and
  // takes off 0.1 per penalty point. The value follows the networks' scores, so a bound is checked
  // here.
  EXPECT_GT(plate["confidence"][0].get<double>(), 0.5);

  const auto objects = nlohmann::json::parse(json(zorvGetAddResultJSON, h.engine));
  ASSERT_EQ(objects["images"][0].size(), 1u);
  EXPECT_EQ(objects["images"][0][0]["classid"], 2);
  EXPECT_EQ(objects["images"][0][0]["imagenum"], 0);  // the plate lies inside the car
}

TEST(Pipeline, PlateThatReadsNoTemplateKeepsItsReading) {
  // No template of zone "kz": the warped plate reads none, is read again from its straight cut,
  // which reads none either, and keeps its first reading.
  EngineHandle h;
  ASSERT_NO_FATAL_FAILURE(
      readFrameWithPlate(h, R"({"templateCountries":["kz"],"detectConfThresh":0.25})"));
  const auto numbers = nlohmann::json::parse(json(zorvGetResultJSON, h.engine));
  ASSERT_EQ(numbers["images"][0].size(), 1u);
  const auto& plate = numbers["images"][0][0];
  EXPECT_EQ(plate["x"], 720);
  // Without a template candidate, composeReadings adds the text as read, names the template "none"
  // and lowers the confidence by 0.1, but not below 0.
  EXPECT_EQ(plate["strings"], nlohmann::json({"AAAAAAAA"}));
  EXPECT_EQ(plate["templates"], nlohmann::json({"none"}));
}

TEST(Pipeline, FrameWithoutPlateReportsOnlyTheVehicle) {
  EngineHandle h;
  ASSERT_NO_FATAL_FAILURE(startEngine(h));
  cv::Mat dark(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<unsigned char> png;
  cv::imencode(".png", dark, png);
  ASSERT_EQ(zorvAddImage(h.engine, png.data(), static_cast<int32_t>(png.size())), 0);
  ASSERT_EQ(zorvinference(h.engine), 0);
  EXPECT_EQ(json(zorvGetResultJSON, h.engine), "");
  const auto objects = nlohmann::json::parse(json(zorvGetAddResultJSON, h.engine));
  ASSERT_EQ(objects["images"][0].size(), 1u);
  // -1 marks a vehicle without a plate; a linked one carries the plate's index, 0 in the first
  // test.
  EXPECT_EQ(objects["images"][0][0]["imagenum"], -1);
}

// A plate reads the same whatever other plate boxes share its image: boxes rectification leaves
// out, and plates that read wholly the first time (which are not read a second time), before it.
TEST(Pipeline, APlateReadsTheSameBesideOtherBoxes) {
  EngineHandle h;
  ASSERT_NO_FATAL_FAILURE(startEngine(h));
  ASSERT_TRUE(ZorvikSettingsJSON(h.engine, R"({"templateCountries":["ru"]})"));
  const auto png = frameWithPlate();
  // readPlates is called directly below, with boxes made by hand, so it needs the decoded image
  // and not the PNG bytes.
  const cv::Mat frame = cv::imdecode(png, cv::IMREAD_COLOR);
  auto box = [](int32_t x, int32_t y, int32_t width, int32_t height) {
    return zorvik::PlateDetection{0.9f, x, y, width, height, 0};
  };
  // The plate in a box loose around it: its symbols stand small in the plate image.
  const zorvik::PlateDetection loose = box(600, 450, 640, 240);
  // A box that rectification leaves out, put first so that the loose box moves from detection 0 to
  // detection 1. A result tied to the wrong detection would then show other coordinates.
  const zorvik::PlateDetection tooSmall = box(10, 10, 20, 8);
  // The box the detector reports for this frame in the first test; its plate fits the template at
  // the first reading.
  const zorvik::PlateDetection close = box(720, 540, 384, 54);
  auto read = [&](const std::vector<zorvik::PlateDetection>& boxes) {
    std::vector<std::vector<PlateResult>> plates;
    EXPECT_EQ(h.engine->stages->readPlates(*h.engine, {frame}, {boxes}, plates), 0);
    return plates;
  };
  const auto alone = read({loose});
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(alone[0].size(), 1u);
  // The baseline must have read something, or two empty results would compare as equal and prove
  // nothing.
  ASSERT_FALSE(alone[0][0].strings.empty());
  auto same = [](const PlateResult& a, const PlateResult& b) {
    // Confidences are compared exactly, without a tolerance: a neighbouring box may not shift the
    // scores even slightly.
    return a.strings == b.strings && a.templates == b.templates && a.confidence == b.confidence &&
           cv::Rect(a.x, a.y, a.width, a.height) == cv::Rect(b.x, b.y, b.width, b.height);
  };
  const auto afterALeftOutBox = read({tooSmall, loose});
  ASSERT_EQ(afterALeftOutBox[0].size(), 2u);
  // A box left out still keeps its place in the results, with no strings, so that plate i belongs
  // to box i.
  EXPECT_TRUE(afterALeftOutBox[0][0].strings.empty());
  EXPECT_TRUE(same(afterALeftOutBox[0][1], alone[0][0]));
  const auto afterAPlateReadWholly = read({close, loose});
  ASSERT_EQ(afterAPlateReadWholly[0].size(), 2u);
  // Confirms the condition this case depends on: the first plate did fit its template.
  EXPECT_EQ(afterAPlateReadWholly[0][0].templates, std::vector<std::string>{"eight_letters"});
  EXPECT_TRUE(same(afterAPlateReadWholly[0][1], alone[0][0]));
}

// Every line an engine writes goes to the sink it was made with, none to the error stream: the
// warnings of a country without templates while its plates are read, a data configuration that
// does not parse, and an exception the exported functions' barrier stopped.
TEST(Pipeline, EveryLineGoesToTheEnginesSink) {
  // The options hold a pointer to this sink, so it is declared before the engine and outlives it.
  zorvik::KeptLines kept;
  const zorvik::EngineOptions options{&kept, nullptr};
  ::testing::internal::CaptureStderr();

  const std::filesystem::path broken = qoks::testing::scratchDir() / "broken.json";
  // The temporary stream closes the file at the end of this statement, before loadDataConfig opens
  // it. After the brace at byte 1 the parser meets the end of input at byte 2, the position
  // expected in the message below.
  std::ofstream(broken) << "{";
  EXPECT_FALSE(zorvik::loadDataConfig(broken.string(), kept).valid);

  zorvik::DataConfig config = zorvik::initDataConfig();
  config.detectionmodelpath = fixture("plate_detector.onnx");
  config.symbolsdetectmodelpath = fixture("symbol_detector.onnx");
  config.classificationmodelpath = fixture("symbol_classifier.onnx");
  // The configuration is filled in by hand instead of being loaded from a file, so the test marks
  // it valid itself.
  config.valid = true;
  ZorvikObject engine(config, zorvik::PlateTemplates::fromText(kTemplates, kept),
                      zorvik::createModelStages, options);
  ASSERT_EQ(engine.getInitError(), 0);
  ZorvikSetting settings;
  // "xx" is no zone of kTemplates and causes both country warnings. "ru" must stay in the list:
  // with one known zone, getCountryForTemplate is reached only through composeReadings, and only
  // when a template candidate exists.
  settings.templateCountries = {"xx", "ru"};
  settings.detectConfThresh = 0.25f;
  engine.applySettings(settings);
  const auto png = frameWithPlate();
  ASSERT_EQ(engine.addImage(png.data(), static_cast<int32_t>(png.size())), 0);
  ASSERT_EQ(engine.recognizePlates(engine.imageBatch), 0);
  ASSERT_EQ(engine.plateResults.size(), 1u);
  ASSERT_EQ(engine.plateResults[0].size(), 1u);
  EXPECT_EQ(engine.plateResults[0][0].templates, std::vector<std::string>{"eight_letters"});

  // The lambda names its return type because a body that only throws would otherwise be deduced as
  // void. The barrier turns the exception into the given -1.
  const int32_t failed = zorvik::guardExport(
      engine.logger(), -1, []() -> int32_t { throw std::runtime_error("stopped at the barrier"); });
  EXPECT_EQ(failed, -1);

  // This ends the capture, so it has to come after the last step whose output is checked.
  const std::string errorStream = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errorStream, "");
  EXPECT_TRUE(kept.holds("[ZORVIK] loadDataConfig parse error at byte 2")) << kept.text();
  EXPECT_TRUE(kept.holds("[ZORVIK] Warning. getNameTemplates get wrong name for countries"))
      << kept.text();
  EXPECT_TRUE(kept.holds("[ZORVIK] Warning. getCountryForTemplate get wrong name for countries"))
      << kept.text();
  EXPECT_TRUE(kept.holds("[ZORVIK] stopped at the barrier")) << kept.text();
}

TEST(Pipeline, StartFailuresAndStickyDetectorStatus) {
  // Each case spoils one network file and keeps the other two good, so the status can be traced to
  // that file. The last one exists but has the wrong classes, and gives the same status as a
  // missing file.
  struct Case {
    std::string detector, symbols, classifier;
    int32_t status;
  } cases[] = {
      {fixture("missing.onnx"), fixture("symbol_detector.onnx"), fixture("symbol_classifier.onnx"),
       15},
      {fixture("plate_detector.onnx"), fixture("missing.onnx"), fixture("symbol_classifier.onnx"),
       15},
      {fixture("plate_detector.onnx"), fixture("symbol_detector.onnx"), fixture("missing.onnx"),
       15},
      {fixture("plate_detector_wrong_classes.onnx"), fixture("symbol_detector.onnx"),
       fixture("symbol_classifier.onnx"), 15},
  };
  for (const Case& c : cases) {
    int32_t status = -5;
    ZorvikObject* engine = ZorvikInit2(c.detector.c_str(), 1, c.symbols.c_str(),
                                       c.classifier.c_str(), kTemplates, &status);
    EXPECT_EQ(status, c.status) << c.detector << " " << c.symbols << " " << c.classifier;
    EXPECT_EQ(engine, nullptr);
    // The pointer is null here, and releasing it must be harmless: EngineHandle does the same
    // after a failed start.
    ZorvikRelease(&engine);
  }

  int32_t status = -5;
  EngineHandle h;
  h.engine = ZorvikInit2(fixture("plate_detector.onnx").c_str(), 1,
                         fixture("symbol_detector.onnx").c_str(),
                         fixture("symbol_classifier.onnx").c_str(), kTemplates, &status);
  ASSERT_EQ(status, 0);
  cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_EQ(zorvPLate(h.engine, {frame, frame}), 2);  // two images for a batch of one
  // This call alone would fit the batch; it returns 2 because of the call before it, so the order
  // of the two matters. The engine is not usable for further detection in this test.
  EXPECT_EQ(zorvPLate(h.engine, {frame}), 2);         // and the detector keeps the failure
}

}  // namespace
