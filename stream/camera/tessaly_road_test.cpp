// The whole road: a clip of vehicles with rendered plates, the real inference server with the
// real engine, the camera program deciding by each method, and a recording control server.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/testing/test_support.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::CameraRun;
using testing::DataInputReceiver;
using testing::partOf;

const std::vector<std::string> kPartNames = {"image",       "cameraid",   "number",     "xywh",
                                             "template",    "zone",       "confidence", "score",
                                             "classobject", "xywhobject", "direction"};
// The clip, drawn for the test: 1280x720, two vehicles driving top to bottom, one after the other.
const std::vector<testing::RoadVehicle> kVehicles = {{"A123EX[77]", "base_1"},
                                                     {"Y284XA[55]", "base_1"}};
const std::set<std::string> kPlates = {"A123EX77", "Y284XA55"};

class Road : public ::testing::TestWithParam<int> {};

TEST_P(Road, ResultsOfEachMethodReachTheControlServer) {
  const int method = GetParam();
  const fs::path scratch = qoks::testing::scratchDir();
  testing::RealInference inference(scratch / "inference");
  ASSERT_TRUE(inference.serving()) << inference.output();
  DataInputReceiver receiver;
  const fs::path clip = scratch / "road.avi";
  testing::writeRoadClip(clip, {1280, 720}, kVehicles);
  if (HasFatalFailure()) return;

  testing::CameraDocument document =
      testing::cameraDocument(clip.string(), inference.port(), receiver.port());
  document.common.ID = 5;
  document.recognition.method = method;
  document.recognition.delaySendSame = 600000;  // each text once
  document.recognition.linesY = 0.5f;
  document.recognition.lineDist = 0.1f;
  CameraRun run(scratch / "camera", document);
  run.start();
  // The end of the file ends the program.
  ASSERT_EQ(run.process().wait(180000), kExitGaveUp) << run.log();

  const std::string key = qoks::loadCipherKeys(run.folder() / "configs").resultKey;
  std::map<std::string, int> sent;  // plate text -> messages
  for (const testing::ReceivedMessage& message : receiver.messages()) {
    ASSERT_EQ(message.size(), kPartNames.size());
    for (size_t i = 0; i < message.size(); ++i) {
      EXPECT_EQ(message[i].name, kPartNames[i]);
      EXPECT_EQ(message[i].filename, kPartNames[i]);
    }
    EXPECT_EQ(partOf(message, "cameraid").content, "5");
    const std::string hex = partOf(message, "number").content;
    EXPECT_EQ(hex.size() % 32, 0u);
    const std::string text = testing::latinPlate(qoks::decryptFromHex(hex, key));
    ++sent[text];
    const cv::Mat image = testing::decodeImage(partOf(message, "image").content);
    ASSERT_FALSE(image.empty()) << text;
    EXPECT_EQ(image.cols, 1280);
    EXPECT_EQ(image.rows, 720);
    int x, y, w, h;
    ASSERT_EQ(std::sscanf(partOf(message, "xywh").content.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h),
              4);
    if (kPlates.contains(text)) {
      EXPECT_GT(w, 0) << text;
      EXPECT_TRUE(cv::Rect(0, 0, 1280, 720).contains({x + w / 2, y + h / 2})) << text;
    }
    EXPECT_EQ(partOf(message, "direction").content, method == 4 ? "0" : "-1") << text;
  }
  std::string summary;
  for (const auto& [text, count] : sent) summary += text + " x" + std::to_string(count) + "\n";
  for (const std::string& plate : kPlates) {
    ASSERT_TRUE(sent.contains(plate)) << "method " << method << " sent:\n" << summary << run.log();
    // The duplicate window, or in method 4 the crossing, lets each plate through once.
    EXPECT_EQ(sent[plate], 1) << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Road, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
}  // namespace tessaly
