// The forwarder's queues: one per receiver address, bounded, holding only the pictures a rule
// posts, and one deadline for a whole send; with real receivers on loopback.
#include "control/send_queues.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/testing/cerr_capture.h"
#include "common/testing/free_port.h"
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

TEST(PostedPictures, ARuleHoldsOnlyThePicturesItPosts) {
  const ResultRecord result = testing::pictureResult();
  const struct {
    const char* name;
    int32_t type;
    bool image, smallImage, plateImage, carImage;
    bool frame, plate, car;
  } cases[] = {
      {"GET", 0, true, true, true, true, false, false, false},
      {"PUT", 2, true, true, true, true, false, false, false},
      {"POST without pictures", 1, false, false, false, false, false, false, false},
      {"POST of the frame", 1, true, false, false, false, true, false, false},
      {"POST of the half frame and the plate", 1, false, true, true, false, true, true, false},
      {"POST of the plate alone", 1, false, false, true, false, false, true, false},
      {"POST of both crops", 1, false, false, true, true, false, true, true},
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
    EXPECT_EQ(!pictures.frame.empty(), c.frame);
    EXPECT_EQ(!pictures.plate.empty(), c.plate);
    EXPECT_EQ(!pictures.car.empty(), c.car);
    // Without the frame, a crop keeps nothing of the frame's pixels alive.
    for (const cv::Mat* crop : {&pictures.plate, &pictures.car}) {
      if (!crop->empty() && !c.frame) {
        EXPECT_NE(crop->u, result.image.u);
      }
    }
    if (c.plate) {
      EXPECT_EQ(cv::norm(pictures.plate, result.image(cv::Rect(44, 8, 20, 10)), cv::NORM_INF), 0);
    }
  }
}

TEST(SendQueues, AHungReceiverHoldsOnlyItsOwnBoundedQueue) {
  testing::SilentListener hung;  // takes connections and never answers
  ASSERT_GT(hung.port(), 0);
  Receiver healthy;
  constexpr std::size_t kLimit = 4;
  constexpr int kSends = 20;
  SendQueues queues({}, kLimit);
  const ControlSignal toHung = getRule(hung.port(), 60000);
  // The first send hangs in the worker; the ones after it wait.
  queues.enqueue(testing::pictureResult(), toHung, 1715331785);
  ASSERT_TRUE(waitUntil([&] { return queues.waiting(receiverAddress(toHung)) == 0; }));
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

  // The healthy receiver gets its result while the hung one's queue has not moved.
  queues.enqueue(testing::pictureResult(), getRule(healthy.port(), 60000), 1715331785);
  EXPECT_TRUE(healthy.waitFor(1));
  EXPECT_EQ(queues.waiting(receiverAddress(toHung)), kLimit);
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

TEST(SendQueues, AWholeSendHasOneDeadline) {
  TricklingReceiver trickling;
  ASSERT_GT(trickling.port(), 0);
  std::atomic<bool> ended{false};
  SendQueues queues([&](const PendingSend& send, const SendWatch& watch) {
    sendResult(send.record, send.pictures, send.rule, send.seconds, watch);
    ended = true;
  });
  std::string logged;
  {
    const testing::CerrCapture capture;
    // Each read waits far less than 500 ms; only a deadline for the whole send ends it.
    queues.enqueue(testing::pictureResult(), getRule(trickling.port(), 500), 1715331785);
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    logged = capture.text();
  }
  EXPECT_NE(logged.find("HTTP(s) error: "), std::string::npos) << logged;
}

}  // namespace
}  // namespace qoks
