/*
 * Compares plans of the oneDNN executor with OpenCV's dnn on the same model bytes and input, 8-bit
 * plans with float ones, and batched plans with single runs, and checks what planning, parsing and
 * the calibration files refuse. Data takes one path: model bytes go through graphOf into a shared
 * graph, create plans it, the input is copied into the network's own buffer, and run() fills the
 * output that worstDeviation measures. Ranges and histograms can be gathered only after a run of a
 * float plan, and the output has to be read or copied before the next run. Models come from the
 * source tree or are built in memory from one node and its constants.
 */
#include "engine/networks/dnnl_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <set>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/testing/test_support.h"
#include "engine/networks/model_runner.h"

namespace zorvik {
namespace {

// The root is a macro the build has to define, so the tests find models and images whatever
// directory they are started from.
std::string sourcePath(const std::string& relative) {
  return std::string(ZORVIK_SOURCE_DIR) + "/" + relative;
}

// A parse failure is recorded with EXPECT, because gtest's ASSERT needs a function returning void.
// The null pointer returned then is what callers stop on with ASSERT_TRUE(graph). The graph is
// shared and const so that several plans can be made from one parse.
std::shared_ptr<const OnnxGraph> graphOf(const std::string& bytes) {
  qoks::Result<OnnxGraph> graph = parseOnnxGraph(bytes);
  EXPECT_TRUE(graph.ok()) << graph.status().toString();
  return graph ? std::make_shared<const OnnxGraph>(std::move(graph).value()) : nullptr;
}

// An input the networks react to: a sample scene (colour or grey) at the input size, as the
// model runner gives it (0..255 floats, NCHW; colour as RGB).
cv::Mat sceneBlob(int channels, int height, int width) {
  cv::Mat scene = cv::imread(sourcePath("data/samples/scene03.jpg"),
                             channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
  // cv::Size takes the width first, while network shapes give the height first. The scene is
  // stretched to the size without keeping its proportions. The image is still 8-bit here, so the
  // resized values are whole numbers, which lets the tests turn the blob back into bytes without
  // loss.
  cv::resize(scene, scene, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return cv::dnn::blobFromImage(scene, 1.0, cv::Size(), cv::Scalar(), true, false, CV_32F);
}

// The largest difference of the two outputs, in units of (absolute + relative) tolerance: at
// most 1 when every value agrees.
double worstDeviation(const cv::Mat& reference, const float* output, double absolute,
                      double relative) {
  // Both sides are walked as flat arrays, so the reference must be continuous 32-bit floats and
  // the output must hold at least as many elements. Callers compare the element counts first where
  // the two come from different executors.
  const float* ref = reference.ptr<float>();
  double worst = 0.0;
  for (std::size_t i = 0; i < reference.total(); ++i) {
    // The absolute part keeps the allowance above zero for values near zero, the relative part
    // lets it grow with the value. With 1e-3 for both, a reference of 4 allows 0.005, so an output
    // of 4.01 is off by 0.01 and scores 2, a failure against the limit of 1.
    const double allowed = absolute + relative * std::abs(ref[i]);
    worst = std::max(worst, std::abs(static_cast<double>(output[i]) - ref[i]) / allowed);
  }
  return worst;
}

// The planar blob [1, C, H, W] with its channels interleaved (H x W, C channels).
cv::Mat interleavedOf(const cv::Mat& blob, const std::vector<int64_t>& shape) {
  std::vector<cv::Mat> planes;
  // Each plane is a header over the blob's own memory, not a copy. The const_cast is there because
  // cv::Mat takes a non-const pointer; cv::merge only reads the planes and writes to a new matrix,
  // so the blob stays unchanged. Only the first image of a batch is taken.
  for (int channel = 0; channel < shape[1]; ++channel)
    planes.emplace_back(static_cast<int>(shape[2]), static_cast<int>(shape[3]), CV_32F,
                        const_cast<float*>(blob.ptr<float>(0, channel)));
  cv::Mat interleaved;
  cv::merge(planes, interleaved);
  return interleaved;
}

// Writes the input in `layout`: the planar blob, its interleaved floats or its interleaved bytes.
void writeInput(DnnlNetwork& network, DnnlNetwork::InputLayout layout, const cv::Mat& planar,
                const cv::Mat& interleaved, const cv::Mat& bytes) {
  // The layout must be the one the network was planned with, since it decides which of the two
  // input buffers exists and in what order the elements are read.
  switch (layout) {
    case DnnlNetwork::InputLayout::Planar:
      std::copy_n(planar.ptr<float>(), planar.total(), network.input());
      break;
    case DnnlNetwork::InputLayout::Interleaved:
      // The count comes from the planar blob because total() of a matrix with several channels
      // counts pixels, not elements. For 3 x 64 x 320 the planar blob gives 61440, the interleaved
      // matrix only 20480, which would fill a third of the input.
      std::copy_n(interleaved.ptr<float>(), planar.total(), network.input());
      break;
    case DnnlNetwork::InputLayout::InterleavedBytes:
      // A plan that takes bytes has no float buffer, so a null input() confirms that the plan
      // really has the byte layout before the bytes are written.
      ASSERT_EQ(network.input(), nullptr);
      std::copy_n(bytes.ptr<uint8_t>(), planar.total(), network.inputBytes());
      break;
  }
}

// Every network the engine ships or tests with, at the input shapes it runs at, gives OpenCV's
// outputs on oneDNN within a float tolerance (the order of summation differs).
TEST(DnnlNetwork, MatchesOpenCvOnFixtureAndShippedNetworks) {
  // A shape may be given in part: an empty one takes every dimension from the graph, and a 0 takes
  // that dimension alone, so {1, 3, 64, 0} means a height of 64 at the graph's own width.
  struct Case {
    const char* model;
    std::vector<int64_t> shape;  // none or 0: the graph's own
  } cases[] = {
      {"engine/testdata/plate_detector.onnx", {1, 3, 640, 640}},
      {"engine/testdata/plate_detector_320x192.onnx", {1, 3, 192, 320}},
      {"engine/testdata/symbol_detector.onnx", {1, 3, 320, 320}},
      {"engine/testdata/symbol_detector_free_height.onnx", {1, 3, 96, 320}},
      {"engine/testdata/symbol_classifier.onnx", {1, 1, 28, 28}},
      {"data/models/plate_detector_small.onnx", {1, 3, 320, 576}},
      {"data/models/plate_detector_nano.onnx", {}},
      {"data/models/plate_detector_micro.onnx", {}},
      {"data/models/plate_detector_full.onnx", {}},
      // The symbols detector on bands of several heights, and on the whole square canvas.
      {"data/models/symbol_detector.onnx", {1, 3, 64, 0}},
      {"data/models/symbol_detector.onnx", {1, 3, 128, 0}},
      {"data/models/symbol_detector.onnx", {1, 3, 224, 0}},
      {"data/models/symbol_classifier.onnx", {1, 1, 28, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::string bytes = qoks::testing::readFileBytes(sourcePath(c.model));
    std::shared_ptr<const OnnxGraph> graph = graphOf(bytes);
    ASSERT_TRUE(graph);
    std::vector<int64_t> shape = c.shape.empty() ? graph->inputShape : c.shape;
    // Four dimensions are needed before the code below indexes channels, height and width, and
    // before a 0 is replaced by the graph's dimension at the same index.
    ASSERT_EQ(shape.size(), 4u);
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 0) shape[i] = graph->inputShape[i];
    const cv::Mat blob = sceneBlob(static_cast<int>(shape[1]), static_cast<int>(shape[2]),
                                   static_cast<int>(shape[3]));
    cv::dnn::Net reference = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    reference.setInput(blob);
    // The clone detaches the reference from the memory of OpenCV's network, so it stays valid for
    // the three layouts compared with it below.
    const cv::Mat expected = reference.forward().clone();

    // The same input with its channels interleaved, as floats and as the image's bytes.
    const cv::Mat interleaved = interleavedOf(blob, shape);
    cv::Mat pixels;
    // The conversion rounds and saturates, but the blob holds whole numbers in 0..255, so the
    // bytes carry exactly the same input as the floats and one reference serves all three layouts.
    interleaved.convertTo(pixels, CV_8U);

    // The layout is fixed when a network is planned, so each one needs a plan of its own. The
    // expected output is the same for each, as only the order of the input's elements differs.
    for (auto layout : {DnnlNetwork::InputLayout::Planar, DnnlNetwork::InputLayout::Interleaved,
                        DnnlNetwork::InputLayout::InterleavedBytes}) {
      SCOPED_TRACE(static_cast<int>(layout));
      auto network = DnnlNetwork::create(graph, shape, layout);
      ASSERT_TRUE(network.ok()) << network.status().toString();
      writeInput(**network, layout, blob, interleaved, pixels);
      ASSERT_TRUE((*network)->run().ok());
      ASSERT_EQ((*network)->outputSize(), expected.total());
      EXPECT_LE(worstDeviation(expected, (*network)->output(), 1e-3, 1e-3), 1.0);
      // A second run on the same input gives the same values (no state left from the first).
      const std::vector<float> first((*network)->output(),
                                     (*network)->output() + (*network)->outputSize());
      ASSERT_TRUE((*network)->run().ok());
      // The comparison is exact, without a tolerance, because the same plan repeats the same
      // arithmetic. The input is not written again between the runs, so this also requires run()
      // to leave the input buffer as it was.
      EXPECT_TRUE(std::equal(first.begin(), first.end(), (*network)->output()));
    }
  }
}

// The shipped networks in 8-bit integers, calibrated on the input they then run on, stay near
// their float outputs: within a fifth of the float output's largest magnitude, the nano plate
// detector within 0.3 of it. The convolutions their shipped ranges leave in float stay float
// here too. The networks measured here come to 0.09-0.12 of it, nano to 0.25 (8 to 24 channels
// in its first layers: each 8-bit step is a larger share of a channel's signal), as an 8-bit step
// of a calibrated range is 1/127 of the range and a network stacks some fifteen such steps; a
// fault of the integer arithmetic (a bias or a scale taken in the wrong units) comes to half of it
// or more. Whether reads stay the same is measured on the labelled sets
// (data/models/MODEL_CARD.md), not here.
TEST(DnnlNetwork, Int8StaysNearFloat) {
  // The bound applies to the whole output of a network, not to single values; a case that gives
  // none gets 0.2.
  struct Case {
    const char* model;
    std::vector<int64_t> shape;
    double bound = 0.2;  // share of the float output's largest magnitude
  } cases[] = {
      {"data/models/plate_detector_small.onnx", {1, 3, 320, 576}},
      {"data/models/plate_detector_nano.onnx", {}, 0.3},
      {"data/models/plate_detector_micro.onnx", {}},
      {"data/models/symbol_detector.onnx", {1, 3, 128, 0}},
      {"data/models/symbol_classifier.onnx", {1, 1, 28, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::shared_ptr<const OnnxGraph> graph =
        graphOf(qoks::testing::readFileBytes(sourcePath(c.model)));
    ASSERT_TRUE(graph);
    std::vector<int64_t> shape = c.shape.empty() ? graph->inputShape : c.shape;
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 0) shape[i] = graph->inputShape[i];
    const cv::Mat blob = sceneBlob(static_cast<int>(shape[1]), static_cast<int>(shape[2]),
                                   static_cast<int>(shape[3]));
    // This one float run serves twice: its output is the reference for the 8-bit plan, and the
    // values its convolutions read become the calibration ranges. The ranges therefore have to be
    // taken after run().
    auto floatNet = DnnlNetwork::create(graph, shape);
    ASSERT_TRUE(floatNet.ok()) << floatNet.status().toString();
    std::copy_n(blob.ptr<float>(), blob.total(), (*floatNet)->input());
    ASSERT_TRUE((*floatNet)->run().ok());
    EXPECT_FALSE((*floatNet)->int8());
    TensorRanges ranges;
    (*floatNet)->widenRanges(ranges);
    // With no ranges the second plan would stay float and the comparison would prove nothing.
    ASSERT_FALSE(ranges.empty());
    // Only the names in the shipped file are used, to drop the convolutions it leaves in float;
    // the range values stay those just measured on this input. A model without a readable file
    // keeps every measured range. At least one range has to survive, or there would be no 8-bit
    // convolution to measure.
    if (const auto shipped = readTensorRanges(int8RangesPath(sourcePath(c.model))); shipped.ok()) {
      std::erase_if(ranges, [&](const auto& range) { return shipped->count(range.first) == 0; });
      ASSERT_FALSE(ranges.empty());
    }

    // In 8 bits the network takes the image's bytes, as the model runner gives them.
    const cv::Mat interleaved = interleavedOf(blob, shape);
    cv::Mat bytes;
    interleaved.convertTo(bytes, CV_8U);
    auto int8Net =
        DnnlNetwork::create(graph, shape, DnnlNetwork::InputLayout::InterleavedBytes, &ranges);
    // Only notSupported skips, as that is the answer on a processor without the 8-bit
    // instructions. Any other failure goes on to the assertion below and fails the test.
    if (!int8Net.ok() && int8Net.status().code() == qoks::Status::Code::notSupported)
      GTEST_SKIP() << int8Net.status().toString();
    ASSERT_TRUE(int8Net.ok()) << int8Net.status().toString();
    // Guards against a plan that silently stayed float, which would pass the comparison below
    // without testing any integer arithmetic.
    EXPECT_TRUE((*int8Net)->int8());
    writeInput(**int8Net, DnnlNetwork::InputLayout::InterleavedBytes, blob, interleaved, bytes);
    ASSERT_TRUE((*int8Net)->run().ok());
    // Calibration reads float plans only.
    TensorRanges untouched;
    (*int8Net)->widenRanges(untouched);
    EXPECT_TRUE(untouched.empty());
    // This is a header over the float network's output buffer, not a copy, so that network must
    // stay alive and must not run again before the comparison.
    const cv::Mat expected(1, static_cast<int>((*floatNet)->outputSize()), CV_32F,
                           const_cast<float*>((*floatNet)->output()));
    double largest = 0.0;
    cv::minMaxLoc(cv::abs(expected), nullptr, &largest);
    // The tolerance is purely absolute here, scaled by the largest output. With a largest
    // magnitude of 10 and a bound of 0.2, each value may be off by 2 whatever its own size, so
    // small values next to large ones are not held to a relative error that 8-bit steps cannot
    // meet.
    EXPECT_LE(worstDeviation(expected, (*int8Net)->output(), c.bound * largest, 0.0), 1.0);
  }
}

// Three inputs planned side by side give what three runs of one give, in float and in 8 bits.
TEST(DnnlNetwork, InputsSideBySideMatchOneAtATime) {
  std::shared_ptr<const OnnxGraph> graph =
      graphOf(qoks::testing::readFileBytes(sourcePath("data/models/symbol_classifier.onnx")));
  ASSERT_TRUE(graph);
  const cv::Mat scene = sceneBlob(1, 28, 28);
  // The scene, its negative and its half-bright copy differ from one another, so results swapped
  // or mixed between the places of the batch would show in the comparison.
  const std::vector<cv::Mat> inputs = {scene, 255.0 - scene, scene * 0.5};
  auto single = DnnlNetwork::create(graph, {1, 1, 28, 28});
  ASSERT_TRUE(single.ok()) << single.status().toString();
  std::vector<float> expected;
  TensorRanges ranges;
  // The output buffer is reused by each run, so the scores are appended before the next one. The
  // ranges are widened after each run as well, so that in the end they cover the values of all
  // three inputs.
  for (const cv::Mat& input : inputs) {
    std::copy_n(input.ptr<float>(), input.total(), (*single)->input());
    ASSERT_TRUE((*single)->run().ok());
    expected.insert(expected.end(), (*single)->output(),
                    (*single)->output() + (*single)->outputSize());
    (*single)->widenRanges(ranges);
  }
  // The same graph, made for a batch of one, is planned again for three inputs; only the first
  // dimension differs from the single plan.
  auto three = DnnlNetwork::create(graph, {3, 1, 28, 28});
  ASSERT_TRUE(three.ok()) << three.status().toString();
  ASSERT_EQ((*three)->outputSize(), expected.size());
  EXPECT_EQ((*three)->outputShape()[0], 3);
  // The buffer is dense with the batch as its outermost dimension, so input i starts i * 784
  // elements in: the third one at element 1568.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    std::copy_n(inputs[i].ptr<float>(), inputs[i].total(), (*three)->input() + i * 28 * 28);
  ASSERT_TRUE((*three)->run().ok());
  const cv::Mat reference(1, static_cast<int>(expected.size()), CV_32F, expected.data());
  // The tolerance is tighter than the one used against OpenCV on whole networks, since both sides
  // here are plans of the same executor.
  EXPECT_LE(worstDeviation(reference, (*three)->output(), 1e-6, 1e-4), 1.0);

  // In 8 bits the integer sums are exact whatever the batch: the scores agree as closely.
  const auto bytesOf = [](const cv::Mat& input) {
    cv::Mat bytes;
    input.convertTo(bytes, CV_8U);
    return bytes;
  };
  // Both 8-bit plans get the same ranges, and so the same input scales. With different ranges
  // their integer inputs would differ and the close tolerance below could not hold.
  auto single8 = DnnlNetwork::create(graph, {1, 1, 28, 28},
                                     DnnlNetwork::InputLayout::InterleavedBytes, &ranges);
  if (!single8.ok() && single8.status().code() == qoks::Status::Code::notSupported)
    GTEST_SKIP() << single8.status().toString();
  ASSERT_TRUE(single8.ok()) << single8.status().toString();
  auto three8 = DnnlNetwork::create(graph, {3, 1, 28, 28},
                                    DnnlNetwork::InputLayout::InterleavedBytes, &ranges);
  ASSERT_TRUE(three8.ok()) << three8.status().toString();
  std::vector<float> expected8;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The half-bright input can hold fractions, which the conversion rounds. Both plans are fed
    // from this one byte matrix, so the rounding affects them alike and does not count as a
    // difference.
    const cv::Mat bytes = bytesOf(inputs[i]);
    std::copy_n(bytes.ptr<uint8_t>(), bytes.total(), (*single8)->inputBytes());
    std::copy_n(bytes.ptr<uint8_t>(), bytes.total(), (*three8)->inputBytes() + i * 28 * 28);
    ASSERT_TRUE((*single8)->run().ok());
    expected8.insert(expected8.end(), (*single8)->output(),
                     (*single8)->output() + (*single8)->outputSize());
  }
  ASSERT_TRUE((*three8)->run().ok());
  const cv::Mat reference8(1, static_cast<int>(expected8.size()), CV_32F, expected8.data());
  EXPECT_LE(worstDeviation(reference8, (*three8)->output(), 1e-6, 1e-4), 1.0);
}

// Without a range for any convolution's input the plan stays float.
TEST(DnnlNetwork, Int8WithoutRangesStaysFloat) {
  std::shared_ptr<const OnnxGraph> graph =
      graphOf(qoks::testing::readFileBytes(sourcePath("data/models/symbol_classifier.onnx")));
  ASSERT_TRUE(graph);
  // A non-null set of ranges is what asks for 8 bits, even when no name in it matches a tensor.
  // That is why this request can still be refused with notSupported and needs the skip below.
  const TensorRanges none{{"not a tensor of this graph", {0.0f, 1.0f}}};
  auto network =
      DnnlNetwork::create(graph, {1, 1, 28, 28}, DnnlNetwork::InputLayout::Planar, &none);
  if (!network.ok() && network.status().code() == qoks::Status::Code::notSupported)
    GTEST_SKIP() << network.status().toString();
  ASSERT_TRUE(network.ok()) << network.status().toString();
  EXPECT_FALSE((*network)->int8());
}

// Writes ranges with and without a model digest and reads them back, then checks that a missing
// file and a malformed one are told apart by their status codes.
TEST(TensorRanges, FileKeepsRangesAndRefusesOthers) {
  const auto path = (qoks::testing::scratchDir() / "net.int8.json").string();
  // The bounds have exact binary representations, so the values read back can be compared with ==
  // rather than within a tolerance.
  const TensorRanges ranges{{"a", {0.0f, 255.0f}}, {"b", {-3.5f, 12.25f}}};
  ASSERT_TRUE(writeTensorRanges(path, ranges, "ab12").ok());
  std::string digest;
  qoks::Result<TensorRanges> read = readTensorRanges(path, &digest);
  ASSERT_TRUE(read.ok()) << read.status().toString();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("b").low, -3.5f);
  EXPECT_EQ(read->at("b").high, 12.25f);
  EXPECT_EQ(digest, "ab12");
  // The second write replaces the first at the same path and gives no digest. The string still
  // holds "ab12" from the earlier read, so finding it empty afterwards shows that reading clears
  // it instead of leaving the old value. It also shows that a file without a digest is valid.
  ASSERT_TRUE(writeTensorRanges(path, ranges).ok());
  ASSERT_TRUE(readTensorRanges(path, &digest).ok());
  EXPECT_EQ(digest, "");

  EXPECT_EQ(readTensorRanges(path + ".absent").status().code(), qoks::Status::Code::notFound);
  // Each text breaks one rule: the JSON itself, the presence of the ranges object, two numbers per
  // range, the low bound not above the high one, numbers rather than text, and a digest that is a
  // string. Each must give corruption, not a partly filled result.
  const struct {
    const char* what;
    const char* text;
  } bad[] = {
      {"not JSON", "{"},
      {"no ranges object", "{\"other\": {}}"},
      {"a range of one number", "{\"ranges\": {\"a\": [1]}}"},
      {"a range upside down", "{\"ranges\": {\"a\": [2, 1]}}"},
      {"a range of text", "{\"ranges\": {\"a\": [\"0\", 1]}}"},
      {"a model digest of a number", "{\"ranges\": {}, \"model_sha256\": 12}"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    qoks::testing::writeFileBytes(path, c.text);
    EXPECT_EQ(readTensorRanges(path).status().code(), qoks::Status::Code::corruption);
  }
}

TEST(TensorHistogram, BinsMagnitudesByPowersOfTwo) {
  // The bin where the octave from 1 to 2 begins: 1 - kHistogramLowestExponent whole octaves lie
  // below 1.0, each kHistogramBinsPerOctave bins wide.
  constexpr std::size_t kOne = (1 - kHistogramLowestExponent) * kHistogramBinsPerOctave;
  // Bins are evenly spaced within an octave, not by logarithm: 1.5 falls exactly halfway between 1
  // and 2, where a logarithmic scale would put it at about 0.58. 255 lies in the octave from 128
  // to 256, the eighth counted from 1.0, and lands in its last bin. Values too large for the
  // scale, infinity and NaN share the last bin, so a bin index stays in range for each of them.
  const struct {
    float value;
    std::size_t bin;
  } cases[] = {
      {0.0f, 0},
      {1e-12f, 0},  // below the lowest power of two
      {1.0f, kOne},
      {-1.0f, kOne},  // by magnitude
      {1.5f, kOne + kHistogramBinsPerOctave / 2},
      {1.99f, kOne + kHistogramBinsPerOctave - 1},
      {2.0f, kOne + kHistogramBinsPerOctave},
      {255.0f, kOne + 8 * kHistogramBinsPerOctave - 1},
      {1e30f, kHistogramBins - 1},
      {INFINITY, kHistogramBins - 1},
      {NAN, kHistogramBins - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(histogramBin(c.value), c.bin);
  }
}

// A float plan counts every element of each convolution's input once (a blocked layout's padding
// not among them), in the order of the convolutions; an 8-bit plan counts nothing.
TEST(TensorHistogram, CountsEachConvolutionInput) {
  std::shared_ptr<const OnnxGraph> graph =
      graphOf(qoks::testing::readFileBytes(sourcePath("data/models/symbol_classifier.onnx")));
  ASSERT_TRUE(graph);
  auto network = DnnlNetwork::create(graph, {1, 1, 28, 28});
  ASSERT_TRUE(network.ok()) << network.status().toString();
  // A constant input makes the first histogram predictable: each of the 784 values must land in
  // the bin of 1.0.
  std::fill_n((*network)->input(), 28 * 28, 1.0f);
  ASSERT_TRUE((*network)->run().ok());
  // Counting adds to what the histograms already hold. The two calls below read the same run, so
  // each count is doubled; a call that replaced the counts would leave 784 for the input instead
  // of 1568.
  TensorHistograms histograms;
  (*network)->countMagnitudes(histograms);
  (*network)->countMagnitudes(histograms);
  ASSERT_GE(histograms.size(), 2u);
  std::set<int> orders;
  for (const auto& [name, h] : histograms) {
    SCOPED_TRACE(name);
    orders.insert(h.order);
    // The start value sets the type the sum is kept in; a plain 0 would add the 64-bit counts up
    // in an int.
    const uint64_t total = std::accumulate(h.counts.begin(), h.counts.end(), uint64_t{0});
    EXPECT_GT(total, 0u);
    EXPECT_EQ(total % 2, 0u);  // two runs counted
    if (h.order == 0) {
      // The input: 784 ones, twice; the classifier's first convolution has one channel.
      EXPECT_EQ(h.counts[histogramBin(1.0f)], 2u * 28 * 28);
      EXPECT_EQ(total, 2u * 28 * 28);
    }
  }
  // No two convolutions may share a position, so there are as many distinct orders as histograms.
  EXPECT_EQ(orders.size(), histograms.size());

  TensorRanges ranges;
  (*network)->widenRanges(ranges);
  auto int8Net = DnnlNetwork::create(graph, {1, 1, 28, 28},
                                     DnnlNetwork::InputLayout::InterleavedBytes, &ranges);
  if (!int8Net.ok() && int8Net.status().code() == qoks::Status::Code::notSupported)
    GTEST_SKIP() << int8Net.status().toString();
  ASSERT_TRUE(int8Net.ok()) << int8Net.status().toString();
  ASSERT_TRUE((*int8Net)->run().ok());
  TensorHistograms none;
  (*int8Net)->countMagnitudes(none);
  EXPECT_TRUE(none.empty());
}

TEST(TensorHistogram, FileKeepsCountsAndRefusesOthers) {
  const auto path = (qoks::testing::scratchDir() / "net.int8-histograms.json").string();
  TensorHistograms histograms;
  histograms["a"].order = 1;
  histograms["a"].counts[3] = 7;
  // A count of 2 to the power 40 does not fit in 32 bits, so it shows that counts keep their full
  // width through the file. It sits in the last bin, so losing the end of the array would show
  // too.
  histograms["b"].counts[kHistogramBins - 1] = uint64_t{1} << 40;
  ASSERT_TRUE(writeTensorHistograms(path, histograms).ok());
  qoks::Result<TensorHistograms> read = readTensorHistograms(path);
  ASSERT_TRUE(read.ok()) << read.status().toString();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("a").order, 1);
  EXPECT_EQ(read->at("a").counts, histograms["a"].counts);
  EXPECT_EQ(read->at("b").counts, histograms["b"].counts);

  // Merging adds the counts and keeps the earliest order.
  TensorHistograms more;
  // The order is left at its default of 0, which is earlier than the 1 stored for "a". After
  // merging, "a" therefore has order 0 and 7 + 5 = 12 in bin 3, while "c", absent from the first
  // set, is taken over.
  more["a"].counts[3] = 5;
  more["c"].order = 2;
  mergeHistograms(*read, more);
  EXPECT_EQ(read->at("a").counts[3], 12u);
  EXPECT_EQ(read->at("a").order, 0);
  EXPECT_EQ(read->count("c"), 1u);

  EXPECT_EQ(readTensorHistograms(path + ".absent").status().code(), qoks::Status::Code::notFound);
  // A JSON array with the right number of zeros, the base of the cases below. For the negative
  // count, substr(2) cuts off the leading "[0" and "[-1" takes its place, so the length stays
  // right and only the sign is at fault.
  std::string zeros = "[";
  for (int i = 0; i < kHistogramBins; ++i) zeros += i ? ",0" : "0";
  zeros += "]";
  // Builds a whole file around one histogram entry. The bins per octave are a parameter so that a
  // case can claim another binning: counts made with other bins must be refused, as their indices
  // would mean other magnitudes.
  const auto doc = [](int perOctave, const std::string& entry) {
    return "{\"bins_per_octave\": " + std::to_string(perOctave) +
           ", \"lowest_exponent\": " + std::to_string(kHistogramLowestExponent) +
           ", \"histograms\": {\"a\": " + entry + "}}";
  };
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"not JSON", "{"},
      {"other bins", doc(kHistogramBinsPerOctave * 2, "{\"order\": 0, \"counts\": " + zeros + "}")},
      {"too few counts", doc(kHistogramBinsPerOctave, "{\"order\": 0, \"counts\": [1, 2]}")},
      {"a negative count",
       doc(kHistogramBinsPerOctave, "{\"order\": 0, \"counts\": [-1" + zeros.substr(2) + "}")},
      {"no order", doc(kHistogramBinsPerOctave, "{\"counts\": " + zeros + "}")},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    qoks::testing::writeFileBytes(path, c.text);
    EXPECT_EQ(readTensorHistograms(path).status().code(), qoks::Status::Code::corruption);
  }
  // The counterpart of the refused texts: built by the same helper but without a defect, it must
  // be read. This shows that the refusals come from the defect in each text and not from the
  // helper's format.
  qoks::testing::writeFileBytes(
      path, doc(kHistogramBinsPerOctave, "{\"order\": 0, \"counts\": " + zeros + "}"));
  EXPECT_TRUE(readTensorHistograms(path).ok());
}

// --- Small graphs written here: one operator or one attribute the executor refuses ---

onnx::ModelProto singleNodeModel(const std::string& op, std::vector<int64_t> inputShape,
                                 int64_t opset = 11) {
  // Builds the smallest graph the tests need: input "x", one node, output "y". Attributes and
  // constants are added to the node afterwards. The default operator set, 11, matters to the
  // cases: there Split takes its sizes as an attribute, while Slice and Resize take theirs as
  // inputs.
  onnx::ModelProto model;
  // From version 4 of the format on, a constant need not also be listed among the graph's inputs.
  // addConstant relies on this, and the graph keeps its single input.
  model.set_ir_version(7);
  model.add_opset_import()->set_version(opset);
  onnx::GraphProto* graph = model.mutable_graph();
  graph->set_name("test");
  onnx::ValueInfoProto* input = graph->add_input();
  input->set_name("x");
  input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  for (int64_t d : inputShape)
    input->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_value(d);
  // The output is declared with the input's type and shape even for operators that change the
  // shape, such as a pooling. The true output shape thus has to be worked out from the operator,
  // not read from this declaration.
  onnx::ValueInfoProto* output = graph->add_output();
  output->set_name("y");
  *output->mutable_type() = input->type();
  onnx::NodeProto* node = graph->add_node();
  node->set_op_type(op);
  node->add_input("x");
  node->add_output("y");
  return model;
}

// Single integers such as group, axis or transB are also written through this helper, as a list of
// one. The type has to be set along with the values, since it tells a reader which field of the
// attribute holds them.
void addIntsAttribute(onnx::NodeProto* node, const std::string& name, std::vector<int64_t> v) {
  onnx::AttributeProto* a = node->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (int64_t x : v) a->add_ints(x);
}

void addStringAttribute(onnx::NodeProto* node, const std::string& name, const std::string& v) {
  onnx::AttributeProto* a = node->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::STRING);
  a->set_s(v);
}

void addFloatAttribute(onnx::NodeProto* node, const std::string& name, float v) {
  onnx::AttributeProto* a = node->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::FLOAT);
  a->set_f(v);
}

// A constant input of the node: float values, or 64-bit integers (an index tensor).
void addConstant(onnx::ModelProto& model, const std::string& name, std::vector<int64_t> dims,
                 std::vector<float> values, std::vector<int64_t> integers = {}) {
  // Appends the constant to the graph and its name to the inputs of node 0. Inputs are told apart
  // by position, so calls must follow the operator's order: weights before bias, or starts, ends,
  // axes for a slice.
  onnx::TensorProto* t = model.mutable_graph()->add_initializer();
  t->set_name(name);
  for (int64_t d : dims) t->add_dims(d);
  // An empty integer list selects floats, so a tensor without elements, like the resize's roi with
  // dimensions {0}, is stored as a float tensor.
  if (integers.empty()) {
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (float v : values) t->add_float_data(v);
  } else {
    t->set_data_type(onnx::TensorProto::INT64);
    for (int64_t v : integers) t->add_int64_data(v);
  }
  model.mutable_graph()->mutable_node(0)->add_input(name);
}

// Values in [-1, 1) that vary from element to element, the same on every run.
std::vector<float> spreadValues(std::size_t count, float step = 0.37f) {
  // With the default step the values run -1, -0.63, -0.26 and so on up to 0.85 at index 5, then
  // wrap round: index 6 gives 2.22 - 2 - 1 = -0.78. Neighbours differ, so elements read in the
  // wrong order change the result.
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = std::fmod(static_cast<float>(i) * step, 2.0f) - 1.0f;
  return values;
}

// Each operator the executor runs, alone in a graph of one node, gives OpenCV's output; the
// table holds every operator of DnnlNetwork::operators() (and so fails when one is added
// without a case here).
TEST(DnnlNetwork, EveryOperatorAloneMatchesOpenCv) {
  struct Case {
    const char* what;
    const char* op;
    std::vector<int64_t> shape;
    // Left null when the bare node is already complete, as for a sigmoid; the loop below tests for
    // this before calling it.
    std::function<void(onnx::ModelProto&)> complete;  // attributes, constants, further inputs
  };
  const auto node = [](onnx::ModelProto& m) { return m.mutable_graph()->mutable_node(0); };
  const Case cases[] = {
      {"a padded convolution with bias",
       "Conv",
       {1, 3, 8, 8},
       [&](onnx::ModelProto& m) {
         addIntsAttribute(node(m), "kernel_shape", {3, 3});
         addIntsAttribute(node(m), "pads", {1, 1, 1, 1});
         // The strides differ so that mixing up the axes shows. The height becomes (8 + 2 - 3) / 2
         // + 1 = 4 and the width 8; swapped strides would give 8 x 4, the same number of elements
         // but other values.
         addIntsAttribute(node(m), "strides", {2, 1});
         addConstant(m, "w", {4, 3, 3, 3}, spreadValues(4 * 3 * 3 * 3));
         addConstant(m, "b", {4}, {0.5f, -0.25f, 0.0f, 1.0f});
       }},
      {"a grouped convolution",
       "Conv",
       {1, 4, 6, 6},
       [&](onnx::ModelProto& m) {
         addIntsAttribute(node(m), "kernel_shape", {3, 3});
         addIntsAttribute(node(m), "group", {2});
         // With two groups each filter sees only half of the four input channels, hence 2 as the
         // second dimension of the weights.
         addConstant(m, "w", {4, 2, 3, 3}, spreadValues(4 * 2 * 3 * 3, 0.21f));
       }},
      {"a fully connected layer",
       "Gemm",
       {1, 12},
       [&](onnx::ModelProto& m) {
         // The weights are stored as outputs by inputs, 5 x 12, and must be transposed to multiply
         // an input of 1 x 12.
         addIntsAttribute(node(m), "transB", {1});
         addConstant(m, "w", {5, 12}, spreadValues(5 * 12));
         addConstant(m, "c", {5}, spreadValues(5, 0.9f));
       }},
      {"a max pooling",
       "MaxPool",
       {1, 3, 8, 8},
       [&](onnx::ModelProto& m) {
         addIntsAttribute(node(m), "kernel_shape", {2, 2});
         addIntsAttribute(node(m), "strides", {2, 2});
       }},
      {"an average pooling without the padding",
       "AveragePool",
       {1, 3, 8, 8},
       [&](onnx::ModelProto& m) {
         addIntsAttribute(node(m), "kernel_shape", {3, 3});
         // Padding is left out of the average by default. At a corner the 3 x 3 window covers only
         // four real elements and divides by 4, not 9.
         addIntsAttribute(node(m), "pads", {1, 1, 1, 1});
       }},
      {"a global average pooling", "GlobalAveragePool", {1, 3, 5, 7}, nullptr},
      {"a nearest resize by two",
       "Resize",
       {1, 2, 3, 4},
       [&](onnx::ModelProto& m) {
         addStringAttribute(node(m), "mode", "nearest");
         // Together with the floor rounding below, this makes output index i read source index i /
         // 2 rounded down: 0, 0, 1, 1 and so on, a plain repetition of each element.
         addStringAttribute(node(m), "coordinate_transformation_mode", "asymmetric");
         addStringAttribute(node(m), "nearest_mode", "floor");
         // The region is not used in this mode but holds the second input's place; without it the
         // scales would be taken for the region.
         addConstant(m, "roi", {0}, {});
         addConstant(m, "scales", {4}, {1.0f, 1.0f, 2.0f, 2.0f});
       }},
      {"a leaky activation",
       "LeakyRelu",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) { addFloatAttribute(node(m), "alpha", 0.1f); }},
      {"a sigmoid", "Sigmoid", {1, 3, 4, 4}, nullptr},
      {"a softmax",
       "Softmax",
       {1, 10},
       [&](onnx::ModelProto& m) { addIntsAttribute(node(m), "axis", {1}); }},
      {"a sum of two tensors",
       "Add",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) { node(m)->add_input("x"); }},
      {"a sum with a constant per channel",
       "Add",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) {
         // Shapes are aligned from the last dimension, so {3, 1, 1} against {1, 3, 4, 4} applies
         // one value to each channel.
         addConstant(m, "c", {3, 1, 1}, {0.5f, -1.0f, 2.0f});
       }},
      {"a product by a scalar",
       "Mul",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) { addConstant(m, "k", {1}, {0.25f}); }},
      {"a product of two tensors",
       "Mul",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) { node(m)->add_input("x"); }},
      {"a concatenation along the channels",
       "Concat",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) {
         node(m)->add_input("x");
         addIntsAttribute(node(m), "axis", {1});
       }},
      {"a slice of channels",
       "Slice",
       {1, 4, 4, 4},
       [&](onnx::ModelProto& m) {
         addConstant(m, "starts", {1}, {}, {1});
         // The end is exclusive: channels 1 and 2 are kept, giving {1, 2, 4, 4}.
         addConstant(m, "ends", {1}, {}, {3});
         addConstant(m, "axes", {1}, {}, {1});
       }},
      {"a split of channels",
       "Split",
       {1, 4, 4, 4},
       [&](onnx::ModelProto& m) {
         // The second part is produced by the node but is not an output of the graph. The
         // comparison therefore covers "y", the first channel, and the plan has to cope with a
         // result nobody reads.
         node(m)->add_output("y2");
         addIntsAttribute(node(m), "axis", {1});
         addIntsAttribute(node(m), "split", {1, 3});
       }},
      {"a reshape",
       "Reshape",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) {
         addConstant(m, "shape", {3}, {}, {1, 3, 16});
       }},
      {"a flatten",
       "Flatten",
       {1, 3, 4, 4},
       [&](onnx::ModelProto& m) { addIntsAttribute(node(m), "axis", {1}); }},
      {"a transpose to interleaved channels",
       "Transpose",
       {1, 3, 4, 5},
       [&](onnx::ModelProto& m) {
         // Height and width differ, so {1, 3, 4, 5} has to become {1, 4, 5, 3} and a permutation
         // applied the wrong way round gives other values.
         addIntsAttribute(node(m), "perm", {0, 2, 3, 1});
       }},
      {"an identity", "Identity", {1, 3, 4, 4}, nullptr},
  };
  std::set<std::string> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tested.insert(c.op);
    onnx::ModelProto model = singleNodeModel(c.op, c.shape);
    if (c.complete) c.complete(model);
    const std::string bytes = model.SerializeAsString();
    std::vector<int> dims(c.shape.begin(), c.shape.end());
    cv::Mat input(static_cast<int>(dims.size()), dims.data(), CV_32F);
    const std::vector<float> values = spreadValues(input.total(), 0.113f);
    std::copy(values.begin(), values.end(), input.ptr<float>());

    cv::Mat expected;
    // OpenCV reports failure by throwing. Catching it here ends the test with OpenCV's own
    // message, so a case the reference cannot run is not mistaken for a fault of the executor.
    try {
      cv::dnn::Net reference = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
      reference.setInput(input);
      // The output is asked for by name because the split node has two.
      expected = reference.forward("y").clone();
    } catch (const cv::Exception& e) {
      FAIL() << "OpenCV: " << e.what();
    }

    std::shared_ptr<const OnnxGraph> graph = graphOf(bytes);
    ASSERT_TRUE(graph);
    auto network = DnnlNetwork::create(graph, c.shape);
    ASSERT_TRUE(network.ok()) << network.status().toString();
    std::copy(values.begin(), values.end(), (*network)->input());
    ASSERT_TRUE((*network)->run().ok());
    ASSERT_EQ((*network)->outputSize(), expected.total());
    EXPECT_LE(worstDeviation(expected, (*network)->output(), 1e-5, 1e-4), 1.0);
  }
  const std::vector<std::string> operators = DnnlNetwork::operators();
  // Comparing sets works in both directions: an operator listed without a case fails, and so does
  // a case whose operator is not listed.
  EXPECT_EQ(std::set<std::string>(operators.begin(), operators.end()), tested);
}

