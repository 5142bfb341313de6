/*
 * Drives the engine object with scripted stages in place of the models, so that each test sets
 * what the detector finds and what the plates read as, then checks what the driver makes of it.
 * The tests cover the start-up status, the settings, the filtering and linking of plates, the
 * result memories and the decoding of images into the batch. The driver passes boxes from
 * detection to reading, drops or clears the unsure ones, links the rest to vehicles, feeds the
 * memory and converts the strings last. Scripted readings must therefore match the boxes left
 * after the first drop, not the detector's full list.
 */
#include "engine/reading/zorvik_object.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "common/testing/test_support.h"
#include "engine/reading/unsure_plates.h"
#include "engine/tracker/result_documents.h"

namespace zorvik {
namespace {

// Stages with scripted results: what the detector finds and what the plates read as.
class ScriptedStages : public RecognitionStages {
 public:
  // The four statuses start at 0, which means no failure, so a test sets only the one it wants to
  // fail.
  int32_t detection = 0;
  int32_t classification = 0;
  int32_t symbols = 0;
  int32_t readStatus = 0;
  // Starts at a value that no test expects, so a threshold that was never passed on shows up.
  float threshold = 0.1f;
  std::vector<std::vector<PlateDetection>> detections;
  std::vector<std::vector<PlateResult>> plates;
  std::vector<std::vector<PlateDetection>> boxesRead;  // the plate boxes readPlates was given
  // Lets a test prove that the driver refused its input before it reached the detector.
  int detectCalls = 0;

  int32_t detectionStatus() const override { return detection; }
  int32_t classificationStatus() const override { return classification; }
  int32_t symbolsStatus() const override { return symbols; }
  int32_t plateImageWidth() const override { return 320; }
  void setDetectionThreshold(float value) override { threshold = value; }
  std::vector<std::vector<PlateDetection>> detectPlates(const std::vector<cv::Mat>&) override {
    ++detectCalls;
    return detections;
  }
  // Fills `out` even when `readStatus` reports a failure, so a test can see that the driver
  // ignores the readings of a failed step.
  int32_t readPlates(const ZorvikObject&, const std::vector<cv::Mat>&,
                     const std::vector<std::vector<PlateDetection>>& plateDetections,
                     std::vector<std::vector<PlateResult>>& out) override {
    boxesRead = plateDetections;
    // One entry per plate detection, as the real stages give.
    for (std::size_t i = 0; i < plateDetections.size() && i < plates.size(); ++i) {
      // Entry k of the plates belongs to box k, so a script with a different count would pair
      // readings with the wrong boxes. Images without scripted plates are not compared.
      EXPECT_EQ(plateDetections[i].size(), plates[i].size());
    }
    out = plates;
    return readStatus;
  }
};

// Keeps the engine together with a view of the stages inside it.
struct Engine {
  // Not owned: the engine object holds the stages, so this pointer is good only while `object`
  // lives. It stays null when the engine made no stages.
  ScriptedStages* stages = nullptr;
  std::unique_ptr<ZorvikObject> object;
};

// Uses the constructor that takes ready templates, so no template file is needed. The constructor
// calls the factory before it returns, which is why the lambda may capture the local `engine` by
// reference.
Engine makeEngine(int32_t batchSize = 1, PlateTemplates templates = {}) {
  Engine engine;
  DataConfig config = initDataConfig();
  config.batchSize = batchSize;
  config.valid = true;
  engine.object = std::make_unique<ZorvikObject>(config, std::move(templates),
                                                 [&](const DataConfig&, const EngineOptions&) {
                                                   auto stages = std::make_unique<ScriptedStages>();
                                                   // The pointer is taken before ownership passes to
                                                   // the engine with the return.
                                                   engine.stages = stages.get();
                                                   return stages;
                                                 });
  return engine;
}

// The template and the confidence of 0.9 make this a sure reading, provided the text has no
// unknown place; it is then reported from an unsure box too.
PlateResult reading(int x, int y, int w, int h, std::string text) {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.strings = {std::move(text)};
  p.templates = {"base_1"};
  p.zones = {"ru"};
  p.confidence = {0.9f};
  p.score = 0.8f;
  return p;
}

// Three 8-bit channels are what the driver accepts. The scripted stages never look at the pixels,
// so boxes may lie far outside the 64 x 48 picture.
std::vector<cv::Mat> oneImage() { return {cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 0))}; }

