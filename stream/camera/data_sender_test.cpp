// The result sender: the message's parts, the duplicate window, the backlog limit and the
// sender thread's life across reconnections, against a recording receiver on loopback.
#include "stream/camera/data_sender.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"
#include "common/testing/test_support.h"
#include "stream/camera/testing/data_input_receiver.h"

namespace tessaly {
namespace {

using std::chrono::milliseconds;
using testing::DataInputReceiver;
using testing::partOf;

const std::string kKey = "0123456789abcdef";

CResultRecog result(std::string number) {
  CResultRecog r;
  r.cameraId = 3;
  r.number = std::move(number);
  r.box = {10, 20, 130, 30};
  r.templateName = "base_1";
  r.zone = "rus";
  r.confidence = 0.9f;
  r.score = 0.75f;
  r.objectClass = 2;
  r.objectBox = {1, 2, 300, 200};
  r.direction = 1;
  return r;
}

TEST(DataInputItems, ElevenPartsInOrder) {
  CResultRecog r = result("\xC0\x31\x32\x33");  // CP1251 "А123"
  r.image = cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  const auto items = makeDataInputItems(r, kKey);
  const std::vector<std::pair<std::string, std::string>> expected = {{"image", ""},
                                                                     {"cameraid", "3"},
                                                                     {"number", ""},
                                                                     {"xywh", "10,20,130,30"},
                                                                     {"template", "base_1"},
                                                                     {"zone", "rus"},
                                                                     {"confidence", "0.900000"},
                                                                     {"score", "0.750000"},
                                                                     {"classobject", "2"},
                                                                     {"xywhobject", "1,2,300,200"},
                                                                     {"direction", "1"}};
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, expected[i].first);
    EXPECT_EQ(items[i].filename, expected[i].first);
    EXPECT_EQ(items[i].content_type, i == 0 ? "application/octet-stream" : "text/plain");
    if (!expected[i].second.empty()) EXPECT_EQ(items[i].content, expected[i].second);
  }
  EXPECT_EQ(qoks::decryptFromHex(items[2].content, kKey), r.number);
  EXPECT_EQ(items[2].content.size() % 32, 0u);
  EXPECT_EQ(items[2].content.find_first_not_of("0123456789abcdef"), std::string::npos);
  const cv::Mat decoded =
      cv::imdecode(std::vector<unsigned char>(items[0].content.begin(), items[0].content.end()),
                   cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.size(), r.image.size());
  EXPECT_EQ(cv::norm(decoded, r.image, cv::NORM_INF), 0.0);

  const auto noImage = makeDataInputItems(result("A"), kKey);
  EXPECT_EQ(noImage[0].content, "");
  EXPECT_EQ(noImage.size(), 11u);
}

TEST(MultipartBody, WrittenFromAnyOffsetAsOneText) {
  const httplib::MultipartFormDataItems items = {
      {"image", std::string("BM\0\r\n--x\xff", 9), "image", "application/octet-stream"},
      {"cameraid", "3", "cameraid", "text/plain"},
      {"empty", "", "", ""},
  };
  const MultipartBody body(items, "--b0undary");
  const std::string expected =
      "----b0undary\r\nContent-Disposition: form-data; name=\"image\"; filename=\"image\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("BM\0\r\n--x\xff", 9) +
      "\r\n----b0undary\r\nContent-Disposition: form-data; name=\"cameraid\"; "
      "filename=\"cameraid\"\r\nContent-Type: text/plain\r\n\r\n3\r\n"
      "----b0undary\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
      "----b0undary--\r\n";
  EXPECT_EQ(body.joined(), expected);
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=--b0undary");
  // The library asks again from where the last write ended: a header, a content, the end.
  for (const size_t offset : {size_t{0}, size_t{5}, size_t{107}, size_t{110}, expected.size()}) {
    std::string written;
    httplib::DataSink sink;
    sink.write = [&written](const char* data, size_t length) {
      written.append(data, length);
      return true;
    };
    EXPECT_TRUE(body.writeFrom(offset, sink));
    EXPECT_EQ(written, expected.substr(offset)) << offset;
  }
  const std::string boundary = makeBoundary();
  EXPECT_EQ(boundary.size(), 37u);
  EXPECT_NE(boundary, makeBoundary());
}