TEST(DnnlNetwork, RefusesWhatItCannotRunWhenPlanning) {
  // Each case pairs a model and an input shape with the status code planning must give. Accepted
  // shapes stand beside refused ones, so that a refusal is tied to the one thing that differs.
  struct Case {
    const char* what;
    onnx::ModelProto model;
    std::vector<int64_t> shape;
    qoks::Status::Code code;
  };
  std::vector<Case> cases;
  // Tanh, and operators no network of the engine has (a network with them runs on OpenCV).
  for (const char* op : {"Tanh", "Relu", "GlobalMaxPool", "Dropout"})
    cases.push_back(
        {op, singleNodeModel(op, {1, 3, 8, 8}), {1, 3, 8, 8}, qoks::Status::Code::notSupported});
  {
    onnx::ModelProto m = singleNodeModel("MaxPool", {1, 3, 8, 8});
    addIntsAttribute(m.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    addIntsAttribute(m.mutable_graph()->mutable_node(0), "ceil_mode", {1});
    cases.push_back(
        {"a pooling with ceil_mode", m, {1, 3, 8, 8}, qoks::Status::Code::notSupported});
  }
  {
    onnx::ModelProto m = singleNodeModel("MaxPool", {1, 3, 8, 8});
    addIntsAttribute(m.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    addStringAttribute(m.mutable_graph()->mutable_node(0), "auto_pad", "SAME_UPPER");
    cases.push_back({"a pooling with auto_pad", m, {1, 3, 8, 8}, qoks::Status::Code::notSupported});
  }
  {
    onnx::ModelProto m = singleNodeModel("MaxPool", {1, 3, 8, 8});
    addIntsAttribute(m.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    // The model itself is fine in this group; only the requested shape changes. A height of 16
    // contradicts the graph's fixed 8 and three dimensions do not match its four, so the caller's
    // argument is at fault, not the operator.
    cases.push_back({"an input other than the graph's fixed shape",
                     m,
                     {1, 3, 16, 8},
                     qoks::Status::Code::invalidArgument});
    cases.push_back(
        {"an input of another rank", m, {1, 3, 8}, qoks::Status::Code::invalidArgument});
    cases.push_back({"the same pooling at its own shape", m, {1, 3, 8, 8}, qoks::Status::Code::ok});
  }
  {
    // Without padding a window of 2 finds no place on an axis of length 1: (1 - 2) / 1 + 1 = 0
    // positions, so the output would be empty.
    onnx::ModelProto m = singleNodeModel("MaxPool", {1, 3, 1, 1});
    addIntsAttribute(m.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    cases.push_back(
        {"a kernel larger than the input", m, {1, 3, 1, 1}, qoks::Status::Code::invalidArgument});
  }
  {
    // A Conv whose weights are an input, not a constant.
    onnx::ModelProto m = singleNodeModel("Conv", {1, 3, 8, 8});
    // Nothing in the graph defines "w" as a constant. Parsing must still accept the model, as the
    // loop below asserts, so the refusal has to come from planning.
    m.mutable_graph()->mutable_node(0)->add_input("w");
    cases.push_back({"a convolution without constant weights",
                     m,
                     {1, 3, 8, 8},
                     qoks::Status::Code::notSupported});
  }
  {
    // A graph of one input planned for several side by side, unless an operator would mix them.
    onnx::ModelProto pool = singleNodeModel("MaxPool", {1, 3, 8, 8});
    addIntsAttribute(pool.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    cases.push_back({"a pooling of three inputs", pool, {3, 3, 8, 8}, qoks::Status::Code::ok});
    // This graph is fixed at a batch of two. Only a batch of one may be planned for another number
    // of inputs, so asking for three is an invalid shape.
    onnx::ModelProto pairs = singleNodeModel("MaxPool", {2, 3, 8, 8});
    addIntsAttribute(pairs.mutable_graph()->mutable_node(0), "kernel_shape", {2, 2});
    cases.push_back({"three inputs for a graph of two",
                     pairs,
                     {3, 3, 8, 8},
                     qoks::Status::Code::invalidArgument});
    // Each operator is planned for two inputs on a graph made for one, once on an axis inside each
    // input and once on the first axis, which would mix them. Flattening from axis 1 gives {2,
    // 16}, a row per input, while from axis 0 both inputs merge into one row of 32.
    const struct {
      const char* what;
      const char* op;
      const char* attribute;
      std::vector<int64_t> value;
      qoks::Status::Code code;
    } batched[] = {
        {"a softmax along the scores of each input",
         "Softmax",
         "axis",
         {1},
         qoks::Status::Code::ok},
        {"a softmax across the inputs", "Softmax", "axis", {0}, qoks::Status::Code::notSupported},
        {"a flatten of each input", "Flatten", "axis", {1}, qoks::Status::Code::ok},
        {"a flatten across the inputs", "Flatten", "axis", {0}, qoks::Status::Code::notSupported},
        {"a transpose keeping the inputs apart",
         "Transpose",
         "perm",
         {0, 2, 1, 3},
         qoks::Status::Code::ok},
        {"a transpose of the inputs' axis",
         "Transpose",
         "perm",
         {1, 0, 2, 3},
         qoks::Status::Code::notSupported},
        {"a split of each input", "Split", "axis", {1}, qoks::Status::Code::ok},
        {"a split across the inputs", "Split", "axis", {0}, qoks::Status::Code::notSupported},
    };
    for (const auto& b : batched) {
      onnx::ModelProto m = singleNodeModel(b.op, {1, 4, 2, 2});
      addIntsAttribute(m.mutable_graph()->mutable_node(0), b.attribute, b.value);
      cases.push_back({b.what, m, {2, 4, 2, 2}, b.code});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qoks::Result<OnnxGraph> graph = parseOnnxGraph(c.model.SerializeAsString());
    // Parsing has to succeed for the refused cases too: an operator the executor does not run is
    // still a valid graph, which the OpenCV path needs to be able to load.
    ASSERT_TRUE(graph.ok()) << graph.status().toString();
    auto network =
        DnnlNetwork::create(std::make_shared<const OnnxGraph>(std::move(graph).value()), c.shape);
    // Success is mapped to the ok code so that accepted and refused cases share one comparison.
    EXPECT_EQ(network.ok() ? qoks::Status::Code::ok : network.status().code(), c.code)
        << (network.ok() ? "" : network.status().toString());
  }
}

TEST(OnnxGraph, ParseRefusesWhatIsNotAModel) {
  // Protobuf accepts zero bytes as a message with no field set, so this refusal needs a check
  // beyond the protobuf parse.
  EXPECT_EQ(parseOnnxGraph("").status().code(), qoks::Status::Code::corruption);
  EXPECT_EQ(parseOnnxGraph(std::string("\xff\xff\xff", 3)).status().code(),
            qoks::Status::Code::corruption);
  onnx::ModelProto twoInputs = singleNodeModel("Add", {1, 4});
  *twoInputs.mutable_graph()->add_input() = twoInputs.graph().input(0);
  // The copied input needs a name of its own. No node reads "z"; the second graph input alone is
  // the reason for the refusal, and as the model is well formed the code is notSupported rather
  // than corruption.
  twoInputs.mutable_graph()->mutable_input(1)->set_name("z");
  EXPECT_EQ(parseOnnxGraph(twoInputs.SerializeAsString()).status().code(),
            qoks::Status::Code::notSupported);
  // A constant whose stored bytes do not fill its dimensions.
  onnx::ModelProto shortTensor = singleNodeModel("Add", {1, 4});
  onnx::TensorProto* t = shortTensor.mutable_graph()->add_initializer();
  t->set_name("c");
  t->set_data_type(onnx::TensorProto::FLOAT);
  t->add_dims(4);
  // Four floats take 16 bytes and only 8 are stored. No node reads this constant, so its size has
  // to be checked while parsing, not when it is first used.
  t->set_raw_data(std::string(8, '\0'));
  EXPECT_EQ(parseOnnxGraph(shortTensor.SerializeAsString()).status().code(),
            qoks::Status::Code::corruption);
}

// A network oneDNN cannot run loads on OpenCV instead: the engine keeps working.
TEST(DnnlNetwork, ModelRunnerFallsBackToOpenCv) {
  // Tanh is an operator that planning refuses, as tested above, and it keeps the shape of its
  // input, so the model's output has 784 values.
  onnx::ModelProto m = singleNodeModel("Tanh", {1, 1, 28, 28});
  const auto path = qoks::testing::scratchDir() / "tanh_classifier.onnx";
  qoks::testing::writeFileBytes(path, m.SerializeAsString());
  // 784 outputs: enough values for the classifier's 37 scores.
  ClassificationModel model(path.string(), 0);
  EXPECT_EQ(model.status, 0);
  EXPECT_EQ(model.runtimeInUse(), NetworkRuntime::OpenCv);
  // The counterpart: a network the executor does run must report oneDNN. Without it, a runner that
  // always chose OpenCV would pass the check above.
  ClassificationModel shipped(sourcePath("data/models/symbol_classifier.onnx"), 0);
  EXPECT_EQ(shipped.status, 0);
  EXPECT_EQ(shipped.runtimeInUse(), NetworkRuntime::OneDnn);
}

}  // namespace
}  // namespace zorvik
