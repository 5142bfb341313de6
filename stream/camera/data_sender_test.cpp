// The result sender: the message's parts, the duplicate window, the backlog limit and the
// sender thread's life across reconnections, against a recording receiver on loopback.
#include "stream/camera/data_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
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
    if (!expected[i].second.empty()) {
      EXPECT_EQ(items[i].content, expected[i].second);
    }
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
  // Results taken as soon as they are queued, sends that take no time.
  for (const auto& c : cases) {
    RecentSends recent(c.window);
    recent.add("A1", t0, t0);
    const auto later = t0 + milliseconds(c.laterMs);
    EXPECT_EQ(recent.wasSentRecently("A1", later, later), c.recent) << c.window << " " << c.laterMs;
    EXPECT_FALSE(recent.wasSentRecently("A2", t0, t0));
    EXPECT_FALSE(recent.wasSentRecently("a1", t0, t0));  // byte for byte
  }
  RecentSends recent(1000);
  recent.add("A1", t0, t0);
  recent.add("B2", t0 + milliseconds(600), t0 + milliseconds(600));
  const auto at1200 = t0 + milliseconds(1200);
  recent.prune(at1200, at1200);
  EXPECT_EQ(recent.size(), 1u);
  EXPECT_FALSE(recent.wasSentRecently("A1", at1200, at1200));
  EXPECT_TRUE(recent.wasSentRecently("B2", at1200, at1200));
}

TEST(RecentSends, AResultThatWaitedBehindItsPlateRepeatsIt) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  // A1 queued at t0 and sent by t0 + 10 s: the control server was slow. Window 1000 ms.
  const struct {
    const char* name;
    int queuedMs;
    int takenMs;
    bool repeats;
  } cases[] = {
      {"queued behind it, taken long after its send", 200, 20000, true},
      {"queued at the window's end", 1000, 20000, true},
      {"queued after the window: a new sighting", 1500, 20000, false},
      {"queued after the window, taken within it from the send's end", 1500, 10500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecentSends recent(1000);
    recent.add("A1", t0, t0 + milliseconds(10000));
    const auto queued = t0 + milliseconds(c.queuedMs);
    const auto taken = t0 + milliseconds(c.takenMs);
    recent.prune(queued, taken);
    EXPECT_EQ(recent.size(), c.repeats ? 1u : 0u) << "kept while a waiting result may repeat it";
    EXPECT_EQ(recent.wasSentRecently("A1", queued, taken), c.repeats);
  }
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
      pending.push(std::make_shared<CResultRecog>(result(std::to_string(i))), SteadyTime{});
    std::vector<std::string> sent;
    while (std::optional<PendingResult> r = pending.next()) sent.push_back(r->result->number);
    ASSERT_EQ(static_cast<int>(sent.size()), c.sent) << c.queued;
    EXPECT_EQ(sent.front(), std::to_string(c.firstSent));
    EXPECT_EQ(sent.back(), std::to_string(c.queued - 1));
    EXPECT_EQ(pending.takeDropped(), static_cast<size_t>(c.queued - c.sent)) << c.queued;
    EXPECT_EQ(pending.takeDropped(), 0u) << "each drop is counted once";
  }
  PendingResults pending;
  pending.push(std::make_shared<CResultRecog>(result("A")), SteadyTime{});
  pending.push(std::make_shared<CResultRecog>(result("B")), SteadyTime{});
  pending.dropAll();
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_EQ(pending.takeDropped(), 2u);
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

TEST_F(SenderTest, EveryDroppedResultIsCountedInTheLog) {
  DataInputReceiver receiver;
  receiver.holdAnswers();
  DataSender sender(receiver.port(), 0, console, kKey, "127.0.0.1");
  sender.start();
  sender.push(shared("FIRST"));
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return receiver.messages().size() >= 1; }));
  // 350 wait behind the send under way: 49 of them more than can be sent.
  for (int i = 0; i < 350; ++i) sender.push(shared("R" + std::to_string(i)));
  receiver.releaseAnswers();
  ASSERT_TRUE(qoks::testing::waitUntil(
      [&] { return receiver.messages().size() >= 2 + kMaxWaitingResults; }));
  sender.stop();
  EXPECT_EQ(receiver.messages().size(), 2 + kMaxWaitingResults);  // the first, the 301 taken
  const std::string text = log();
  EXPECT_NE(text.find("[WARNING]Dropped 49 results: more than 300 waited to be sent."),
            std::string::npos)
      << text;
}

// The control server takes long over each result while two plates stay in view: their
// results pile up in turn behind the sends. A result queued within the window after its
// plate's sent one is not sent again, however long it waited.
TEST_F(SenderTest, ASlowControlServerGetsEachPlateOncePerWindow) {
  std::atomic<int64_t> nowMs{0};
  const SenderClock clock = [&nowMs] { return SteadyTime{} + milliseconds(nowMs.load()); };
  DataInputReceiver receiver;
  receiver.holdAnswers();
  DataSender sender(receiver.port(), 3000, console, kKey, "127.0.0.1", clock);
  sender.start();
  sender.push(shared("P1"));
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return receiver.messages().size() >= 1; }));
  for (const char* plate : {"Q2", "P1", "Q2", "P1"}) {
    nowMs += 100;
    sender.push(shared(plate));
  }
  nowMs = 1000;  // P1's send ends
  receiver.allowAnswers(1);
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return receiver.messages().size() >= 2; }));
  nowMs = 10000;  // Q2's send ends
  receiver.releaseAnswers();
  sender.push(shared("LAST"));  // queued after the window: sent
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return receiver.messages().size() >= 3; }));
  sender.stop();
  std::vector<std::string> sent;
  for (const auto& message : receiver.messages())
    sent.push_back(qoks::decryptFromHex(partOf(message, "number").content, kKey));
  EXPECT_EQ(sent, (std::vector<std::string>{"P1", "Q2", "LAST"}));
}

TEST_F(SenderTest, AtTheEndWhatWaitsIsSentWithinTheBoundAndTheRestDropped) {
  struct Case {
    const char* name;
    bool stoppedFirst;  // the stream was disconnected before it ended
    bool hung;          // the control server never answers
    size_t received;
    const char* line;  // expected in the log; empty: no dropped results
  };
  const Case cases[] = {
      {"running", false, false, 3, ""},
      {"disconnected before", true, false, 3, ""},
      {"control server hung", false, true, 1,
       "[WARNING]Dropped 2 results: the stream ended before they were sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataInputReceiver receiver;
    receiver.holdAnswers();
    DataSender sender(receiver.port(), 0, console, kKey, "127.0.0.1");
    sender.start();
    sender.push(shared("A1"));
    ASSERT_TRUE(qoks::testing::waitUntil([&] { return receiver.messages().size() >= 1; }));
    sender.push(shared("B2"));
    sender.push(shared("C3"));
    if (!c.hung) receiver.releaseAnswers();
    if (c.stoppedFirst) sender.stop();
    sender.finish(c.hung ? milliseconds(200) : milliseconds(60000));
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(receiver.messages().size(), c.received);
    const std::string text = log();
    if (*c.line != '\0') {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Dropped"), std::string::npos) << text;
    }
    sender.push(shared("D4"));  // after the end: dropped, as while stopped
    receiver.releaseAnswers();
    sender.finish(milliseconds(60000));
    EXPECT_EQ(receiver.messages().size(), c.received);
  }
}

}  // namespace
}  // namespace tessaly