TEST(RecentSends, DuplicateWindowFromTheEndOfTheSend) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  const struct {
    float window;
    int laterMs;
    bool recent;
  } cases[] = {
      {1000, 200, true},   {1000, 1000, true}, {1000, 1001, false},
      {1000, 1500, false}, {0, 0, true},  // the same instant
      {0, 1, false},
  };
  for (const auto& c : cases) {
    RecentSends recent(c.window);
    recent.add("A1", t0);
    EXPECT_EQ(recent.wasSentRecently("A1", t0 + milliseconds(c.laterMs)), c.recent)
        << c.window << " " << c.laterMs;
    EXPECT_FALSE(recent.wasSentRecently("A2", t0));
    EXPECT_FALSE(recent.wasSentRecently("a1", t0));  // byte for byte
  }
  RecentSends recent(1000);
  recent.add("A1", t0);
  recent.add("B2", t0 + milliseconds(600));
  recent.prune(t0 + milliseconds(1200));
  EXPECT_EQ(recent.size(), 1u);
  EXPECT_FALSE(recent.wasSentRecently("A1", t0 + milliseconds(1200)));
  EXPECT_TRUE(recent.wasSentRecently("B2", t0 + milliseconds(1200)));
}

TEST(PendingResults, TakenWhileMoreThan300WaitAreDropped) {
  const struct {
    int queued;
    int firstSent;
    int sent;
  } cases[] = {{1, 0, 1}, {301, 0, 301}, {302, 1, 301}, {350, 49, 301}, {1000, 699, 301}};
  for (const auto& c : cases) {
    PendingResults pending;
    for (int i = 0; i < c.queued; ++i)
      pending.push(std::make_shared<CResultRecog>(result(std::to_string(i))));
    std::vector<std::string> sent;
    while (ResultPtr r = pending.next()) sent.push_back(r->number);
    ASSERT_EQ(static_cast<int>(sent.size()), c.sent) << c.queued;
    EXPECT_EQ(sent.front(), std::to_string(c.firstSent));
    EXPECT_EQ(sent.back(), std::to_string(c.queued - 1));
  }
}

class SenderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConsolePrint> console =
      std::make_shared<ConsolePrint>(false, qoks::testing::scratchDir() / "log.txt");
  std::string log() {
    return qoks::testing::readFileBytes(qoks::testing::scratchDir() / "log.txt");
  }
  static ResultPtr shared(std::string number) {
    return std::make_shared<CResultRecog>(result(number));
  }
};

TEST_F(SenderTest, SendsOnceWithinTheWindowAndDropsWhileStopped) {
  DataInputReceiver receiver;
  DataSender sender(receiver.port(), 60000, console, kKey, "127.0.0.1");
  sender.push(shared("LOST"));  // not running: dropped
  sender.start();
  sender.push(shared("A1"));
  sender.push(shared("A1"));
  sender.push(shared("B2"));
  ASSERT_TRUE(receiver.waitFor(2, milliseconds(10000)));
  sender.stop();
  const auto messages = receiver.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(qoks::decryptFromHex(partOf(messages[0], "number").content, kKey), "A1");
  EXPECT_EQ(qoks::decryptFromHex(partOf(messages[1], "number").content, kKey), "B2");
  ASSERT_EQ(messages[0].size(), 11u);
  EXPECT_EQ(messages[0][0].name, "image");
  EXPECT_EQ(messages[0][10].name, "direction");
  EXPECT_EQ(partOf(messages[0], "xywh").content, "10,20,130,30");
}

TEST_F(SenderTest, QueuedResultsWaitForTheNextStart) {
  DataInputReceiver receiver;
  receiver.answerWith(200, "OK", milliseconds(300));
  DataSender sender(receiver.port(), 0, console, kKey, "127.0.0.1");
  sender.start();
  sender.push(shared("A1"));
  ASSERT_TRUE(receiver.waitFor(1, milliseconds(10000)));
  sender.push(shared("B2"));  // queued while the first send waits for its answer
  sender.stop();
  EXPECT_EQ(receiver.messages().size(), 1u);
  receiver.answerWith(200, "OK");
  sender.start();
  ASSERT_TRUE(receiver.waitFor(2, milliseconds(10000)));
  sender.stop();
  EXPECT_EQ(qoks::decryptFromHex(partOf(receiver.messages()[1], "number").content, kKey), "B2");
}

TEST_F(SenderTest, FailuresAndRefusalsAreLogged) {
  int closedPort;
  {
    DataInputReceiver gone;
    closedPort = gone.port();
  }
  {
    DataSender sender(closedPort, 1000, console, kKey, "127.0.0.1");
    EXPECT_FALSE(sender.send(result("A1")));
  }
  DataInputReceiver receiver;
  receiver.answerWith(503, "BUSY");
  DataSender sender(receiver.port(), 1000, console, kKey, "127.0.0.1");
  EXPECT_TRUE(sender.send(result("A1")));  // any answer counts as delivered
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR]Error send data to control: "), std::string::npos) << text;
  EXPECT_NE(text.find("[WARNING]Control server answered 503 \"BUSY\"."), std::string::npos) << text;
}

}  // namespace
}  // namespace tessaly