TEST(ZorvikObject, StartStatusInOrder) {
  // A batch size other than 1 is recorded before the factory is called, so this status comes ahead
  // of the missing stages.
  auto engine = makeEngine(2);
  EXPECT_EQ(engine.object->getInitError(), 16);
  EXPECT_EQ(engine.stages, nullptr) << "no holder is made for a batch size other than 1";

  struct Case {
    int32_t detection, classification, symbols;
    bool templatesFailed;
    int32_t expected;
  };
  // The templates fail in four of the five rows, yet 8 appears only once the three stage statuses
  // are all 0.
  for (const auto& c :
       {Case{15, 15, 15, true, 15}, Case{0, 15, 0, true, 15}, Case{0, 0, 15, true, 15},
        Case{0, 0, 0, true, 8}, Case{0, 0, 0, false, 0}}) {
    PlateTemplates templates;
    templates.loadFailed = c.templatesFailed;
    auto e = makeEngine(1, templates);
    e.stages->detection = c.detection;
    e.stages->classification = c.classification;
    e.stages->symbols = c.symbols;
    EXPECT_EQ(e.object->getInitError(), c.expected);
  }
}

TEST(ZorvikObject, TemplatesFileFromTheDataConfiguration) {
  DataConfig config = initDataConfig();
  config.templatesfile = std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json";
  ZorvikObject engine(config, [](const DataConfig&, const EngineOptions&) {
    return std::make_unique<ScriptedStages>();
  });
  EXPECT_EQ(engine.getInitError(), 0);
  // Copied from the stages while the engine is built.
  EXPECT_EQ(engine.plateImageWidth, 320);
  EXPECT_FLOAT_EQ(engine.symbolThreshold, 0.3f);
  // With no file to load, the templates fail while the stages still report 0, so status 8 comes
  // through.
  config.templatesfile.clear();
  ZorvikObject without(config, [](const DataConfig&, const EngineOptions&) {
    return std::make_unique<ScriptedStages>();
  });
  EXPECT_EQ(without.getInitError(), 8);
}

TEST(ZorvikObject, SettingsReachTheDetector) {
  auto engine = makeEngine();
  ZorvikSetting setting;
  setting.detectConfThresh = 0.4f;
  setting.templateCountries = {"ru"};
  engine.object->applySettings(setting);
  EXPECT_FLOAT_EQ(engine.stages->threshold, kUnsureBoxFloor) << "unsure boxes are read too";
  // The settings keep the camera's own 0.4, not the lowered value: the driver needs it later to
  // tell sure boxes from unsure ones, and with the floor in its place the boxes between 0.05 and
  // 0.4 would pass as sure.
  EXPECT_FLOAT_EQ(engine.object->settings.detectConfThresh, 0.4f);
  EXPECT_EQ(engine.object->settings.templateCountries, setting.templateCountries);
  setting.detectConfThresh = 0.05f;
  engine.object->applySettings(setting);
  EXPECT_FLOAT_EQ(engine.stages->threshold, 0.05f) << "a camera's threshold under the floor";
}

