// Frame processing in-process: scripted recognitions go through the recognition region, the
// filter, the votes or the tracker, and the results handed over are collected.
#include "stream/camera/frame_processor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "stream/camera/testing/scripted_inference.h"

namespace tessaly {
namespace {

// Answers each frame with the next scripted plates and objects (none once the script ends)
// and keeps the size of every picture it was given.
class ScriptedRecognizer : public PlateRecognizer {
 public:
  std::vector<PlateLists> plates;
  std::vector<ObjectLists> objects;
  std::vector<cv::Size> pictures;

  RecognitionOutcome recognize(const cv::Mat& frame, PlateLists& outPlates,
                               ObjectLists& outObjects) override {
    const size_t k = pictures.size();
    pictures.push_back(frame.size());
    if (k < plates.size()) outPlates = plates[k];
    if (k < objects.size()) outObjects = objects[k];
    return outPlates.empty() ? RecognitionOutcome::noPlates : RecognitionOutcome::plates;
  }
};

// Keeps every result handed over, with the frame it came in.
class CollectingSink : public ResultSink {
 public:
  struct Taken {
    int32_t frame;
    ResultPtr result;
  };
  std::vector<Taken> taken;
  int32_t frame = 0;  // set by the test before each frame

  void push(ResultPtr result) override { taken.push_back({frame, std::move(result)}); }
  void start() override {}
  void stop() override {}
  void finish(std::chrono::milliseconds) override {}

