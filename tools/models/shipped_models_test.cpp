// The shipped networks through the engine: every data configuration starts it, and the default
// configuration reads the bundled sample scenes (drawn by the project's plate renderer).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "engine/reading/data_config.h"
#include "engine/reading/symbols.h"
#include "engine/reading/zorvik_object.h"
#include "tools/models/plate_accuracy.h"

namespace {

// The data configurations name their files relative to the folder that holds data/.
class ShippedModels : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(QOKS_SOURCE_DIR); }
};

ZorvikSetting readingSettings() {
  ZorvikSetting s;
  s.templateCountries = {"ru", "kz", "uz", "tj", "az", "by", "am", "kg"};
  s.typeResultNumberStr = 1;  // UTF-8
  return s;
}

TEST_F(ShippedModels, EveryDataConfigurationStartsTheEngine) {
  for (const char* name : {"data/zorvikdataconfig.json", "data/zorvikdataconfigsmall.json",
                           "data/zorvikdataconfigmicro.json", "data/zorvikdataconfignano.json"}) {
    SCOPED_TRACE(name);
    const zorvik::DataConfig config = zorvik::loadDataConfig(name);
    ASSERT_TRUE(config.valid);
    ZorvikObject engine(config);
    EXPECT_EQ(engine.getInitError(), 0);
    // plate images are as wide as the symbols detector's square input
    EXPECT_EQ(engine.plateImageWidth, 224);
    // the symbols detector was trained on the bands of the canvas the engine cuts
    // (kSymbolBandMargin): its input height must stay free, or it runs on the whole canvas
    const zorvik::SymbolDetector symbols(config.symbolsdetectmodelpath, 0);
    EXPECT_EQ(symbols.status, 0);
    EXPECT_TRUE(symbols.model.freeHeight);
  }
}

TEST_F(ShippedModels, DefaultConfigurationReadsTheBundledSamples) {
  const auto samples = qoks::models::readLabels("data/samples/labels.csv");
  ASSERT_GE(samples.size(), 6u);
  ZorvikObject engine(zorvik::loadDataConfig("data/zorvikdataconfigsmall.json"));
  ASSERT_EQ(engine.getInitError(), 0);
  engine.applySettings(readingSettings());

  qoks::models::AccuracyTotals totals;
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.path);
    const cv::Mat image = cv::imread(sample.path, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(engine.recognizePlates({image}), 0);
    ASSERT_EQ(engine.plateResults.size(), 1u);
    std::vector<qoks::models::ReadPlate> read;
    for (const PlateResult& p : engine.plateResults[0]) {
      read.push_back(
          {cv::Rect(p.x, p.y, p.width, p.height), p.strings.empty() ? "" : p.strings[0]});
    }
    qoks::models::addImage(totals, sample.plates, read, 0.0);
  }
  // Every plate is found, nothing else is taken for a plate, and the readings hold what the
  // shipped networks achieved when they were made (see data/models/MODEL_CARD.md).
  EXPECT_EQ(totals.truePositives, totals.boxLabels);
  EXPECT_EQ(totals.falsePositives, 0);
  EXPECT_GE(totals.exactReads, 13) << qoks::models::formatTotals(totals);
  EXPECT_GE(totals.matchedSymbols * 100, totals.expectedSymbols * 95)
      << qoks::models::formatTotals(totals);
}

TEST_F(ShippedModels, PlateInABoxLooseAroundItIsReadFromItsSymbols) {
  // Two sample plates given a box three times their height and 1.3 times their width, centred on
  // them (as a detector trained on loose crops gives): read from that box, their symbols stand a
  // third of the plate image high and two of them are misread; read again from the box around
  // the symbols found, the plates read as labelled.
  const struct {
    const char* file;
    const char* text;
    cv::Rect loose;
  } cases[] = {
      {"data/samples/scene03.jpg", "92JU612", {820, 437, 149, 63}},
      {"data/samples/scene05.jpg", "55AI944", {522, 436, 240, 108}},
  };
  ZorvikObject engine(zorvik::loadDataConfig("data/zorvikdataconfigsmall.json"));
  ASSERT_EQ(engine.getInitError(), 0);
  engine.applySettings(readingSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const cv::Mat image = cv::imread(c.file, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    const std::vector<std::vector<zorvik::PlateDetection>> boxes = {
        {{1.0f, c.loose.x, c.loose.y, c.loose.width, c.loose.height, 0}}};
    std::vector<std::vector<PlateResult>> plates;
    ASSERT_EQ(engine.stages->readPlates(engine, {image}, boxes, plates), 0);
    ASSERT_EQ(plates.size(), 1u);
    ASSERT_EQ(plates[0].size(), 1u);
    ASSERT_FALSE(plates[0][0].strings.empty());
    EXPECT_EQ(plates[0][0].strings[0], c.text);
    // The plate keeps the box it was given.
    EXPECT_EQ(cv::Rect(plates[0][0].x, plates[0][0].y, plates[0][0].width, plates[0][0].height),
              c.loose);
  }
}

}  // namespace