// The camera's threshold keeps its meaning: what it finds sure is read and reported as ever; a
// plate under it is reported only where no sure plate lies and when it reads surely; vehicles
// under it are not reported.
TEST(ZorvikObject, UnsureBoxesReportOnlySurePlatesOfTheirOwn) {
  auto engine = makeEngine();
  ZorvikSetting setting;
  setting.templateCountries = {"ru"};
  engine.object->applySettings(setting);  // the camera's default threshold of 0.25
  const PlateDetection sure{0.6f, 100, 100, 100, 30, 0};
  const PlateDetection sureUnread{0.3f, 100, 300, 100, 30, 0};
  const PlateDetection alone{0.2f, 400, 100, 100, 30, 0};
  const PlateDetection junk{0.15f, 600, 100, 100, 30, 0};
  const PlateDetection overSure{0.2f, 110, 105, 60, 20, 0};
  const PlateDetection overUnread{0.2f, 110, 305, 60, 20, 0};
  // Six plate boxes and two vehicles. `overSure` and `overUnread` lie wholly inside sure boxes and
  // are dropped before reading, the second although its sure box reads nothing. The vehicle scored
  // 0.2 is under the camera's threshold and is no object of the image.
  engine.stages->detections = {{sure,
                                sureUnread,
                                alone,
                                junk,
                                overSure,
                                overUnread,
                                {0.2f, 0, 0, 300, 200, 2},
                                {0.7f, 350, 50, 300, 200, 2}}};
  PlateResult junkReading = reading(600, 100, 100, 30, "A12377");
  junkReading.templates = {"none"};
  // Four readings for the four boxes that remain, in their order: `sure`, `sureUnread`, `alone`
  // and `junk`.
  engine.stages->plates = {{reading(100, 100, 100, 30, "A123BC77"), PlateResult{},
                            reading(400, 100, 100, 30, "B456CD77"), junkReading}};
  ASSERT_EQ(engine.object->recognizePlates(oneImage()), 0);
  ASSERT_EQ(engine.stages->boxesRead.size(), 1u);
  const auto& read = engine.stages->boxesRead[0];
  ASSERT_EQ(read.size(), 4u) << "the unsure box over a sure one is not read, over none it is";
  EXPECT_EQ(read[3].score, junk.score);
  ASSERT_EQ(engine.object->plateResults.size(), 1u);
  const auto& plates = engine.object->plateResults[0];
  // The unread box has no strings and the junk reading was cleared for its "none" template, so two
  // of the four are left.
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[0].strings.at(0), "A123BC77");
  EXPECT_EQ(plates[1].strings.at(0), "B456CD77");
  ASSERT_EQ(engine.object->objectResults.at(0).size(), 1u);
  EXPECT_FLOAT_EQ(engine.object->objectResults[0][0].score, 0.7f);
  // The link is an index into the kept plates, not into the boxes: `alone` was the third box, but
  // the unread one before it was skipped, which makes it plate 1.
  EXPECT_EQ(engine.object->objectResults[0][0].imagenum, 1) << "linked to the unsure plate";
}

TEST(ZorvikObject, RefusedImageListsLeaveEmptyResults) {
  auto engine = makeEngine();
  // Leftovers of an earlier recognition, which even a refused call must clear.
  engine.object->plateResults = {{reading(0, 0, 1, 1, "x")}};
  engine.object->objectResults = {{}};
  engine.object->settings.mem = true;
  EXPECT_EQ(engine.object->recognizePlates({}), 6);
  EXPECT_TRUE(engine.object->plateResults.empty());
  EXPECT_EQ(engine.object->recognizePlates({cv::Mat(4, 4, CV_8UC1)}), 7);
  // One image of the wrong type refuses the whole list, even after a good one.
  EXPECT_EQ(engine.object->recognizePlates({cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC4)}), 7);
  EXPECT_TRUE(engine.object->plateResults.empty() && engine.object->objectResults.empty());
  EXPECT_EQ(engine.stages->detectCalls, 0);
  EXPECT_TRUE(engine.object->resultMemories[0].empty()) << "nothing fed";
}

TEST(ZorvikObject, DetectorFailureEndsTheRecognition) {
  auto engine = makeEngine();
  // The detection list stays empty, which is how the driver notices the failure; it then returns
  // the detector's status and adds no entry per image.
  engine.stages->detection = 3;  // failed step; no detection list
  EXPECT_EQ(engine.object->recognizePlates(oneImage()), 3);
  EXPECT_TRUE(engine.object->plateResults.empty() && engine.object->objectResults.empty());
}