  std::set<std::string> numbers() const {
    std::set<std::string> texts;
    for (const Taken& t : taken) texts.insert(t.result->number);
    return texts;
  }
};

PlateResult plateAt(const std::string& text, int32_t x, int32_t y) {
  return testing::samplePlate(x, y, text);
}

StreamSettings settingsFor(int32_t method) {
  StreamSettings s;
  s.method = method;
  s.useMemory = method <= kMethodVoteThree;
  const int32_t frames[] = {1, 2, 4};
  const int32_t repeats[] = {1, 2, 3};
  if (s.useMemory) {
    s.memoryFrames = frames[method];
    s.memoryRepeats = repeats[method];
  }
  s.minConf = 0.5f;
  s.deleteBorderNumbers = false;
  s.trajTypeSpeed = 1;  // speeds in frames: the tracker's predictions need no clock
  s.ID = 7;
  return s;
}

// Processes one frame per scripted entry; returns what each frame had shown.
std::vector<FrameResults> runFrames(const StreamSettings& settings, ScriptedRecognizer& recognizer,
                                    CollectingSink& sink, const cv::Mat& frame) {
  FrameProcessor processor(settings, recognizer, sink);
  processor.beginStream(1920, 1080);
  std::vector<FrameResults> shown;
  for (size_t k = 0; k < recognizer.plates.size(); ++k) {
    sink.frame = static_cast<int32_t>(k);
    shown.push_back(processor.process(frame));
  }
  return shown;
}

TEST(FrameProcessor, BoxesComeBackInFrameCoordinates) {
  const cv::Mat frame(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  struct Case {
    const char* name;
    bool useZone;
    float x, y, width, height;
    cv::Size picture;  // what recognition is given
    int32_t dx, dy;    // shift of the boxes
  };
  const Case cases[] = {
      {"no zone", false, 0.25f, 0.5f, 0.5f, 0.5f, {400, 200}, 0, 0},
      {"zone inside", true, 0.25f, 0.5f, 0.5f, 0.5f, {200, 100}, 100, 100},
      {"zone at the origin", true, 0.0f, 0.0f, 0.5f, 0.25f, {200, 50}, 0, 0},
      {"zone beyond the right edge", true, 0.5f, 0.0f, 0.6f, 0.5f, {400, 200}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings = settingsFor(kMethodVoteOne);
    settings.useZone = c.useZone;
    settings.x = c.x;
    settings.y = c.y;
    settings.width = c.width;
    settings.height = c.height;
    ScriptedRecognizer recognizer;
    const ObjectBox car{
        .x = 5, .y = 4, .width = 150, .height = 60, .classid = kCarClass, .imagenum = 0};
    recognizer.plates = {{{plateAt("A123BC77", 10, 20)}}};
    recognizer.objects = {{{car}}};
    CollectingSink sink;
    const std::vector<FrameResults> shown = runFrames(settings, recognizer, sink, frame);
    ASSERT_EQ(recognizer.pictures.size(), 1u);
    EXPECT_EQ(recognizer.pictures[0], c.picture);
    ASSERT_EQ(sink.taken.size(), 1u);
    const CResultRecog& r = *sink.taken[0].result;
    EXPECT_EQ(r.box, (Box{10 + c.dx, 20 + c.dy, 120, 30}));
    EXPECT_EQ(r.objectBox, (Box{5 + c.dx, 4 + c.dy, 150, 60}));
    EXPECT_EQ(r.objectClass, kCarClass);
    EXPECT_EQ(r.cameraId, 7);
    EXPECT_EQ(r.image.data, frame.data) << "the result shares the frame's pixels";
    ASSERT_EQ(shown[0].plates.size(), 1u);
    EXPECT_EQ(shown[0].plates[0][0].x, 10 + c.dx) << "the overlay gets frame coordinates";
  }
}

TEST(FrameProcessor, VotesConfirmTextsAndHandThemOver) {
  const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  const PlateLists a = {{plateAt("A123BC77", 10, 20)}};
  const PlateLists none;
  struct Expected {
    int32_t frame;
    Box box;
    float confidence;
  };
  struct Case {
    const char* name;
    int32_t method;
    std::vector<PlateLists> plates;
    std::vector<Expected> results;
  };
  const Box seen{10, 20, 120, 30};
  const Case cases[] = {
      {"method 0: every frame read",
       kMethodVoteOne,
       {a, none, a},
       {{0, seen, 0.9f}, {2, seen, 0.9f}}},
      {"method 1: two frames running", kMethodVoteTwo, {a, a, none, a}, {{1, seen, 0.9f}}},
      {"method 1: once, then not", kMethodVoteTwo, {a, none, a, none}, {}},
      // Confirmed by older frames while absent from the current one: no box, no confidence.
      {"method 2: three of four",
       kMethodVoteThree,
       {a, a, a, none},
       {{2, seen, 0.9f}, {3, Box{}, -1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRecognizer recognizer;
    recognizer.plates = c.plates;
    CollectingSink sink;
    (void)runFrames(settingsFor(c.method), recognizer, sink, frame);
    ASSERT_EQ(sink.taken.size(), c.results.size());
    for (size_t i = 0; i < c.results.size(); ++i) {
      const CollectingSink::Taken& t = sink.taken[i];
      EXPECT_EQ(t.frame, c.results[i].frame) << i;
      EXPECT_EQ(t.result->number, "A123BC77");
      EXPECT_EQ(t.result->box, c.results[i].box) << i;
      EXPECT_FLOAT_EQ(t.result->confidence, c.results[i].confidence) << i;
      EXPECT_EQ(t.result->direction, -1);
    }
  }
}

TEST(FrameProcessor, ShownResultsAreHeldTenFramesWithoutNewOnes) {
  const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  struct Case {
    const char* name;
    int32_t method;
    int32_t firstShown;  // the first frame whose votes or tracks are shown
    int32_t lastReported;
  };
  // Plates in frames 0-2, then none. A track is reported from its second sighting and, with
  // one frame of gap allowed, until frame 3.
  const Case cases[] = {
      {"votes", kMethodVoteOne, 0, 2},
      {"tracks", kMethodTracks, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings = settingsFor(c.method);
    settings.tLimitFrames = 1;
    ScriptedRecognizer recognizer;
    for (int k = 0; k < 3; ++k) recognizer.plates.push_back({{plateAt("A123BC77", 100, 100)}});
    for (int k = 0; k < 12; ++k) recognizer.plates.push_back({});
    // A new plate after the hold: shown at once (a track from its second sighting).
    recognizer.plates.push_back({{plateAt("B456KM99", 900, 500)}});
    recognizer.plates.push_back({{plateAt("B456KM99", 900, 500)}});
    CollectingSink sink;
    const std::vector<FrameResults> shown = runFrames(settings, recognizer, sink, frame);
    const int32_t lastHeld = c.lastReported + kHoldFrames;
    for (int32_t k = 0; k < static_cast<int32_t>(shown.size()); ++k) {
      const FrameResults& frameShown = shown[k];
      const bool any =
          c.method == kMethodTracks ? !frameShown.tracks.empty() : !frameShown.votes.empty();
      const int32_t newFirst = c.method == kMethodTracks ? 16 : 15;
      const bool expected = (k >= c.firstShown && k <= lastHeld) || k >= newFirst;
      EXPECT_EQ(any, expected) << "frame " << k;
      EXPECT_EQ(frameShown.frameNumber, k);
    }
  }
}

// Cars queued at a barrier: the second plate shows up where the first one was heading, in
// the very next frame. Both are tracks of their own and both are handed over; a plate read
// with one symbol wrong on the same path stays on its track, and a frame that reads it badly
// (then a misread of that misread) is never handed over.
TEST(FrameProcessor, CarsBackToBackAreTracksOfTheirOwn) {
  const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // one a frame, 20 px further down the picture each
    std::set<std::string> sent;
  };
  const std::string a = "A123BC77";
  const std::string b = "K987MX150";
  const std::string misread = "A123BC71";
  const Case cases[] = {
      {"back to back, no gap", {a, a, a, a, a, a, b, b, b, b, b, b}, {a, b}},
      {"a misread twice on the way", {a, a, a, a, a, a, misread, misread, a, a, a, a}, {a}},
      // "AI2XBX" is two symbols from the first misread: no reading of its own.
      {"one bad misread", {a, a, a, a, a, a, "AI23B", a, "AI2XBX", a, a, a}, {a}},
      {"back to back, the second read with one symbol flickering",
       {a, a, a, a, a, a, b, "K987MX15", "K987MK150"},
       {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRecognizer recognizer;
    for (size_t k = 0; k < c.texts.size(); ++k) {
      recognizer.plates.push_back({{plateAt(c.texts[k], 800, 300 + 20 * static_cast<int32_t>(k))}});
    }
    CollectingSink sink;
    (void)runFrames(settingsFor(kMethodTracks), recognizer, sink, frame);
    EXPECT_EQ(sink.numbers(), c.sent);
  }
}

}  // namespace
}  // namespace tessaly
