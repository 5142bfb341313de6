// The forwarder's queues: one per receiver address, bounded in count and (with the parked
// sends) in bytes, holding only the encoded pictures a rule posts, a few sends at once per
// receiver, the rule's time-out for connecting and reading and a bound of its own for a whole
// send; with real receivers on loopback.
#include "control/send_queues.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/testing/cerr_capture.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

using testing::Receiver;
using testing::waitUntil;

ControlSignal getRule(int port, int timeOutSend) {
  ControlSignal rule;
  rule.signal.typeRequest = 0;
  rule.signal.URL = "http://127.0.0.1:" + std::to_string(port) + "/open?plate={plate}";
  rule.timeOutSend = timeOutSend;
  return rule;
}

cv::Mat decoded(const std::vector<uchar>& jpeg) { return cv::imdecode(jpeg, cv::IMREAD_COLOR); }

TEST(PostedPictures, ARuleHoldsOnlyThePicturesItPostsEncoded) {
  const ResultRecord result = testing::pictureResult();
  const struct {
    const char* name;
    int32_t type;
    bool image, smallImage, plateImage, carImage;
    bool frame, half, plate, car;
  } cases[] = {
      {"GET", 0, true, true, true, true, false, false, false, false},
      {"PUT", 2, true, true, true, true, false, false, false, false},
      {"POST without pictures", 1, false, false, false, false, false, false, false, false},
      {"POST of the frame", 1, true, false, false, false, true, false, false, false},
      {"POST of the half frame and the plate", 1, false, true, true, false, false, true, true,
       false},
      {"POST of the plate alone", 1, false, false, true, false, false, false, true, false},
      {"POST of both crops", 1, false, false, true, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalRequest request;
    request.typeRequest = c.type;
    request.image = c.image;
    request.smallImage = c.smallImage;
    request.plateImage = c.plateImage;
    request.carImage = c.carImage;
    const PostedPictures pictures = postedPictures(result, request);
    EXPECT_EQ(pictures.image != nullptr, c.frame);
    EXPECT_EQ(!pictures.smallImage.empty(), c.half);
    EXPECT_EQ(!pictures.plateImage.empty(), c.plate);
    EXPECT_EQ(!pictures.carImage.empty(), c.car);
    if (c.frame) EXPECT_EQ(decoded(*pictures.image).size(), cv::Size(64, 48));
    if (c.half) EXPECT_EQ(decoded(pictures.smallImage).size(), cv::Size(32, 24));
    if (c.plate) EXPECT_EQ(decoded(pictures.plateImage).size(), cv::Size(20, 10));
    if (c.car) EXPECT_EQ(decoded(pictures.carImage).size(), cv::Size(30, 40));
    // A waiting send holds these bytes and nothing of the decoded frame.
    const PendingSend send = pendingSend(result, ControlSignal{.signal = request}, 0);
    EXPECT_TRUE(send.record.image.empty());
    EXPECT_EQ(send.bytes(), kSendBaseBytes + pictures.bytes());
  }
  // The frame is encoded once for every rule that posts it (and the journal).
  ResultRecord shared = testing::pictureResult();
  shared.frameJpeg = std::make_shared<FrameJpeg>();
  SignalRequest frame;
  frame.typeRequest = 1;
  frame.image = true;
  EXPECT_EQ(postedPictures(shared, frame).image, postedPictures(shared, frame).image);
}

// A frame of `width` x `height` with noise, so that its JPEG has about a camera frame's size.
ResultRecord frameResult(int width, int height) {
  ResultRecord result = testing::pictureResult();
  result.image = testing::testPicture(width, height);
  cv::Mat noise(result.image.size(), result.image.type());
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(24));
  result.image += noise;
  result.frameJpeg = std::make_shared<FrameJpeg>();
  return result;
}

ControlSignal framePost(int port, const char* scheme = "http") {
  ControlSignal rule;
  rule.signal.typeRequest = 1;
  rule.signal.image = true;
  rule.signal.URL = std::string(scheme) + "://localhost:" + std::to_string(port) + "/in";
  rule.signal.body = "<plate>{plate}</plate>";
  return rule;  // timeOutSend as configured by default
}

