// The forwarder: addresses, tag pairs, parking and cancelling with a clock of the test's own,
// and real sends to receivers inside the test over HTTP and HTTPS.
#include "control/result_sender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "control/testing/harbrin_fixture.h"
#include "control/waiting_sends.h"

namespace qoks {
namespace {

using testing::Receiver;

// Expected parts, in order: scheme with host, port, path, query, user, password. Missing pieces
// get defaults: port 80 (443 only after a lower-case https) and path "/". The user ends at the
// first colon, so "user:pa:ss" leaves "pa:ss" as the password, and a port is read up to its first
// non-digit, so "81x" gives 81.
TEST(SplitUrl, Table) {
  const struct {
    const char* url;
    UrlParts parts;
  } cases[] = {
      {"", {"", 80, "/", "", "", ""}},
      {"  \t\n", {"", 80, "/", "", "", ""}},
      {"gate.local/open?plate={plate}&t={datetime}",
       {"http://gate.local", 80, "/open", "plate={plate}&t={datetime}", "", ""}},
      {"https://gate.local/x", {"https://gate.local", 443, "/x", "", "", ""}},
      {"HTTPS://gate.local/x", {"HTTPS://gate.local", 80, "/x", "", "", ""}},
      {"https://user:pa:ss@gate.local:8443/x",
       {"https://gate.local", 8443, "/x", "", "user", "pa:ss"}},
      {"http://user@gate.local", {"http://gate.local", 80, "/", "", "user", ""}},
      {"http://gate.local:abc/x", {"http://gate.local", 80, "/x", "", "", ""}},
      {"http://gate.local:/x", {"http://gate.local", 80, "/x", "", "", ""}},
      {"http://gate.local:81x?q", {"http://gate.local", 81, "/", "q", "", ""}},
      {" http://gate.local/x?a=1 \r\n", {"http://gate.local", 80, "/x", "a=1", "", ""}},
      // an "@" in the path or query is data, not user information
      {"http://recv/hook?mail=a@b.example",
       {"http://recv", 80, "/hook", "mail=a@b.example", "", ""}},
      {"http://recv/a@b/c", {"http://recv", 80, "/a@b/c", "", "", ""}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since EXPECT_EQ lets the loop go on to the rows after it.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(splitUrl(c.url), c.parts);
  }
}

// Only outermost pairs count: a nested tag stays in the value as plain text, text between pairs is
// dropped, and a tag without its own closing tag yields no pair but keeps those found before it.
TEST(ParseTagPairs, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"<number>A1</number><cam>0</cam>", {{"number", "A1"}, {"cam", "0"}}},
      {"text <a>1</a> between <b></b> after", {{"a", "1"}, {"b", ""}}},
      {"<open>never closed", {}},
      {"<a>1</a><b>2", {{"a", "1"}}},
      {"<outer><inner>v</inner></outer>", {{"outer", "<inner>v</inner>"}}},
      {"<a>1</b>", {}},
      {"no tags > here <", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTagPairs(c.text), c.pairs);
  }
}

// Names stay readable and a value becomes three stars whatever its length, so even the empty one
// in "x=" is masked; a piece without "=" has no value and stays as it is.
TEST(MaskQueryValues, Table) {
  EXPECT_EQ(maskQueryValues(""), "");
  EXPECT_EQ(maskQueryValues("token=s3cret&plate=A1"), "token=***&plate=***");
  EXPECT_EQ(maskQueryValues("flag&x="), "flag&x=***");
}

// ---------------------------------------------------------------------------------------------
// Parking and cancelling

constexpr int64_t kMs = kTicksPerMillisecond;

// An open rule is sent at once; with typeOpen false the send is parked for timeOutClose
// milliseconds. notSendClose lets a later fired result of the same camera cancel it while parked.
ControlSignal rule(int32_t number, bool typeOpen, int32_t timeOutClose = 0,
                   bool notSendClose = false) {
  ControlSignal r;
  r.numSignal = number;
  r.typeOpen = typeOpen;
  r.timeOutClose = timeOutClose;
  r.notSendClose = notSendClose;
  return r;
}

// Carries no picture: the parking tests look only at camera and plate.
ResultRecord result(int32_t camera, const std::string& plate) {
  ResultRecord r;
  r.cameraId = camera;
  r.number = plate;
  return r;
}

// Runs the sender without network or real time: the first callback records each send as text, and
// time moves only when a test changes now. Parked sends leave only through an explicit releaseDue.
class Parking : public ::testing::Test {
 protected:
  std::vector<std::string> sent;  // "camera:plate:rule@second"
  // The sender's clock and the results' date are different clocks: the delays count on the
  // first, what is sent is dated by the second.
  int64_t now = 42 * kMs;
  // A million milliseconds is second 1000, hence the "@1000" in the expected texts.
  static constexpr int64_t kDate = 1'000'000 * kMs;
  // Both callbacks use members through this, so sent and now are declared before sender: they are
  // built first and destroyed after it.
  ResultSender sender{[this](const ResultRecord& r, const ControlSignal& s, int64_t seconds) {
                        sent.push_back(std::to_string(r.cameraId) + ":" + r.number + ":" +
                                       std::to_string(s.numSignal) + "@" + std::to_string(seconds));
                      },
                      [this] { return now; }};
};

TEST_F(Parking, OpenRulesGoAtOnceClosedOnesAfterTheirDelay) {
  const int64_t arrival = now;
  // The 300 ms rule stands before the 100 ms one, so a send that is not yet due must not hold back
  // a shorter delay behind it.
  sender.push(result(1, "A"), {rule(0, true), rule(1, false, 300), rule(2, false, 100)}, kDate,
              arrival);
  EXPECT_EQ(sent, (std::vector<std::string>{"1:A:0@1000"}));
  now = arrival + 99 * kMs;
  // One millisecond short of the shortest delay, so nothing may leave yet.
  sender.releaseDue();
  EXPECT_EQ(sent.size(), 1u);
  now = arrival + 100 * kMs;
  sender.releaseDue();
  now = arrival + 299 * kMs + kMs - 1;  // 299.9999 ms: whole milliseconds count
  sender.releaseDue();
  EXPECT_EQ(sent, (std::vector<std::string>{"1:A:0@1000", "1:A:2@1000"}));
  now = arrival + 300 * kMs;
  sender.releaseDue();
  // The released sends still carry second 1000, the date given to push, not the time of their
  // release.
  EXPECT_EQ(sent, (std::vector<std::string>{"1:A:0@1000", "1:A:2@1000", "1:A:1@1000"}));
  EXPECT_EQ(sender.parkedCount(), 0u);
}

TEST_F(Parking, ALaterFiredResultCancelsParkedSendsOfItsCameraThatAskForIt) {
  // Two parked sends of one camera that differ in notSendClose, so the cancelling below must pick
  // one and leave the other.
  sender.push(result(1, "A"), {rule(0, false, 500, true), rule(1, false, 500, false)}, kDate, now);
  sender.push(result(2, "B"), {rule(3, false, 500, true)}, kDate, now);
  // No fired rule: cancels nothing.
  sender.push(result(1, "C"), {}, kDate, now);
  EXPECT_EQ(sender.parkedCount(), 3u);
  // Any fired rule of camera 1, whatever its number, cancels camera 1's notSendClose sends.
  sender.push(result(1, "D"), {rule(2, true)}, kDate + 100 * kMs, now + 100 * kMs);
  // The date is 1,000,100 ms, which is cut to whole second 1000.
  EXPECT_EQ(sent, (std::vector<std::string>{"1:D:2@1000"}));
  // Rule 0 of camera 1 is gone. Rule 1 did not ask to be cancelled, and rule 3 belongs to camera
  // 2.
  EXPECT_EQ(sender.parkedCount(), 2u);
  now += 500 * kMs;
  sender.releaseDue();
  EXPECT_EQ(sent, (std::vector<std::string>{"1:D:2@1000", "1:A:1@1000", "2:B:3@1000"}));
}

// Parks 40 results for two minutes under a 4 MB budget and checks that memory is counted in
// encoded bytes, that the oldest sends make room for new ones, and that the survivors are still
// sent and give their bytes back.
TEST(ParkedSends, HoldOnlyTheirEncodedPicturesWithinTheSharedBudget) {
  // Each parked result posts its 1080p frame; the budget holds a handful of them.
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  int64_t now = 0;
  std::vector<std::string> sent;
  ResultSender sender(
      [&sent](const ResultRecord& r, const ControlSignal&, int64_t) { sent.push_back(r.number); },
      [&now] { return now; }, kBudget);
  ControlSignal delayed = rule(0, false, 120000);  // two minutes, nothing cancels it
  // Only a POST (type 1) holds pictures while it waits; with another type the sends would be too
  // small to reach the budget.
  delayed.signal.typeRequest = 1;
  delayed.signal.image = true;
  ResultRecord frame = testing::pictureResult();
  frame.image = testing::testPicture(1920, 1080);
  cv::Mat noise(frame.image.size(), frame.image.type());
  // Noise compresses badly, which keeps the JPEG near the size of a real camera frame. The upper
  // bound is exclusive, so values run from 0 to 23.
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(24));
  frame.image += noise;
  constexpr int kResults = 40;
  std::string logged;
  {
    const testing::CerrCapture capture;
    for (int i = 0; i < kResults; ++i) {
      // Copying the record shares the pixels, as cv::Mat counts references, so the loop does not
      // hold 40 decoded frames.
      ResultRecord one = frame;
      one.number = "P" + std::to_string(i);
      // The encoded frame is shared by everything that uses the same FrameJpeg; a new one for each
      // result makes each send hold bytes of its own.
      one.frameJpeg = std::make_shared<FrameJpeg>();
      sender.push(one, {delayed}, now, now);
    }
    logged = capture.text();
  }
  WaitingSends& waiting = sender.waiting();
  // An average, since the sends differ a little in the length of their plate text.
  const std::size_t oneSend = waiting.bytes() / waiting.count();
  // The bytes are the encoded frames, not the decoded ones (6 MB each).
  EXPECT_LT(oneSend, std::size_t{3} << 20);
  EXPECT_LE(waiting.bytes(), kBudget);
  EXPECT_GT(waiting.dropped(), 0u);
  // Each push ends up either waiting or dropped, so no send is lost without being counted.
  EXPECT_EQ(waiting.count() + waiting.dropped(), static_cast<std::size_t>(kResults));
  // The running total in the last line logged must match the store's own count.
  EXPECT_NE(logged.find("dropped for the send memory budget (4 MB): " +
                        std::to_string(waiting.dropped()) + " dropped so far"),
            std::string::npos);
  // The dropped ones were the oldest; the newest are sent when their delay passes.
  now = 120000 * kMs;
  // All were pushed at time 0 with the same delay, so one call releases all that are left.
  sender.releaseDue();
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kResults) - waiting.dropped());
  EXPECT_EQ(sent.back(), "P" + std::to_string(kResults - 1));
  // Plates are numbered from 0, so the first survivor has the number of drops as its number: with
  // 30 dropped, P0 to P29 are gone and P30 leads.
  EXPECT_EQ(sent.front(), "P" + std::to_string(waiting.dropped()));
  EXPECT_EQ(sender.parkedCount(), 0u);
  EXPECT_EQ(waiting.bytes(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Real sends

using testing::pictureResult;

// 2024-05-10 09:03:05 UTC.
constexpr int64_t kSecond = 1715331785;

// Calls sendResult directly, without queue or parking, against receivers inside the test. Each
// send ends before the next begins, so requests can be matched to sends by position.
class RealSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the zone so that the text for {datetime} does not depend on the machine; tzset makes
    // the C library read TZ again.
    setenv("TZ", "UTC", 1);
    tzset();
    // The environment belongs to the whole process: an authority set by an earlier HTTPS test
    // would otherwise still be trusted here.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  // Types are 0 for GET, 1 for POST and 2 for PUT. The time-out of 2000 ms leaves room for a
  // loaded machine.
  ControlSignal request(int32_t type, const std::string& url, const std::string& body = "") {
    ControlSignal r;
    r.signal.typeRequest = type;
    r.signal.URL = url;
    r.signal.body = body;
    r.timeOutSend = 2000;
    return r;
  }

  std::string base(const Receiver& receiver, const char* scheme = "http") {
    return std::string(scheme) + "://localhost:" + std::to_string(receiver.port());
  }

  // Sends and returns what went to the error stream.
  static std::string send(const ResultRecord& record, const ControlSignal& rule) {
    // The send is made on this thread, so the captured text is complete on return; an empty string
    // means that nothing was logged.
    const testing::CerrCapture capture;
    sendResult(record, rule, kSecond);
    return capture.text();
  }
};

TEST_F(RealSend, GetFillsTheTemplateAndAlwaysSendsTheQuestionMark) {
  Receiver receiver;
  const std::string host = "localhost:" + std::to_string(receiver.port());
  EXPECT_EQ(send(pictureResult(), request(0, host + "/open?plate={plate}&t={datetime}&d={direction}"
                                                    "&s={streamIdx}&k={unknown}&{{plate}}")),
            "");
  EXPECT_EQ(send(pictureResult(), request(0, host + "/bare")), "");
  ControlSignal auth = request(0, "http://gate:pa%20ss@" + host + "/auth");
  EXPECT_EQ(send(pictureResult(), auth), "");
  // Stops the test if a request is missing, as the lines below index the list without a check.
  ASSERT_TRUE(receiver.waitFor(3));
  const auto got = receiver.requests();
  EXPECT_EQ(got[0].method, "GET");
  // Known names are filled; an unknown name and a name in double braces go out unchanged.
  EXPECT_EQ(got[0].target,
            "/open?plate=A123BC77&t=2024-05-10T09-03-05&d=OUT&s=4&k={unknown}&{{plate}}");
  EXPECT_EQ(got[0].authorization, "");
  EXPECT_EQ(got[1].target, "/bare?");
  EXPECT_EQ(got[2].authorization, "Basic Z2F0ZTpwYSUyMHNz");  // "gate:pa%20ss" as written
}

// A filled value must stay one value: unescaped, the "&" in the first plate would start a second
// parameter and the "#" would end the query. Bytes that are not valid UTF-8 are escaped one by
// one.
TEST_F(RealSend, GetEncodesTheValuesItFillsIntoTheAddress) {
  Receiver receiver;
  const std::string host = "localhost:" + std::to_string(receiver.port());
  const struct {
    const char* plate;
    const char* target;
  } cases[] = {
      {"A1&gate=open", "/open?plate=A1%26gate%3Dopen&s=4"},
      {"A1#x", "/open?plate=A1%23x&s=4"},
      {"A1/../x?y", "/open?plate=A1%2F..%2Fx%3Fy&s=4"},
      {"A1 +%", "/open?plate=A1%20%2B%25&s=4"},
      {"\xC0\xC1\r\n", "/open?plate=%C0%C1%0D%0A&s=4"},
  };
  for (const auto& c : cases) {
    ResultRecord record = pictureResult();
    record.number = c.plate;
    EXPECT_EQ(send(record, request(0, host + "/open?plate={plate}&s={streamIdx}")), "");
  }
  ASSERT_TRUE(receiver.waitFor(std::size(cases)));
  const auto got = receiver.requests();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i].target, cases[i].target);
}