TEST(ZorvikObject, SymbolStageFailureIsReported) {
  auto engine = makeEngine();
  engine.stages->detections = {{{0.9f, 10, 10, 50, 12, 0}}};
  engine.stages->plates = {{reading(10, 10, 50, 12, "A123BC77")}};
  // The scripted plate is still handed out, but the driver returns on the status before it stores
  // plates or feeds the memory.
  engine.stages->readStatus = 3;
  engine.object->settings.mem = true;
  EXPECT_EQ(engine.object->recognizePlates(oneImage()), 3);
  EXPECT_TRUE(engine.object->plateResults.empty());
  EXPECT_TRUE(engine.object->resultMemories[0].empty());
}

TEST(ZorvikObject, ObjectsWithoutPlates) {
  auto engine = makeEngine();
  engine.stages->detections = {{{0.7f, 0, 0, 300, 200, 2}}};
  engine.stages->plates = {};  // no plate survived rectification
  engine.object->settings.mem = true;
  EXPECT_EQ(engine.object->recognizePlates(oneImage()), 0);
  // When the stages return no lists at all, the results have no entry for the image either, unlike
  // an image whose plates were all filtered out.
  EXPECT_TRUE(engine.object->plateResults.empty());
  ASSERT_EQ(engine.object->objectResults.size(), 1u);
  ASSERT_EQ(engine.object->objectResults[0].size(), 1u);
  EXPECT_EQ(engine.object->objectResults[0][0].imagenum, -1);
  EXPECT_EQ(writeNumberResult(engine.object->plateResults), "");
  EXPECT_EQ(
      writeObjectResult(engine.object->objectResults),
      R"({"images":[[{"x":0,"y":0,"width":300,"height":200,"score":0.700000,"classid":2,"imagenum":-1}]]})");
  // Frames without plates are fed as well, so they take up one of the memory's places like the
  // others.
  ASSERT_EQ(engine.object->resultMemories[0].size(), 1u) << "an empty snapshot is fed";
  EXPECT_TRUE(engine.object->resultMemories[0][0].empty());
}

TEST(ZorvikObject, SymbolCountFilterIsInclusive) {
  struct Case {
    std::string text;
    bool kept;
  };
  // Both limits belong to the range: 6 and 10 symbols stay, 5 and 11 go. The count is the length
  // of the string, so the "*" in "A1*2345" counts as one of its 7.
  for (const auto& c : {Case{"A1234", false}, Case{"A12345", true}, Case{"A1*2345", true},
                        Case{"A123456789", true}, Case{"A1234567890", false}}) {
    auto engine = makeEngine();
    engine.object->settings.minSymbolsPlate = 6;
    engine.object->settings.maxSymbolsPlate = 10;
    engine.stages->detections = {{{0.9f, 10, 10, 50, 12, 0}}};
    engine.stages->plates = {{reading(10, 10, 50, 12, c.text)}};
    ASSERT_EQ(engine.object->recognizePlates(oneImage()), 0);
    ASSERT_EQ(engine.object->plateResults.size(), 1u);
    EXPECT_EQ(engine.object->plateResults[0].size(), c.kept ? 1u : 0u) << c.text;
  }
  auto engine = makeEngine();
  engine.stages->detections = {{{0.9f, 10, 10, 50, 12, 0}}};
  // A plate without strings is skipped before its first string is measured, and the image keeps
  // its empty list.
  engine.stages->plates = {{PlateResult{}}};  // nothing read
  ASSERT_EQ(engine.object->recognizePlates(oneImage()), 0);
  EXPECT_TRUE(engine.object->plateResults.at(0).empty());
}