TEST(SendQueues, AHungReceiverHoldsOnlyItsOwnBoundedQueue) {
  testing::SilentListener hung;  // takes connections and never answers
  ASSERT_GT(hung.port(), 0);
  Receiver healthy;
  constexpr std::size_t kLimit = 4;
  constexpr int kSends = 20;
  WaitingSends store;
  SendQueues queues(store, {}, kLimit);
  const ControlSignal toHung = getRule(hung.port(), 60000);
  // The first sends hang in the receiver's workers; the ones after them wait.
  for (int i = 0; i < kSendsAtOncePerReceiver; ++i)
    queues.enqueue(testing::pictureResult(), toHung, 1715331785);
  ASSERT_TRUE(waitUntil(
      [&] { return queues.inFlight() == static_cast<std::size_t>(kSendsAtOncePerReceiver); }));
  std::string logged;
  {
    const testing::CerrCapture capture;
    for (int i = 0; i < kSends; ++i) queues.enqueue(testing::pictureResult(), toHung, 1715331785);
    logged = capture.text();
  }
  // Beyond the limit the oldest went, with a line each.
  EXPECT_EQ(queues.waiting(receiverAddress(toHung)), kLimit);
  EXPECT_EQ(queues.dropped(), kSends - kLimit);
  EXPECT_NE(logged.find("Send queue of http://127.0.0.1:" + std::to_string(hung.port()) +
                        " is full (4): the oldest result was dropped"),
            std::string::npos)
      << logged;
  // The store holds the waiting sends and those being made, no more.
  EXPECT_EQ(store.count(), kLimit + kSendsAtOncePerReceiver);

  // The healthy receiver gets its result while the hung one's queue has not moved.
  queues.enqueue(testing::pictureResult(), getRule(healthy.port(), 60000), 1715331785);
  EXPECT_TRUE(healthy.waitFor(1));
  EXPECT_EQ(queues.waiting(receiverAddress(toHung)), kLimit);
}

TEST(SendQueues, BehindAHungReceiverLargeFramesStayWithinTheMemoryBudget) {
  testing::SilentListener hung;
  ASSERT_GT(hung.port(), 0);
  const struct {
    const char* name;
    int width, height;
  } sizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    // Small enough that a few dozen frames pass it: the budget, not the queue's count, binds.
    constexpr std::size_t kBudget = std::size_t{8} << 20;
    WaitingSends store(kBudget);
    SendQueues queues(store);
    ControlSignal toHung = framePost(hung.port());
    toHung.signal.URL = "http://127.0.0.1:" + std::to_string(hung.port()) + "/in";
    // Its sends outlast the test: on a loaded machine the frames are queued more slowly than
    // the default time-out ends a hung send, and each send ended frees budget.
    toHung.timeOutSend = 60000;
    const ResultRecord frame = frameResult(size.width, size.height);
    const std::size_t oneSend = pendingSend(frame, toHung, 0).bytes();
    const std::size_t sends = kBudget / oneSend * 2 + 8;
    std::string logged;
    {
      const testing::CerrCapture capture;
      for (std::size_t i = 0; i < sends; ++i) {
        ResultRecord result = frame;
        result.frameJpeg = std::make_shared<FrameJpeg>();  // a frame of its own each time
        queues.enqueue(result, toHung, 1715331785);
      }
      logged = capture.text();
    }
    // The sends being made stay counted; the waiting ones stay within the budget, the oldest
    // went.
    EXPECT_LE(store.bytes(), kBudget + kSendsAtOncePerReceiver * oneSend);
    EXPECT_EQ(store.bytes(), store.count() * oneSend);
    EXPECT_GT(store.dropped(), 0u);
    EXPECT_LT(queues.waiting(receiverAddress(toHung)), sends);
    EXPECT_NE(logged.find("dropped for the send memory budget (8 MB): " +
                          std::to_string(store.dropped()) + " dropped so far"),
              std::string::npos);
  }
}

// A working gate's send parked for its rule's delay, then a hung receiver's frames past the
// budget: the hung receiver holds the most, so its own oldest sends go and the parked one is
// still there to be sent when its delay passes.
TEST(SendQueues, PastTheBudgetAHungReceiverLosesItsOwnSendsNotAWorkingOnes) {
  testing::SilentListener hung;
  ASSERT_GT(hung.port(), 0);
  Receiver healthy;
  constexpr std::size_t kBudget = std::size_t{8} << 20;
  WaitingSends store(kBudget);
  SendQueues queues(store);
  const ControlSignal toHealthy = getRule(healthy.port(), 60000);
  ControlSignal toHung = framePost(hung.port());
  toHung.signal.URL = "http://127.0.0.1:" + std::to_string(hung.port()) + "/in";
  toHung.timeOutSend = 60000;
  // As the forwarder parks a delayed send: kept in the store, not yet queued.
  const WaitingSends::Ticket parked =
      store.keep(pendingSend(testing::pictureResult(), toHealthy, 1715331785));
  const ResultRecord frame = frameResult(1920, 1080);
  const std::size_t sends = kBudget / pendingSend(frame, toHung, 0).bytes() * 2 + 8;
  std::string logged;
  {
    const testing::CerrCapture capture;
    for (std::size_t i = 0; i < sends; ++i) {
      ResultRecord result = frame;
      result.frameJpeg = std::make_shared<FrameJpeg>();
      queues.enqueue(result, toHung, 1715331785);
    }
    logged = capture.text();
  }
  ASSERT_GT(store.dropped(), 0u);
  EXPECT_EQ(logged.find("Send to " + receiverAddress(toHealthy)), std::string::npos) << logged;
  EXPECT_NE(logged.find("Send to " + receiverAddress(toHung) + " dropped"), std::string::npos);
  ASSERT_TRUE(store.holds(parked));
  // Its delay passed: it is queued and made while the hung receiver's sends still hang.
  queues.enqueueKept(parked, receiverAddress(toHealthy));
  EXPECT_TRUE(healthy.waitFor(1));
}

