/*
 * Runs the detector, classifier and plate detector holder on small fixture networks and checks
 * statuses, boxes, scores and log lines. The parameterized tests run once for each runtime: the
 * runtime is process-wide and read when a model is loaded, so it is set before a test body builds
 * its models and put back afterwards. Most tests follow the order a caller must keep: construct,
 * check the status, then setInputs, infer and readOutputs. The later tests cover where log lines
 * go, how a ranges file and the runtime together decide on 8-bit integers, and how the input shape
 * is read from ONNX bytes.
 */
#include "engine/networks/model_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "engine/tracker/kept_lines.h"

namespace zorvik {
namespace {

std::string fixture(const char* name) {
  return std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + name;
}

// Every behaviour of the model runner holds on both runtimes.
class ModelRunner : public ::testing::TestWithParam<NetworkRuntime> {
 protected:
  // The runtime has to be set here, before the test body, because a model picks its runtime while
  // it is constructed; setting it later would not move a model already loaded.
  void SetUp() override {
    previous_ = networkRuntime();
    setNetworkRuntime(GetParam());
  }
  // Runs even when an ASSERT ends the test body early, so the process-wide runtime never leaks
  // into the next test.
  void TearDown() override { setNetworkRuntime(previous_); }

 private:
  NetworkRuntime previous_ = NetworkRuntime::OneDnn;
};

INSTANTIATE_TEST_SUITE_P(Runtimes, ModelRunner,
                         ::testing::Values(NetworkRuntime::OneDnn, NetworkRuntime::OneDnnFloat,
                                           NetworkRuntime::OpenCv),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, hence the replaced spaces. The names must also differ
                           // from one another, so a new runtime needs its own name.
                           std::string name = networkRuntimeName(info.param);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_P(ModelRunner, DetectorReadsInputSizeFromModel) {
  DetectionModel square(fixture("plate_detector.onnx"), 1, 0);
  EXPECT_EQ(square.status, 0);
  EXPECT_EQ(square.inputWidth, 640);
  EXPECT_EQ(square.inputHeight, 640);
  // A network that is not square shows up swapped sides: 320 has to arrive as the width and 192 as
  // the height, although the ONNX shape lists the height first. With 6 classes an output row holds
  // 5 + 6 = 11 floats.
  DetectionModel wide(fixture("plate_detector_320x192.onnx"), 1, 0);
  EXPECT_EQ(wide.status, 0);
  EXPECT_EQ(wide.inputWidth, 320);
  EXPECT_EQ(wide.inputHeight, 192);
  EXPECT_EQ(wide.classCount, 6);
  EXPECT_FLOAT_EQ(wide.scoreThreshold, 0.1f);
}

// Follows one box from input pixels back to source pixels. The 1920 x 1080 frame is squeezed to
// 640 x 640, so x grows by 3 and y by 1.6875 on the way back: the plate's left edge is 304 - 64 =
// 240, giving 720, and its top is 336 - 16 = 320, giving 540. Its size of 128 x 32 becomes 384 x
// 54.
TEST_P(ModelRunner, DetectorFindsFixtureBoxes) {
  DetectionModel model(fixture("plate_detector.onnx"), 1, 0);
  ASSERT_EQ(model.status, 0);
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
  ASSERT_TRUE(model.setInputs({frame}).ok());
  ASSERT_TRUE(model.infer().ok());
  ASSERT_TRUE(model.readOutputs().ok());
  ASSERT_EQ(model.outputs[0].size(), 1u);  // only the car on a dark frame
  EXPECT_EQ(model.outputs[0][0].classid, 2);
  // Bright plate cell: input (288..320, 320..352) of 640 x 640.
  cv::rectangle(frame, cv::Rect(700, 520, 500, 100), cv::Scalar(255, 255, 255), cv::FILLED);
  // The rectangle drawn above covers about 233..400 by 308..367 in input pixels, so the whole
  // plate cell is bright with a margin for the bilinear blur at its edges. The full round is
  // repeated because the changed frame reaches the network only through setInputs.
  ASSERT_TRUE(model.setInputs({frame}).ok());
  ASSERT_TRUE(model.infer().ok());
  ASSERT_TRUE(model.readOutputs().ok());
  ASSERT_EQ(model.outputs[0].size(), 2u);
  const PlateDetection& car = model.outputs[0][0];
  const PlateDetection& plate = model.outputs[0][1];
  EXPECT_EQ(car.classid, 2);
  EXPECT_EQ(plate.classid, 0);
  // Plate: centre (304, 336), 128 x 32 in input pixels -> source.
  EXPECT_EQ(plate.x, 240 * 1920 / 640);
  EXPECT_EQ(plate.y, 320 * 1080 / 640);
  EXPECT_EQ(plate.width, 128 * 1920 / 640);
  EXPECT_EQ(plate.height, 32 * 1080 / 640);
  EXPECT_EQ(model.sourceSizes[0].width, 1920);
  EXPECT_EQ(model.sourceSizes[0].height, 1080);
}

// Constructors report failure through status alone, so callers must look at it before using a
// model. Batch sizes 33 and 32 stand on either side of the plate detector's limit, while the
// symbols detector already refuses 2. The holder turns its model's failed load into its own code,
// 15.
TEST_P(ModelRunner, LoadFailuresLeaveStatus) {
  const auto garbage = qoks::testing::scratchDir() / "garbage.onnx";
  qoks::testing::writeFileBytes(garbage, "this is not a network");
  struct Case {
    std::string path;
    uint64_t batch;
    int32_t status;
  } cases[] = {
      {fixture("plate_detector.onnx"), 33, 1},
      {fixture("plate_detector.onnx"), 32, 0},
      {fixture("missing.onnx"), 1, 2},
      {garbage.string(), 1, 2},
      {fixture("plate_detector_wrong_classes.onnx"), 1, 2},
  };
  for (const Case& c : cases) {
    DetectionModel model(c.path, c.batch, 0);
    EXPECT_EQ(model.status, c.status) << c.path << " batch " << c.batch;
  }
  EXPECT_EQ(SymbolsDetectionModel(fixture("symbol_detector.onnx"), 2, 0).status, 1);
  EXPECT_EQ(ClassificationModel(garbage.string(), 0).status, 2);
  EXPECT_EQ(PlateDetector(fixture("missing.onnx"), 1, 0).status, 15);
  EXPECT_EQ(PlateDetector(fixture("plate_detector.onnx"), 1, 0).status, 0);
}

// The number of images must equal batchSize, here 1. Two images or none are refused before
// anything is stored, so the source sizes still describe the 200 x 100 image accepted first.
TEST_P(ModelRunner, SetInputsKeepsPreviousOnWrongCount) {
  DetectionModel model(fixture("plate_detector.onnx"), 1, 1);  // mode 1 has no effect here
  ASSERT_EQ(model.status, 0);
  cv::Mat a(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  ASSERT_TRUE(model.setInputs({a}).ok());
  EXPECT_FALSE(model.setInputs({a, a}).ok());
  EXPECT_FALSE(model.setInputs({}).ok());
  EXPECT_EQ(model.sourceSizes[0].width, 200);
  EXPECT_EQ(model.sourceSizes[0].height, 100);
}

TEST_P(ModelRunner, ClassifierGivesThirtySevenScores) {
  ClassificationModel model(fixture("symbol_classifier.onnx"), 0);
  ASSERT_EQ(model.status, 0);
  EXPECT_EQ(model.runtimeInUse(), GetParam());
  cv::Mat canvas(28, 28, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(model.setInputs({canvas}).ok());
  ASSERT_TRUE(model.infer().ok());
  ASSERT_TRUE(model.readOutputs().ok());
  ASSERT_EQ(model.outputs[0].size(), 37u);
  // The distance from the start of the scores is the class index; on a tie max_element gives the
  // first.
  const auto best =
      std::max_element(model.outputs[0].begin(), model.outputs[0].end()) - model.outputs[0].begin();
  EXPECT_EQ(best, 12);  // "A"
  EXPECT_FALSE(model.setInputs({cv::Mat(28, 28, CV_8UC3)}).ok());
}

// Eleven symbols at once (a batch of eight and one of three on oneDNN) score as they do one by
// one, on the shipped classifier (in 8 bits on oneDNN where calibrated).
TEST_P(ModelRunner, ClassifierScoresManyAsOneByOne) {
  ClassificationModel model(std::string(ZORVIK_SOURCE_DIR) + "/data/models/symbol_classifier.onnx",
                            0);
  ASSERT_EQ(model.status, 0);
  std::vector<cv::Mat> symbols;
  // Eleven is more than kBatch, so both a full batch and a remainder of three are run. Symbol 5 is
  // 40 rows high and has to be scaled to 28 x 28 first. The bar's position and brightness change
  // with i, so scores handed to the wrong symbol would not match below. The last bar ends at
  // column 14 + 6 = 20, still inside the image.
  for (int i = 0; i < 11; ++i) {
    cv::Mat symbol(28 + (i == 5 ? 12 : 0), 28, CV_8UC1, cv::Scalar(20 * (i % 3)));
    cv::rectangle(symbol, cv::Rect(4 + i, 3, 4 + i % 4, 20), cv::Scalar(250 - 10 * i), cv::FILLED);
    symbols.push_back(symbol);
  }
  std::vector<std::vector<float>> scores;
  ASSERT_TRUE(model.classify(symbols, scores).ok());
  ASSERT_EQ(scores.size(), symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(model.setInputs({symbols[i]}).ok());
    ASSERT_TRUE(model.infer().ok());
    ASSERT_TRUE(model.readOutputs().ok());
    ASSERT_EQ(scores[i].size(), model.outputs[0].size());
    // Compared within 1e-5 rather than exactly, since float sums may round differently when
    // several images are computed together.
    for (std::size_t k = 0; k < scores[i].size(); ++k)
      EXPECT_NEAR(scores[i][k], model.outputs[0][k], 1e-5);
  }
  // An empty list is a success and must also clear the scores left by the previous call.
  EXPECT_TRUE(model.classify({}, scores).ok());
  EXPECT_TRUE(scores.empty());

  // The fixture classifier reshapes to a batch of one: it reads them one at a time, silently.
  ClassificationModel single(fixture("symbol_classifier.onnx"), 0);
  ASSERT_EQ(single.status, 0);
  // Made after the model is loaded, so that only what classify itself writes is captured: falling
  // back to one image at a time is normal and must not be reported.
  qoks::testing::CerrCapture capture;
  ASSERT_TRUE(single.classify(symbols, scores).ok());
  EXPECT_EQ(scores.size(), symbols.size());
  EXPECT_EQ(capture.text(), "");
  // One unsuitable image fails the whole call, even though the first is valid; the scores are then
  // incomplete and are not looked at.
  EXPECT_FALSE(model.classify({symbols[0], cv::Mat(28, 28, CV_8UC3)}, scores).ok());
}

// After a failed step the holder stays failed: two frames for a batch of one set status 2, and the
// next call returns nothing although its single frame would have been accepted before. An empty
// result therefore has to be read together with status.
TEST_P(ModelRunner, PlateDetectorStatusIsFinal) {
  PlateDetector holder(fixture("plate_detector.onnx"), 1, 0);
  ASSERT_EQ(holder.status, 0);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  auto result = holder.detectPlates({frame});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(holder.detectPlates({frame, frame}).empty());
  EXPECT_EQ(holder.status, 2);
  EXPECT_TRUE(holder.detectPlates({frame}).empty());
  EXPECT_EQ(holder.status, 2);
}

TEST_P(ModelRunner, FreeHeightSymbolsDetectorRunsOnBands) {
  SymbolsDetectionModel model(fixture("symbol_detector_free_height.onnx"), 1, 0);
  ASSERT_EQ(model.status, 0);
  EXPECT_TRUE(model.freeHeight);
  EXPECT_EQ(model.runtimeInUse(), GetParam());
  EXPECT_EQ(model.inputWidth, 320);
  EXPECT_EQ(model.inputHeight, 320);  // square unless told otherwise
  EXPECT_EQ(model.heightInUse(), 320);
  // Heights the network cannot take: not whole cells of stride 32, none, above the canvas.
  for (int32_t refused : {48, 0, -32, 352}) {
    EXPECT_FALSE(model.useInputHeight(refused).ok()) << refused;
    EXPECT_EQ(model.heightInUse(), 320) << refused;
  }
  // 96 comes twice, with other heights between, so the second time the network kept from its first
  // use must still give the right box.
  for (int32_t height : {32, 96, 224, 320, 96}) {
    ASSERT_TRUE(model.useInputHeight(height).ok()) << height;
    EXPECT_EQ(model.heightInUse(), height);
    EXPECT_EQ(model.runtimeInUse(), GetParam()) << height;
    // A bright stride-16 cell (4, 1) of the band: one symbol there, in band pixels.
    cv::Mat band(height, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    // The band has exactly the input size, so nothing is scaled and the box is the same at every
    // height: x 66..78 and y 16..32, within the bright cell at 4 x 16 = 64, 1 x 16 = 16.
    band(cv::Rect(64, 16, 16, 16)).setTo(cv::Scalar(255, 255, 255));
    ASSERT_TRUE(model.setInputs({band}).ok());
    ASSERT_TRUE(model.infer().ok());
    ASSERT_TRUE(model.readOutputs().ok()) << height;
    ASSERT_EQ(model.outputs[0].size(), 1u) << height;
    const PlateDetection& d = model.outputs[0][0];
    EXPECT_EQ(d.x, 66) << height;
    EXPECT_EQ(d.y, 16) << height;
    EXPECT_EQ(d.width, 12) << height;
    EXPECT_EQ(d.height, 16) << height;
  }
  // A fixed-height network takes its own height only.
  SymbolsDetectionModel fixed(fixture("symbol_detector.onnx"), 1, 0);
  ASSERT_EQ(fixed.status, 0);
  EXPECT_FALSE(fixed.freeHeight);
  EXPECT_FALSE(fixed.useInputHeight(96).ok());
  EXPECT_TRUE(fixed.useInputHeight(320).ok());
  // The plate detector never takes a free height.
  EXPECT_NE(DetectionModel(fixture("symbol_detector_free_height.onnx"), 1, 0).status, 0);
}

// Calibration records each model's ranges and histograms while its float network runs; with those
// ranges beside the model, oneDNN runs it in 8-bit integers, OneDnnFloat in float; a ranges file
// that cannot be read, or was calibrated for another model file, leaves it in float, loaded all
// the same.

// The runner's lines go to the sink the engine was made with, and its failed steps say why.
TEST(ModelRunner, LinesGoToTheEnginesSinkAndStepsReportStatus) {
  // The options hold only the address of the log, so it is declared before the models that write
  // to it and outlives them.
  KeptLines log;
  const EngineOptions options{&log, nullptr};
  EXPECT_EQ(ClassificationModel(fixture("missing.onnx"), 0, options).status, 2);
  EXPECT_TRUE(log.holds("Failed to open model file: " + fixture("missing.onnx"))) << log.text();
  EXPECT_EQ(PlateDetector(fixture("missing.onnx"), 1, 0, options).status, 15);

  DetectionModel model(fixture("plate_detector.onnx"), 1, 0, options);
  ASSERT_EQ(model.status, 0);
  const qoks::Status wrongImage = model.setInputs({cv::Mat(8, 8, CV_8UC1)});
  EXPECT_EQ(wrongImage.code(), qoks::Status::Code::invalidArgument);
  // The refused image means infer has never run, so there is no output to read: that is reported
  // as corruption with 0 values.
  const qoks::Status noOutput = model.readOutputs();
  EXPECT_EQ(noOutput.code(), qoks::Status::Code::corruption);
  EXPECT_TRUE(log.holds("Model output holds 0 values")) << log.text();
  EXPECT_EQ(model.useInputHeight(96).code(), qoks::Status::Code::invalidArgument);
}

TEST(ModelRunnerInt8, RangesBesideTheModelChooseEightBits) {
  const std::string model = (qoks::testing::scratchDir() / "classifier.onnx").string();
  // The model is copied to the scratch directory because ranges files are looked for beside the
  // model; writing them next to the shipped one would change how other tests run it.
  qoks::testing::writeFileBytes(
      model, qoks::testing::readFileBytes(std::string(ZORVIK_SOURCE_DIR) +
                                          "/data/models/symbol_classifier.onnx"));
  EXPECT_EQ(int8RangesPath(model), (qoks::testing::scratchDir() / "classifier.int8.json").string());
  EXPECT_EQ(int8HistogramsPath(model),
            (qoks::testing::scratchDir() / "classifier.int8-histograms.json").string());
  cv::Mat symbol(28, 28, CV_8UC1, cv::Scalar(40));
  cv::rectangle(symbol, cv::Rect(10, 4, 8, 20), cv::Scalar(220), cv::FILLED);
  {
    const ScopedNetworkRuntime use(NetworkRuntime::OneDnnFloat);
    Calibration calibration;
    EngineOptions options;
    options.calibration = &calibration;
    ClassificationModel calibrated(model, 0, options);
    ASSERT_EQ(calibrated.status, 0);
    ASSERT_TRUE(calibrated.setInputs({symbol}).ok());
    ASSERT_TRUE(calibrated.infer().ok());
    // A model loaded without it records nothing.
    ClassificationModel other(model, 0);
    ASSERT_TRUE(other.setInputs({symbol}).ok());
    ASSERT_TRUE(other.infer().ok());
    // Ranges and histograms are keyed by the path the model was loaded from, and both cover the
    // same number of tensors.
    const auto recorded = calibration.ranges();
    ASSERT_EQ(recorded.count(model), 1u);
    EXPECT_FALSE(recorded.at(model).empty());
    const auto histograms = calibration.histograms();
    ASSERT_EQ(histograms.count(model), 1u);
    EXPECT_EQ(histograms.at(model).size(), recorded.at(model).size());
    ASSERT_TRUE(writeTensorRanges(int8RangesPath(model), recorded.at(model),
                                  modelDigest(qoks::testing::readFileBytes(model)))
                    .ok());
    // The same ranges under a different digest: only the digest can make the runner refuse this
    // file.
    ASSERT_TRUE(writeTensorRanges(int8RangesPath(model) + ".other", recorded.at(model),
                                  modelDigest("another model"))
                    .ok());
  }
  enum class Ranges { Calibrated, OfAnotherModel, Corrupt };
  struct Case {
    const char* what;
    NetworkRuntime runtime;
    Ranges ranges;
    bool int8;
  } cases[] = {
      {"oneDNN with ranges", NetworkRuntime::OneDnn, Ranges::Calibrated,
       DnnlNetwork::int8Supported()},
      {"oneDNN float", NetworkRuntime::OneDnnFloat, Ranges::Calibrated, false},
      {"oneDNN with the ranges of another model", NetworkRuntime::OneDnn, Ranges::OfAnotherModel,
       false},
      {"oneDNN with a corrupt ranges file", NetworkRuntime::OneDnn, Ranges::Corrupt, false},
      {"OpenCV", NetworkRuntime::OpenCv, Ranges::Calibrated, false},
  };
  // Both files are read up front because each round of the loop overwrites the ranges file beside
  // the model.
  const std::string calibrated = qoks::testing::readFileBytes(int8RangesPath(model));
  const std::string ofAnother = qoks::testing::readFileBytes(int8RangesPath(model) + ".other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The corrupt text is valid JSON, but its ranges are a number. The file and the runtime must
    // both be in place before the classifier is constructed, since that is when 8 bits or float is
    // decided.
    qoks::testing::writeFileBytes(int8RangesPath(model), c.ranges == Ranges::Calibrated ? calibrated
                                                         : c.ranges == Ranges::OfAnotherModel
                                                             ? ofAnother
                                                             : "{\"ranges\": 1}");
    const ScopedNetworkRuntime use(c.runtime);
    KeptLines log;
    ClassificationModel classifier(model, 0, {&log, nullptr});
    ASSERT_EQ(classifier.status, 0);
    // A ranges file that cannot be used is said in the engine's log.
    EXPECT_EQ(log.holds("runs in float"),
              c.ranges != Ranges::Calibrated && c.runtime == NetworkRuntime::OneDnn)
        << log.text();
    EXPECT_EQ(classifier.int8InUse(), c.int8);
    EXPECT_EQ(classifier.runtimeInUse(), c.runtime);
    ASSERT_TRUE(classifier.setInputs({symbol}).ok());
    ASSERT_TRUE(classifier.infer().ok());
    ASSERT_TRUE(classifier.readOutputs().ok());
    EXPECT_EQ(classifier.outputs[0].size(), 37u);
  }
}

TEST(OnnxShape, ReadsFixedShapeAndRejectsGarbage) {
  std::vector<int64_t> shape;
  EXPECT_FALSE(readOnnxInputShape("", shape));
  // ONNX files are protobuf, where the top bit of a byte says that the number goes on; with 0xff
  // throughout, the first field's tag never ends.
  EXPECT_FALSE(readOnnxInputShape(std::string("\xff\xff\xff", 3), shape));
  const std::string bytes = qoks::testing::readFileBytes(fixture("plate_detector_320x192.onnx"));
  ASSERT_TRUE(readOnnxInputShape(bytes, shape));
  EXPECT_EQ(shape, (std::vector<int64_t>{1, 3, 192, 320}));
  // A named (free) dimension: not fixed, and 0 in the shape.
  EXPECT_FALSE(readOnnxInputShape(
      qoks::testing::readFileBytes(fixture("symbol_detector_free_height.onnx")), shape));
  // The shape is filled in although the call returned false, so a free height can be told from
  // unreadable bytes by its 0 between known sizes.
  EXPECT_EQ(shape, (std::vector<int64_t>{1, 3, 0, 320}));
}

}  // namespace
}  // namespace zorvik
