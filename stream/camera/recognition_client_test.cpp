// The inference client: the frame block, the request, and the reading of the answers.
#include "stream/camera/recognition_client.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/cipher.h"
#include "common/platform/shared_block.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace tessaly {
namespace {

// Shared by both sides: FakeInference encrypts its answers with it and the clients decrypt with
// it.
const std::string kKey = "0123456789abcdef";

TEST(RecognitionClient, NamesSizesAndTimeouts) {
  EXPECT_EQ(frameBlockName(0), "TessalySharedFullImageID0");
  EXPECT_EQ(frameBlockName(3), "TessalySharedFullImageID3");
  // 1280 * 3 = 3840 bytes a row need no padding, so the BMP has 3840 * 720 + 54 = 2764854 bytes,
  // and half as much again is 4147281.
  EXPECT_EQ(frameBlockSize(2764854), 4147281u);  // a 1280x720 frame
  const struct {
    float seconds;
    // 0.4 has no exact float value, so this case also checks that the microseconds come out as
    // 400000 and not one less. The whole seconds check that no remainder is invented.
    TimeoutParts parts;
  } cases[] = {{0.4f, {0, 400000}}, {4.0f, {4, 0}}, {1.5f, {1, 500000}}, {0.0f, {0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(splitTimeout(c.seconds), c.parts) << c.seconds;
}

// Colour frames go into the block as the image library's encoder would write them: widths with
// and without row padding, a single pixel, and a region of a larger frame (rows not adjacent).
TEST(RecognitionClient, ColourFramesAreWrittenAsTheEncoderWritesThem) {
  cv::Mat big(9, 13, CV_8UC3);
  // Random pixels make a swapped channel, a reversed row order or a wrong row step show up as a
  // difference.
  cv::randu(big, 0, 256);
  // The regions share the memory of `big`, whose rows are 13 * 3 = 39 bytes apart, so a writer
  // that took the rows as adjacent would fail. The whole picture adds a padding of 1 byte, from 39
  // to 40.
  const struct {
    const char* name;
    cv::Mat frame;
  } cases[] = {
      {"1x1", big(cv::Rect(0, 0, 1, 1))},
      {"width 4 (no padding)", big(cv::Rect(0, 0, 4, 3))},
      {"width 5 (padding 1)", big(cv::Rect(0, 0, 5, 2))},
      {"width 6 (padding 2)", big(cv::Rect(1, 1, 6, 7))},
      {"width 7 (padding 3)", big(cv::Rect(2, 0, 7, 9))},
      {"whole", big},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".bmp", c.frame, encoded)) << c.name;
    ASSERT_EQ(colourBmpBytes(c.frame), encoded.size()) << c.name;
    // One byte more than needed, filled with a marker: it must survive the write, which shows that
    // the last row's padding ends where it should.
    std::vector<unsigned char> written(encoded.size() + 1, 0xAB);
    writeColourBmp(c.frame, written.data());
    EXPECT_EQ(written.back(), 0xAB) << c.name << ": written past the end";
    written.pop_back();
    EXPECT_EQ(written, encoded) << c.name;
  }
  // Frames the direct writer does not take report 0 bytes, which is what sends them through
  // encodeBmp in recognize.
  EXPECT_EQ(colourBmpBytes(cv::Mat()), 0u);
  EXPECT_EQ(colourBmpBytes(cv::Mat(4, 4, CV_8UC1)), 0u);
  EXPECT_EQ(colourBmpBytes(cv::Mat(4, 4, CV_8UC4)), 0u);
}

// Grey and four-channel frames become the colour BMP of the same picture; what is not an
// 8-bit picture is refused.
TEST(RecognitionClient, OtherFramesAreEncodedAsColourPictures) {
  cv::Mat colour(5, 7, CV_8UC3);
  cv::randu(colour, 0, 256);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Mat withAlpha;
  // The added alpha channel is dropped again by encodeBmp, so the picture expected back is the
  // original colour one.
  cv::cvtColor(colour, withAlpha, cv::COLOR_BGR2BGRA);
  const struct {
    const char* name;
    cv::Mat frame;
    cv::Mat picture;  // what the BMP decodes to
  } cases[] = {{"grey", grey,
                [&] {
                  // The BMP has three channels even for a grey frame, so the expectation is the
                  // grey value repeated in each of them.
                  cv::Mat bgr;
                  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
                  return bgr;
                }()},
               {"BGRA", withAlpha, colour},
               {"BGR", colour, colour}};
  // The BGR case is reached only by a direct call, since recognize writes such frames without the
  // encoder.
  for (const auto& c : cases) {
    std::vector<unsigned char> bmp;
    ASSERT_TRUE(encodeBmp(c.frame, bmp)) << c.name;
    // IMREAD_UNCHANGED keeps the channel count of the file, so the type check below really tests
    // what was written.
    const cv::Mat decoded = cv::imdecode(bmp, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_8UC3) << c.name;
    EXPECT_EQ(cv::norm(decoded, c.picture, cv::NORM_INF), 0.0) << c.name;
  }
  std::vector<unsigned char> bmp;
  EXPECT_FALSE(encodeBmp(cv::Mat(), bmp));
  // A depth of 16 bits is refused even with one channel, which at 8 bits would be accepted.
  EXPECT_FALSE(encodeBmp(cv::Mat(3, 3, CV_16UC1), bmp));
}

// The table checks how many entries are left after good and broken replies; the part after it
// checks the values of one good reply.
TEST(RecognitionReply, Parsing) {
  const std::string plateA =
      R"({"x":10,"y":20,"width":100,"height":25,"strings":["А123ВС77","A123BC77"],"templates":["base_1","base_1"],)"
      R"("zones":["rus","rus"],"confidence":[0.9,0.5],"score":0.8})";
  // The confidence is a bare number instead of an array. Placed after a good plate, it shows that
  // the earlier plate is kept when the reply fails.
  const std::string badPlate =
      R"({"x":1,"y":2,"width":3,"height":4,"strings":["X"],"templates":["t"],"zones":["z"],"confidence":0.9,"score":0.8})";
  const std::string object =
      R"({"x":5,"y":6,"width":300,"height":200,"score":0.7,"classid":2,"imagenum":0})";
  const struct {
    const char* name;
    std::string text;
    bool ok;
    // The first and last count images, the middle one the plates of the first image. A null image
    // therefore gives 1, 0, 0: it has an entry, but an empty one.
    size_t plateImages, platesInFirst, objectImages;
  } cases[] = {
      {"no result member", R"({"status":1001})", true, 0, 0, 0},
      {"not even JSON without result", "garbage", true, 0, 0, 0},
      {"plates and objects",
       R"({"status":0,"result":{"number":{"images":[[)" + plateA + R"(]]},"objects":{"images":[[)" +
           object + "]]}}}",
       true, 1, 1, 1},
      {"number {} with objects",
       R"({"status":0,"result":{"number":{},"objects":{"images":[[)" + object + "]]}}}", true, 0, 0,
       1},
      {"number null", R"({"status":0,"result":{"number":null,"objects":{}}})", true, 0, 0, 0},
      {"null image entry", R"({"status":0,"result":{"number":{"images":[null]},"objects":[]}})",
       true, 1, 0, 0},
      {"confidence not an array keeps earlier plates",
       R"({"status":0,"result":{"number":{"images":[[)" + plateA + "," + badPlate +
           R"(]]},"objects":{}}})",
       false, 1, 1, 0},
      {"broken JSON with result", R"({"result":)", false, 0, 0, 0},
      {"coordinate beyond 32 bits",
       R"({"status":0,"result":{"number":{"images":[[{"x":1e99,"y":2,"width":3,"height":4}]]},"objects":{}}})",
       false, 1, 0, 0},
      {"class beyond 32 bits",
       R"({"status":0,"result":{"number":{},"objects":{"images":[[{"classid":4294967296}]]}}})",
       false, 0, 0, 1},
      {"score beyond a float",
       R"({"status":0,"result":{"number":{"images":[[{"x":1,"y":2,"width":3,"height":4,"confidence":[1e300]}]]},"objects":{}}})",
       false, 1, 0, 0},
      {"fractional coordinate cut off",
       R"({"status":0,"result":{"number":{"images":[[{"x":10.7,"y":2,"width":3,"height":4,"strings":[],"templates":[],"zones":[],"confidence":[],"score":0.5}]]},"objects":{}}})",
       true, 1, 1, 0},
  };
  // The lists are new for each case, because the parser appends and would otherwise add to the
  // counts of the case before.
  for (const auto& c : cases) {
    PlateLists plates;
    ObjectLists objects;
    const qoks::Status status = parseRecognitionReply(c.text, plates, objects);
    EXPECT_EQ(status.ok(), c.ok) << c.name << ": " << status.toString();
    EXPECT_EQ(plates.size(), c.plateImages) << c.name;
    // Several cases leave no image at all, and plates[0] would then be out of range.
    if (!plates.empty()) {
      EXPECT_EQ(plates[0].size(), c.platesInFirst) << c.name;
    }
    // An image's list is added before its items are read, so the case with class 4294967296 fails
    // and still leaves one image here.
    EXPECT_EQ(objects.size(), c.objectImages) << c.name;
  }

  PlateLists plates;
  ObjectLists objects;
  // This reply has no "status": the parser looks only at "result".
  ASSERT_TRUE(parseRecognitionReply(R"({"result":{"number":{"images":[[)" + plateA +
                                        R"(]]},"objects":{"images":[[)" + object + "]]}}}",
                                    plates, objects)
                  .ok());
  const PlateResult& p = plates[0][0];
  // Three Cyrillic letters take two bytes each in UTF-8 and one in code page 1251, so 11 bytes
  // become 8.
  EXPECT_EQ(p.strings[0], "\xC0\x31\x32\x33\xC2\xD1\x37\x37");  // the Cyrillic reading in CP1251
  // Plain ASCII text is the same in both encodings and must pass unchanged.
  EXPECT_EQ(p.strings[1], "A123BC77");
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.height, 25);
  EXPECT_EQ(p.confidence, (std::vector<float>{0.9f, 0.5f}));
  EXPECT_FLOAT_EQ(p.score, 0.8f);
  EXPECT_EQ(objects[0][0].classid, 2);
  EXPECT_EQ(objects[0][0].imagenum, 0);
  EXPECT_EQ(objects[0][0].width, 300);
}

// An inference route on loopback that reads the frame out of the named block.
class FakeInference {
 public:
  // The route is registered before the thread starts listening, and the constructor waits for the
  // server to run, so a test can send its request at once.
  explicit FakeInference(std::string answer) : answer_(std::move(answer)) {
    server_.Post("/ImageMemoryInference", [this](const httplib::Request& request,
                                                 httplib::Response& response) {
      const std::string name = request.get_file_value("memoryname").content;
      const size_t bytes = std::stoul(request.get_file_value("bytes").content);
      // Opened by the name and size from the request, as a separate reader would. If that fails no
      // frame is recorded, but the name is and the answer is still sent.
      auto block = qoks::platform::SharedBlock::openReadOnly(name, bytes).value_or(nullptr);
      if (block) {
        const auto* data = static_cast<const unsigned char*>(std::as_const(*block).data());
        // The pixels are copied out and decoded before the response is set, so the block may be
        // overwritten once the client has its answer.
        frames.push_back(
            cv::imdecode(std::vector<unsigned char>(data, data + bytes), cv::IMREAD_COLOR));
      }
      names.push_back(name);
      response.set_content(qoks::encryptToHex(answer_, kKey), "text/plain");
    });
    // The system picks a free port. Binding happens before the thread starts, so `port` is known
    // when the constructor returns.
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    (void)qoks::testing::waitUntil([this] { return server_.is_running(); });
  }
  ~FakeInference() {
    // Stopping first makes the listening call return; join would otherwise wait for ever, and
    // destroying a thread that was not joined ends the program.
    server_.stop();
    thread_.join();
  }
  int port;
  // Filled on a server thread and read by the test after recognize has returned, when the handler
  // for that request has done its work.
  std::vector<cv::Mat> frames;
  std::vector<std::string> names;