TEST(SendQueues, ASlowButWorkingHttpsReceiverGetsAFullHdFrame) {
  const auto dir = testing::scratchDir() / "tls";
  ASSERT_TRUE(testing::makeTestCertificates(dir));
  setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  Receiver slow(dir / "server.pem", dir / "server.key");
  // It takes the body in small pieces with pauses: about two seconds for the frame.
  const ResultRecord frame = frameResult(1920, 1080);
  const ControlSignal rule = framePost(slow.port(), "https");
  const std::size_t pieces = pendingSend(frame, rule, 0).pictures.bytes() / 4096 + 1;
  slow.readPauseMs = static_cast<int>(std::max<std::size_t>(1, 2000 / pieces));
  WaitingSends store;
  std::atomic<bool> ended{false};
  SendQueues queues(store, [&](const PendingSend& send, const SendWatch& watch) {
    sendResult(send.record, send.pictures, send.rule, send.seconds, watch);
    ended = true;
  });
  {
    const testing::CerrCapture quiet;  // its answer may come after the read time-out
    queues.enqueue(frame, rule, 1715331785);
    ASSERT_TRUE(slow.waitFor(1));
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
  }
  unsetenv("SSL_CERT_FILE");
  const std::vector<testing::ReceivedRequest> got = slow.requests();
  ASSERT_FALSE(got[0].parts.empty());
  const std::string& image = got[0].parts[0].content;
  const cv::Mat picture = cv::imdecode(
      cv::Mat(1, static_cast<int>(image.size()), CV_8UC1, const_cast<char*>(image.data())),
      cv::IMREAD_COLOR);
  EXPECT_EQ(picture.size(), cv::Size(1920, 1080));
}

// A receiver that reads the request and then answers one byte of a status line every 50 ms,
// for as long as it runs: no single read waits long, the answer never ends.
class TricklingReceiver {
 public:
  TricklingReceiver() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0)
      return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      char buffer[4096];
      (void)::recv(connection, buffer, sizeof(buffer), 0);
      const std::string line = "HTTP/1.1 200 OK\r\nX-Slow: ";
      for (std::size_t i = 0; !stop_; ++i) {
        const char byte = i < line.size() ? line[i] : 'x';
        if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::close(connection);
    });
  }
  ~TricklingReceiver() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SendQueues, AnAnswerTrickledForeverIsCutByTheWholeSendBound) {
  EXPECT_EQ(wholeSendLimit(PendingSend{}), std::chrono::milliseconds(kWholeSendMinMs));
  EXPECT_EQ(
      wholeSendLimit(PendingSend{
          .pictures = {.carImage = std::vector<uchar>(kWholeSendSlowestBytesPerSecond * 60)}}),
      std::chrono::milliseconds(60000 + kSendBaseBytes * 1000 / kWholeSendSlowestBytesPerSecond));
  TricklingReceiver trickling;
  ASSERT_GT(trickling.port(), 0);
  std::atomic<bool> ended{false};
  WaitingSends store;
  // The bound is shortened here: the server's (kWholeSendMinMs) works the same way.
  SendQueues queues(
      store,
      [&](const PendingSend& send, const SendWatch& watch) {
        sendResult(send.record, send.pictures, send.rule, send.seconds, watch);
        ended = true;
      },
      kSendQueueLimit, [](const PendingSend&) { return std::chrono::milliseconds(1500); });
  std::string logged;
  {
    const testing::CerrCapture capture;
    // Each byte comes 50 ms after the last: the read time-out (the default 500 ms) never ends it.
    queues.enqueue(testing::pictureResult(), getRule(trickling.port(), ControlSignal{}.timeOutSend),
                   1715331785);
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    logged = capture.text();
  }
  EXPECT_NE(logged.find("HTTP(s) error: "), std::string::npos) << logged;
  EXPECT_EQ(store.count(), 0u);
}

}  // namespace
}  // namespace qoks