// Checks the order and form of the parts: first the four pictures, then one text part for each tag
// pair of the body, with the text between the pairs left out.
TEST_F(RealSend, PostCarriesPicturesInOrderThenTextParts) {
  Receiver receiver;
  ControlSignal post =
      request(1, base(receiver) + "/in/{plate}?dropped=1",
              "<number>{plate}</number> <cam>{streamIdx}</cam><dir>{direction}</dir>");
  post.signal.image = post.signal.smallImage = post.signal.plateImage = post.signal.carImage = true;
  EXPECT_EQ(send(pictureResult(), post), "");
  ASSERT_TRUE(receiver.waitFor(1));
  const testing::ReceivedRequest got = receiver.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/in/{plate}");  // the address is not filled, its query not sent
  const struct {
    const char* name;
    int width;
    int height;
  } pictures[] = {
      {"image", 64, 48}, {"smallImage", 32, 24}, {"plateImage", 20, 10}, {"carImage", 30, 40}};
  // Four pictures and three text parts.
  ASSERT_EQ(got.parts.size(), 7u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(pictures[i].name);
    const testing::ReceivedPart& part = got.parts[i];
    EXPECT_EQ(part.name, pictures[i].name);
    EXPECT_EQ(part.filename, pictures[i].name);
    EXPECT_EQ(part.contentType, "application/octet-stream");
    // The matrix only wraps the received bytes, without a copy, and its constructor wants a
    // non-const pointer, hence the cast; decoding just reads them.
    const cv::Mat picture = cv::imdecode(cv::Mat(1, static_cast<int>(part.content.size()), CV_8UC1,
                                                 const_cast<char*>(part.content.data())),
                                         cv::IMREAD_COLOR);
    EXPECT_EQ(picture.cols, pictures[i].width);
    EXPECT_EQ(picture.rows, pictures[i].height);
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"number", "A123BC77"}, {"cam", "4"}, {"dir", "OUT"}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Text parts start at index 4, right after the pictures.
    const testing::ReceivedPart& part = got.parts[4 + i];
    EXPECT_EQ(part.name, texts[i].first);
    EXPECT_EQ(part.filename, texts[i].first);
    EXPECT_EQ(part.contentType, "text/plain");
    EXPECT_EQ(part.content, texts[i].second);
  }
}