 private:
  std::string answer_;
  httplib::Server server_;
  std::thread thread_;
};

TEST(RecognitionClient, FrameBlockGrowsWhenAFrameNoLongerFits) {
  FakeInference server(
      R"({"status":0,"result":{"number":{"images":[[{"x":1,"y":2,"width":3,"height":4,"strings":["A1"],)"
      R"("templates":["t"],"zones":["z"],"confidence":[0.9],"score":0.5}]]},"objects":{}}})");
  // The console gets a log file so that the end of the test can search it for errors.
  auto console = std::make_shared<ConsolePrint>(false, qoks::testing::scratchDir() / "log.txt");
  RecognitionClient client(console, 7, server.port, 5.0f, kKey, "127.0.0.1");
  const cv::Mat small(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat large(240, 320, CV_8UC3, cv::Scalar(40, 50, 60));
  // A grey frame goes through the encoder (with its palette) and reads back the same.
  const cv::Mat grey(50, 70, CV_8UC1, cv::Scalar(90));
  // The small frame needs 7254 bytes and gets a block of 10881. The large one needs 230454, so the
  // block grows to 345681. The second small frame and the grey one, 212 * 50 + 54 = 10654 bytes,
  // fit into that block.
  for (const cv::Mat& frame : {small, large, small, grey}) {
    // New lists for each frame, as recognize expects them empty and appends to them.
    PlateLists plates;
    ObjectLists objects;
    ASSERT_EQ(client.recognize(frame, plates, objects), RecognitionOutcome::plates);
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(plates[0][0].strings[0], "A1");
    ASSERT_FALSE(server.frames.back().empty());
    cv::Mat expected = frame;
    // The block holds a colour BMP also for the grey frame, so the expected picture is converted
    // likewise.
    if (frame.channels() == 1) cv::cvtColor(frame, expected, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::norm(server.frames.back(), expected, cv::NORM_INF), 0.0);
  }
  // The name stays the same through the growth: four requests, one block name, taken from camera
  // id 7.
  EXPECT_EQ(server.names, std::vector<std::string>(4, "TessalySharedFullImageID7"));
  // The size is still that of the large frame after two smaller ones, so the block did not shrink.
  EXPECT_EQ(client.blockSize(), frameBlockSize(320 * 240 * 3 + 54));
  EXPECT_EQ(qoks::testing::readFileBytes(qoks::testing::scratchDir() / "log.txt").find("Error"),
            std::string::npos);
}

TEST(RecognitionClient, OutcomeWithoutServerOrWithoutPlates) {
  auto console = std::make_shared<ConsolePrint>(false);
  const cv::Mat frame(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
  int closedPort;
  {
    // A server is started and destroyed at the end of this scope only to obtain a port on which
    // nothing listens any more.
    FakeInference gone("");
    closedPort = gone.port;
  }
  RecognitionClient nobody(console, 0, closedPort, 0.4f, kKey, "127.0.0.1");
  PlateLists plates;
  ObjectLists objects;
  // No HTTP answer at all gives noAnswer, and the lists stay empty for the second client below.
  EXPECT_EQ(nobody.recognize(frame, plates, objects), RecognitionOutcome::noAnswer);

  FakeInference refusing(R"({"status":1001})");
  // Both clients use camera id 0 and so the same block name. The first is still alive here, and
  // whichever destructor runs second accepts that the name is already removed.
  RecognitionClient client(console, 0, refusing.port, 2.0f, kKey, "127.0.0.1");
  // The server did answer, but the text has no "result", so the parser succeeds without adding
  // anything and the outcome is noPlates, not noAnswer.
  EXPECT_EQ(client.recognize(frame, plates, objects), RecognitionOutcome::noPlates);
  EXPECT_TRUE(plates.empty());
  EXPECT_TRUE(objects.empty());
}

}  // namespace
}  // namespace tessaly