TEST(ZorvikObject, LinksPlatesToTheVehiclesThatContainThem) {
  // The fields are x, y, width, height, score, class and the linked plate, where -1 means none.
  // Plate A has its centre at (200, 150), exactly the truck's, so that distance is 0; the car's
  // centre is 50 pixels away, and 50 doubled over a width of 500 gives 0.2. Box 4 starts at x =
  // 151, so it shares only 99 of the plate's 100 columns and does not contain it.
  std::vector<std::vector<ObjectBox>> objects = {{
      {0, 0, 500, 300, 0.9f, 2, -1},      // 0: car, contains every plate
      {100, 100, 200, 100, 0.9f, 5, -1},  // 1: truck, contains plate A only, centred on it
      {0, 0, 400, 300, 0.9f, 1, -1},      // 2: person, never linked
      {0, 0, 400, 300, 0.9f, 6, -1},      // 3: other class, never linked
      {151, 131, 100, 40, 0.9f, 3, -1},   // 4: misses plate A by one pixel
  }};
  std::vector<std::vector<PlateResult>> plates = {{
      reading(150, 130, 100, 40, "A123BC77"),  // A
      reading(20, 20, 60, 20, "B456CD77"),     // B
      reading(30, 200, 60, 20, "C789EK77"),    // C: only the car, already taken by B
  }};
  auto kept = filterAndLinkPlates(plates, objects, 6, 15);
  // Plate C is kept without a link, as a vehicle takes only one plate and the car went to B.
  ASSERT_EQ(kept.at(0).size(), 3u);
  EXPECT_EQ(objects[0][1].imagenum, 0);  // A picks the truck (closer)
  EXPECT_EQ(objects[0][0].imagenum, 1);  // B picks the car
  EXPECT_EQ(objects[0][2].imagenum, -1);
  EXPECT_EQ(objects[0][3].imagenum, -1);
  EXPECT_EQ(objects[0][4].imagenum, -1);
}

TEST(ZorvikObject, EqualDistancesGoToTheFirstVehicle) {
  std::vector<std::vector<ObjectBox>> objects = {
      {{0, 0, 100, 100, 0.5f, 4, -1}, {0, 0, 100, 100, 0.5f, 2, -1}}};
  // A later vehicle must be strictly closer to win, so of two identical boxes the first keeps the
  // plate, whatever their scores or classes.
  auto kept = filterAndLinkPlates({{reading(40, 40, 20, 20, "A123BC77")}}, objects, 6, 15);
  EXPECT_EQ(objects[0][0].imagenum, 0);
  EXPECT_EQ(objects[0][1].imagenum, -1);
}

TEST(ZorvikObject, MemoryKeepsPlaceholdersWhileResultsAreConverted) {
  auto engine = makeEngine();
  engine.object->settings.mem = true;
  engine.object->settings.memoryNumberFrames = 4;
  engine.stages->detections = {{{0.9f, 10, 10, 50, 12, 0}}};
  engine.stages->plates = {{reading(10, 10, 50, 12, "a123bA77")}};
  // One run more than the memory's limit of 4 frames, so that a snapshot has to be dropped.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(engine.object->recognizePlates(oneImage()), 0);
  EXPECT_EQ(engine.object->plateResults[0][0].strings[0], "?123?A77");
  EXPECT_EQ(engine.object->resultMemories[0].size(), 4u);
  // The memory holds the text as read, because it is fed before the results are converted. With
  // the two steps swapped, the report could no longer turn "a" and "b" into their own letters.
  EXPECT_EQ(engine.object->resultMemories[0].back()[0][0].strings[0], "a123bA77");
  engine.object->settings.typeResultNumberStr = 1;
  auto report = engine.object->getResultMem();
  ASSERT_EQ(report.size(), 1u);
  ASSERT_EQ(report[0].size(), 1u);
  // The literal is split because a hex escape takes in all hex digits after it: joined, the "123"
  // and the "A" would become part of the escapes before them.
  EXPECT_EQ(report[0][0].string,
            "\xD0\x91"
            "123\xD0\x93"
            "A77");

  // Memories fed alternately stay apart.
  engine.object->memoryStream = 5;
  engine.stages->plates = {{reading(10, 10, 50, 12, "B222BB77")}};
  ASSERT_EQ(engine.object->recognizePlates(oneImage()), 0);
  EXPECT_EQ(engine.object->resultMemories[5].size(), 1u);
  EXPECT_EQ(engine.object->resultMemories[0].size(), 4u);
  // The report comes from the selected memory, number 5, and not from the four snapshots in memory
  // 0.
  EXPECT_EQ(engine.object->getResultMem().at(0).size(), 0u)
      << "one reading is below the repeat count";
}