// A picture that cannot be made costs only its own part: the request still goes out with the rest
// and nothing is logged.
TEST_F(RealSend, PicturePartsLeftOutWhenTheyCannotBeMade) {
  Receiver receiver;
  ControlSignal post = request(1, base(receiver) + "/in", "<n>{plate}</n>");
  post.signal.image = post.signal.smallImage = post.signal.plateImage = post.signal.carImage = true;
  // Joins the part names with a space after each, so one comparison checks both which parts came
  // and their order.
  const auto names = [](const testing::ReceivedRequest& r) {
    std::string out;
    for (const auto& p : r.parts) out += p.name + " ";
    return out;
  };

  ResultRecord outside = pictureResult();
  // The plate crop is 20 wide and the frame 64: 45 + 20 = 65.
  outside.x = 45;           // one column beyond the right edge
  outside.objectType = -1;  // no vehicle
  EXPECT_EQ(send(outside, post), "");
  ResultRecord tiny = pictureResult();
  tiny.image = testing::testPicture(1, 1);  // too small to halve, crops outside
  EXPECT_EQ(send(tiny, post), "");
  ResultRecord none = pictureResult();
  none.image = cv::Mat();
  EXPECT_EQ(send(none, post), "");
  // The same picture flags on a PUT, which sends text parts only.
  ControlSignal put = post;
  put.signal.typeRequest = 2;
  EXPECT_EQ(send(pictureResult(), put), "");
  ASSERT_TRUE(receiver.waitFor(4));
  const auto got = receiver.requests();
  EXPECT_EQ(names(got[0]), "image smallImage n ");
  EXPECT_EQ(names(got[1]), "image n ");
  EXPECT_EQ(names(got[2]), "n ");
  EXPECT_EQ(got[3].method, "PUT");
  EXPECT_EQ(names(got[3]), "n ");
}

