// Results through the real program: journalled and stored, forwarded at once, after a delay,
// cancelled by a later result, and to an HTTPS receiver only when its authority is trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/testing/test_support.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using testing::DataInput;
using testing::HarbrinFolder;
using testing::Receiver;

ControlSignal getRule(int32_t number, const std::string& url) {
  ControlSignal rule;
  rule.numSignal = number;
  rule.on = true;
  rule.typeSendAll = true;
  rule.signal.URL = url;
  return rule;
}

class HarbrinForward : public ::testing::Test {
 protected:
  HarbrinForward()
      : folder(testing::scratchDir() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    setenv("TZ", "UTC", 1);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  void post(const std::string& plate, int32_t camera = 0) {
    DataInput input;
    input.plate = plate;
    input.cameraId = camera;
    const auto answer =
        testing::postDataInput(folder.port, testing::dataInputForm(input, folder.resultKey()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "OK");
  }

  static std::vector<std::string> targets(Receiver& receiver) {
    std::vector<std::string> out;
    for (const auto& request : receiver.requests()) out.push_back(request.target);
    std::sort(out.begin(), out.end());
    return out;
  }

  HarbrinFolder folder;
};

TEST_F(HarbrinForward, AtOnceAfterTheDelayAndCancelledByALaterResult) {
  Receiver receiver;
  const std::string base = "http://localhost:" + std::to_string(receiver.port());
  ControlSignal now = getRule(0, base + "/now?plate={plate}");
  ControlSignal late = getRule(1, base + "/late?plate={plate}");
  late.typeOpen = false;
  late.timeOutClose = 300;
  ControlSignal cancelled = getRule(2, base + "/cancel?plate={plate}");
  cancelled.typeOpen = false;
  // Parked long enough for the next two results to arrive first even on a loaded machine (the
  // later one must find it still parked to cancel it).
  constexpr int kCancelDelayMs = 5000;
  cancelled.timeOutClose = kCancelDelayMs;
  cancelled.notSendClose = true;
  folder.cameras = {{0, {now, late, cancelled}}, {1, {now}}};
  auto server = folder.start();
  ASSERT_TRUE(server);

  const auto first = std::chrono::steady_clock::now();
  post("A1[23]");   // markup is not forwarded
  post("B456", 1);  // another camera cancels nothing
  post("C789");     // cancels the first result's parked "/cancel" only
  ASSERT_TRUE(receiver.waitFor(6));
  EXPECT_EQ(targets(receiver),
            (std::vector<std::string>{"/cancel?plate=C789", "/late?plate=A123", "/late?plate=C789",
                                      "/now?plate=A123", "/now?plate=B456", "/now?plate=C789"}));
  for (const auto& request : receiver.requests()) {
    if (request.path == "/late") {
      EXPECT_GE(request.at - first, std::chrono::milliseconds(300));
    }
    if (request.path == "/cancel") {
      EXPECT_GE(request.at - first, std::chrono::milliseconds(kCancelDelayMs));
    }
  }
  EXPECT_EQ(folder.stop(*server), 0);
  EXPECT_EQ(receiver.requests().size(), 6u);
}

TEST_F(HarbrinForward, ResultsAreJournalledAndStored) {
  Receiver receiver;
  folder.control.modeDB = 1;
  folder.cameras = {
      {3, {getRule(1, "http://localhost:" + std::to_string(receiver.port()) + "/x")}}};
  auto server = folder.start();
  ASSERT_TRUE(server);
  post("A123BC77", 3);
  post("A123BC77", 4);  // not configured: neither journalled nor forwarded
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(folder.stop(*server), 0);

  std::string journal;
  for (const auto& entry : fs::recursive_directory_iterator(folder.journal))
    if (entry.path().extension() == ".txt") journal += testing::readFileBytes(entry.path());
  EXPECT_NE(journal.find("number: A123BC77, direction: IN"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SIGNALS: 1"), std::string::npos) << journal;  // rule at position 0
  EXPECT_FALSE(fs::exists(folder.journal / "stream4"));
  EXPECT_TRUE(fs::exists(folder.journal / "control_loskett_v1.db"));
  EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST_F(HarbrinForward, EmptiedFoldersStandForTheDefaultFolder) {
  folder.main.systemLogPath.clear();
  folder.main.recogLogPath.clear();
  folder.cameras = {{0, {}}};
  auto server = folder.start();
  ASSERT_TRUE(server);
  post("A1");
  EXPECT_EQ(folder.stop(*server), 0);
  EXPECT_TRUE(fs::exists(folder.dir / "logs" / "HarbrinLog.txt"));
  EXPECT_TRUE(fs::exists(folder.dir / "logs" / "stream0"));
  EXPECT_FALSE(fs::exists("/stream0"));
}

TEST_F(HarbrinForward, HttpsReceiverOnlyWithTrustedAuthority) {
  const fs::path certificates = testing::scratchDir() / "tls";
  ASSERT_TRUE(testing::makeTestCertificates(certificates));
  Receiver receiver(certificates / "server.pem", certificates / "server.key");
  ControlSignal rule =
      getRule(0, "https://localhost:" + std::to_string(receiver.port()) + "/s?p={plate}");
  // The whole send (handshake included) has this long, far more than a busy machine needs.
  rule.timeOutSend = 30000;
  folder.cameras = {{0, {rule}}};

  auto untrusted = folder.start();
  ASSERT_TRUE(untrusted);
  post("A1");
  // A refused handshake may take seconds on a busy machine.
  EXPECT_TRUE(folder.waitForLog("HTTP(s) error: ", 60000));
  EXPECT_EQ(folder.stop(*untrusted), 0);
  EXPECT_TRUE(receiver.requests().empty());

  // The program's environment names the test's authority.
  setenv("SSL_CERT_FILE", (certificates / "ca.pem").c_str(), 1);
  auto trusted = folder.start();
  ASSERT_TRUE(trusted);
  post("B2");
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(receiver.requests()[0].target, "/s?p=B2");
  EXPECT_EQ(folder.stop(*trusted), 0);
}

}  // namespace
}  // namespace qoks