TEST(ZorvikObject, AddImageFillsTheBatch) {
  auto engine = makeEngine();
  std::vector<unsigned char> png;
  // A single-channel picture, to show that decoding turns it into the three channels the driver
  // requires.
  cv::imencode(".png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(7)), png);
  const unsigned char junk[] = {1, 2, 3, 4};
  EXPECT_EQ(engine.object->addImage(junk, sizeof junk), 11);
  EXPECT_EQ(engine.object->addImage(png.data(), 0), 11);
  EXPECT_EQ(engine.object->addImage(png.data(), -4), 11);
  EXPECT_EQ(engine.object->addImage(nullptr, 10), 11);
  // Refused images take no place in the batch, so the next good one still fits.
  EXPECT_TRUE(engine.object->imageBatch.empty());
  EXPECT_EQ(engine.object->addImage(png.data(), static_cast<int32_t>(png.size())), 0);
  ASSERT_EQ(engine.object->imageBatch.size(), 1u);
  EXPECT_EQ(engine.object->imageBatch[0].type(), CV_8UC3) << "decoded as a colour image";
  // A full batch is checked before the bytes are, so even a good picture gets 12.
  EXPECT_EQ(engine.object->addImage(png.data(), static_cast<int32_t>(png.size())), 12);
  EXPECT_EQ(engine.object->imageBatch.size(), 1u);
}

TEST(ZorvikObject, AddImageReadsBmpFramesAndRefusesBrokenOnes) {
  // Five pixels make 15 bytes a row, which BMP pads to 16, so a reader that ignored the padding
  // would shift the rows.
  cv::Mat frame(6, 5, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  std::vector<unsigned char> bmp;
  cv::imencode(".bmp", frame, bmp);
  // The header still promises all rows while the last 8 bytes are gone.
  std::vector<unsigned char> cut(bmp.begin(), bmp.end() - 8);
  std::vector<unsigned char> palette;
  cv::imencode(".bmp", cv::Mat(6, 5, CV_8UC1, cv::Scalar(40)), palette);
  struct Case {
    const char* name;
    // The bytes are only referred to, so the cases must be run before `bmp` is filled again below.
    const std::vector<unsigned char>& bytes;
    int32_t status;
  };
  const Case cases[] = {
      {"24-bit", bmp, 0}, {"rows missing", cut, 11}, {"8-bit palette", palette, 0}};
  for (const Case& c : cases) {
    // A new engine for each case, as a batch of one would be full after the first good frame.
    auto engine = makeEngine();
    EXPECT_EQ(engine.object->addImage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())),
              c.status)
        << c.name;
    EXPECT_EQ(engine.object->imageBatch.size(), c.status == 0 ? 1u : 0u) << c.name;
  }

  // Frame after frame the batch gets the frame's own pixels, also when the buffer is reused.
  auto engine = makeEngine();
  for (int i = 0; i < 3; ++i) {
    // Adding 0, 1 and 2 makes the frames differ, so pixels left over from the frame before would
    // be noticed.
    cv::Mat next = frame + cv::Scalar::all(i);
    cv::imencode(".bmp", next, bmp);
    ASSERT_EQ(engine.object->addImage(bmp.data(), static_cast<int32_t>(bmp.size())), 0);
    ASSERT_EQ(engine.object->imageBatch.size(), 1u);
    EXPECT_EQ(cv::norm(engine.object->imageBatch[0], next, cv::NORM_INF), 0) << "frame " << i;
    // Makes room in the batch and lets go of the pixels it shares with the engine's frame buffer,
    // which the next frame can then use again.
    engine.object->imageBatch.clear();  // as the recognition does
  }
}

}  // namespace
}  // namespace zorvik