TEST_F(RealSend, BodyEncoding) {
  Receiver receiver;
  // "Б" is 0xC1 in code page 1251 and D0 91 in UTF-8.
  ControlSignal put = request(2, base(receiver) + "/p", "<t>\xC1{plate}</t>");
  EXPECT_EQ(send(pictureResult(), put), "");
  // With 1 the body is converted from code page 1251 to UTF-8; by default its bytes go out as they
  // are.
  put.signal.bodyEncoding = 1;
  EXPECT_EQ(send(pictureResult(), put), "");
  ASSERT_TRUE(receiver.waitFor(2));
  // The literal is split because a hex escape takes in every hex digit that follows, and the plate
  // begins with some.
  EXPECT_EQ(receiver.requests()[0].parts.at(0).content,
            "\xC1"
            "A123BC77");
  EXPECT_EQ(receiver.requests()[1].parts.at(0).content,
            "\xD0\x91"
            "A123BC77");
}

TEST_F(RealSend, FailuresAreLoggedAndNothingElseHappens) {
  // A port nobody listens on.
  const int closed = testing::freeLoopbackPort();
  const std::string refused =
      send(pictureResult(), request(0, "http://localhost:" + std::to_string(closed) + "/x"));
  EXPECT_EQ(refused, "HTTP(s) error: Connection\n");

  // A listener that never answers: the read time-out ends the send.
  testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  ControlSignal slow = request(0, "http://localhost:" + std::to_string(silent.port()) + "/x");
  // Short, to keep the test quick; the listener never answers, so a longer one would end the same
  // way.
  slow.timeOutSend = 50;
  EXPECT_EQ(send(pictureResult(), slow), "HTTP(s) error: Read\n");

  // A scheme the client does not speak ends that send only.
  EXPECT_EQ(send(pictureResult(), request(0, "ftp://localhost/x"))
                .rfind("sendResult failed: host:ftp://localhost:80", 0),
            0u);
  // Another request type sends nothing and logs nothing.
  Receiver receiver;
  EXPECT_EQ(send(pictureResult(), request(3, base(receiver) + "/x")), "");
  // Proves that the receiver works: the only request it ever gets is this one, so the type 3 send
  // before it never arrived.
  EXPECT_EQ(send(pictureResult(), request(0, base(receiver) + "/after")), "");
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.requests()[0].path, "/after");
}

TEST_F(RealSend, HttpsVerifiesTheReceiverAgainstTrustedAuthorities) {
  const std::filesystem::path certificates = testing::scratchDir() / "tls";
  ASSERT_TRUE(testing::makeTestCertificates(certificates));
  // Given a certificate and key, the receiver speaks HTTPS.
  Receiver receiver(certificates / "server.pem", certificates / "server.key");
  ControlSignal get = request(0, base(receiver, "https") + "/secure?plate={plate}");

  // Not trusted: nothing is received.
  const std::string untrusted = send(pictureResult(), get);
  // A search limited to position 0 tests for a prefix; the rest of the message is left open and
  // printed on failure.
  EXPECT_EQ(untrusted.rfind("HTTP(s) error: ", 0), 0u) << untrusted;
  EXPECT_TRUE(receiver.requests().empty());

  // Takes effect with the next send, with no restart: the same request that just failed now
  // passes.
  setenv("SSL_CERT_FILE", (certificates / "ca.pem").c_str(), 1);
  EXPECT_EQ(send(pictureResult(), get), "");
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(receiver.requests()[0].target, "/secure?plate=A123BC77");
  // The certificate also names the loopback address.
  EXPECT_EQ(send(pictureResult(),
                 request(0, "https://127.0.0.1:" + std::to_string(receiver.port()) + "/ip")),
            "");
  ASSERT_TRUE(receiver.waitFor(2));
  EXPECT_EQ(receiver.requests()[1].target, "/ip?");
}

TEST_F(RealSend, HttpsChecksTheReceiversName) {
  // A trusted authority, but the certificate names another host.
  const std::filesystem::path certificates = testing::scratchDir() / "tls";
  // Replaces the names in the certificate, while base() still connects to localhost, so only the
  // name check can fail.
  ASSERT_TRUE(testing::makeTestCertificates(certificates, "DNS:gate.example"));
  Receiver receiver(certificates / "server.pem", certificates / "server.key");
  setenv("SSL_CERT_FILE", (certificates / "ca.pem").c_str(), 1);
  const std::string log = send(pictureResult(), request(0, base(receiver, "https") + "/x"));
  EXPECT_EQ(log.rfind("HTTP(s) error: ", 0), 0u) << log;
  // The handshake fails before any request is sent, so the plate does not reach a receiver with
  // the wrong name.
  EXPECT_TRUE(receiver.requests().empty());
}

}  // namespace
}  // namespace qoks
