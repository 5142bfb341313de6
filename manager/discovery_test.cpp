#include "manager/discovery.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/program_dir.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "manager/ui/headless_host.h"
#include "manager/ui_texts.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// True when this process has no child left, running or unreaped.
bool noChildren() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(RtspCredentials, AreEncodedIntoTheUserInfo) {
  struct Case {
    const char* address;
    const char* login;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"rtsp://10.0.0.2:554/stream1", "admin", "12345", "rtsp://admin:12345@10.0.0.2:554/stream1"},
      {"rtsp://old:secret@10.0.0.2/s", "admin", "12345", "rtsp://admin:12345@10.0.0.2/s"},
      {"rtsp://10.0.0.2/s", "", "", "rtsp://:@10.0.0.2/s"},
      {"http://10.0.0.2/s", "admin", "12345", "http://10.0.0.2/s"},
      {"RTSP://10.0.0.2/s", "admin", "12345", "RTSP://10.0.0.2/s"},
      {"", "admin", "12345", ""},
      // Reserved characters stay inside the user info.
      {"rtsp://10.0.0.2/s", "ad min", "p@ss:w/rd%?#",
       "rtsp://ad%20min:p%40ss%3Aw%2Frd%25%3F%23@10.0.0.2/s"},
      {"rtsp://10.0.0.2/s", "камера", "-._~",
       "rtsp://%D0%BA%D0%B0%D0%BC%D0%B5%D1%80%D0%B0:-._~@10.0.0.2/s"},
      // An "@" after the authority is no user info: the host stays.
      {"rtsp://10.0.0.2/path@x", "u", "p", "rtsp://u:p@10.0.0.2/path@x"},
      {"rtsp://10.0.0.2?user=a@b", "u", "p", "rtsp://u:p@10.0.0.2?user=a@b"},
      {"rtsp://10.0.0.2#a@b", "u", "p", "rtsp://u:p@10.0.0.2#a@b"},
      {"rtsp://old:pa@ss@10.0.0.2/x@y", "u", "p", "rtsp://u:p@10.0.0.2/x@y"},
      {"rtsp://", "u", "p", "rtsp://u:p@"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insertRtspCredentials(c.address, c.login, c.password), c.expected) << c.address;
  }
}

TEST(RtspAnswer, ParsesTheToolsDocument) {
  struct Case {
    const char* text;
    const char* result;
    const char* log;
  };
  const Case cases[] = {
      {R"({"rtsp":"rtsp://10.0.0.2/s"})", "rtsp://10.0.0.2/s", ""},
      {R"(  {"name":"x","rtsp":"rtsp://a"}  )", "rtsp://a", ""},
      {R"({})", "error", ""},
      {R"({"RTSP":"rtsp://a"})", "error", ""},
      {R"({"rtsp":5})", "", "[QOKS] parseRTSP parse error type \n"},
      {R"(["rtsp"])", "", "[QOKS] parseRTSP parse error type \n"},
      {R"("rtsp")", "", "[QOKS] parseRTSP parse error type \n"},
      {R"({"rtsp":)", "", "[QOKS] parseRTSP parse error at byte 9\n"},
      {"not json", "", "[QOKS] parseRTSP parse error at byte 2\n"},
      {"", "", "[QOKS] parseRTSP parse error at byte 1\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream log;
    EXPECT_EQ(parseRTSP(c.text, log), c.result) << c.text;
    EXPECT_EQ(log.str(), c.log) << c.text;
  }
}

TEST(CameraCredentialSetting, DefaultsToTheFactoryValue) {
  const fs::path configs = qoks::testing::scratchDir() / "configs";
  fs::create_directories(configs);
  ::unsetenv("QOKS_CAMERA_LOGIN");
  ::unsetenv("QOKS_CAMERA_PASSWORD");
  CameraCredentials credentials = loadCameraCredentials(configs);
  EXPECT_EQ(credentials.login, "kelvo");
  EXPECT_EQ(credentials.password, "kelvo");
  qoks::testing::writeFileBytes(configs / "camera.login", "operator\n");
  qoks::testing::writeFileBytes(configs / "camera.password", "from file\nsecond line\n");
  credentials = loadCameraCredentials(configs);
  EXPECT_EQ(credentials.login, "operator");
  EXPECT_EQ(credentials.password, "from file");
  ::setenv("QOKS_CAMERA_LOGIN", "env login", 1);
  ::setenv("QOKS_CAMERA_PASSWORD", "", 1);
  credentials = loadCameraCredentials(configs);
  EXPECT_EQ(credentials.login, "env login");
  EXPECT_EQ(credentials.password, "");
}

// A program folder with the stand-in as `camprobe`, a headless GUI, and a shorter time limit
// for the tool than the real 20 s.
class Discovery : public ::testing::Test {
 protected:
  // The limit for a tool that answers: far beyond what the stand-in (a sanitizer build) takes to
  // start, record its launch and answer on a machine loaded far beyond its cores, where one
  // launch has taken 5 s and more than 10 s at worst; only a fault meets it.
  static constexpr int kToolLimitMs = 120000;
  // The limit for a tool that hangs: the attempt is ended by the manager however short it is
  // (the stand-in may not have started by then).
  static constexpr int kHangLimitMs = 1500;
  // A tool that hangs waits far longer than any limit here: an attempt that ends sooner was
  // ended by the manager, not by the tool.
  static constexpr int kHangsMs = 600000;
  static std::string hangs() { return std::to_string(kHangsMs); }

  void SetUp() override {
    scratch_ = qoks::testing::testScratchDir();
    fs::create_directories(scratch_ / "bin");
    fs::copy_file(platform::programDir() / "manager_standin", scratch_ / "bin" / "camprobe");
    ::setenv("STANDIN_RECORD_DIR", scratch_.c_str(), 1);
    for (const char* name : {"STANDIN_CAMPROBE_OUTPUT", "STANDIN_CAMPROBE_BYTES",
                             "STANDIN_CAMPROBE_DELAY_MS", "STANDIN_CAMPROBE_STDERR"}) {
      ::unsetenv(name);
    }
    tool_ = probeToolIn(scratch_ / "bin");
    tool_.timeoutMs = kToolLimitMs;
  }

  // Serves the GUI queue until `done` holds, as long as a tool that answers may take.
  ::testing::AssertionResult serveUntil(const std::function<bool()>& done) {
    return qoks::testing::waitUntil(
        [&] {
          ui_.pump();
          return done();
        },
        std::chrono::milliseconds(kToolLimitMs) + std::chrono::seconds(10));
  }
  // The scan dialog's script: wait for the worker to end the dialog.
  void waitForEnd() {
    host_.onModal(kScanDialog, [this](ui::Dialog& dialog) {
      EXPECT_TRUE(dialog.isEnabled(kDiscoveryProgress));  // the bar runs
      EXPECT_TRUE(serveUntil([&] { return dialog.ended(); }));
    });
  }
  std::vector<std::string> launches() {
    std::ifstream in(scratch_ / "launches.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path scratch_;
  ProbeTool tool_;
  ui::HeadlessHost host_;
  ui::Ui ui_{host_};
};

TEST_F(Discovery, ScanReturnsTheToolsOutput) {
  struct Case {
    const char* name;
    const char* output;
    const char* stderrText;
    const char* bytes;
    const char* delayMs;
    std::size_t maxBytes;
    std::size_t expectedBytes;  // of the scan's result
  };
  const std::string list = R"({"cameras":[{"ip":"10.0.0.2","name":"Gate"}]})";
  const std::string hang = hangs();
  const Case cases[] = {
      {"scan list", list.c_str(), nullptr, nullptr, nullptr, kProbeToolMaxOutputBytes, list.size()},
      // Both streams share one pipe.
      {"error stream", list.c_str(), "warning\n", nullptr, nullptr, kProbeToolMaxOutputBytes,
       list.size() + 8},
      // Far more than a pipe holds: read while the tool writes.
      {"large", list.c_str(), nullptr, "1000000", nullptr, kProbeToolMaxOutputBytes,
       1000000 + list.size()},
      {"oversized", list.c_str(), nullptr, "1000000", nullptr, 100000, 0},
      {"hangs past the limit", list.c_str(), nullptr, nullptr, hang.c_str(),
       kProbeToolMaxOutputBytes, 0},
  };
  for (const auto& c : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("STANDIN_CAMPROBE_OUTPUT", c.output);
    set("STANDIN_CAMPROBE_STDERR", c.stderrText);
    set("STANDIN_CAMPROBE_BYTES", c.bytes);
    set("STANDIN_CAMPROBE_DELAY_MS", c.delayMs);
    tool_.maxOutputBytes = c.maxBytes;
    tool_.timeoutMs = c.delayMs != nullptr ? kHangLimitMs : kToolLimitMs;
    waitForEnd();
    const auto begin = Clock::now();
    const std::string output = runScanDialog(ui_, tool_);
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(kHangsMs)) << c.name;
    EXPECT_EQ(output.size(), c.expectedBytes) << c.name;
    if (c.expectedBytes != 0) {
      EXPECT_NE(output.find(list), std::string::npos) << c.name;
    }
    EXPECT_TRUE(noChildren()) << c.name;
  }
  EXPECT_EQ(host_.unfinishedDialogs(), 0);
  EXPECT_EQ(launches().front(), "camprobe\t-scan");
}

TEST_F(Discovery, ScanWithoutTheToolOrCancelledGivesNothing) {
  fs::remove(tool_.program);
  waitForEnd();
  EXPECT_EQ(runScanDialog(ui_, tool_), "");
  EXPECT_EQ(host_.unfinishedDialogs(), 0);  // ended by the worker, not by the script's end

  // Cancelled while the tool is silent: the tool is ended at once and its late result is lost.
  fs::copy_file(platform::programDir() / "manager_standin", tool_.program);
  ::setenv("STANDIN_CAMPROBE_DELAY_MS", hangs().c_str(), 1);
  ::setenv("STANDIN_CAMPROBE_OUTPUT", R"({"cameras":[]})", 1);
  tool_.timeoutMs = kHangsMs / 2;
  host_.onModal(kScanDialog, [](ui::Dialog& dialog) { dialog.click(ui::kIdCancel); });
  const auto begin = Clock::now();
  EXPECT_EQ(runScanDialog(ui_, tool_), "");
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(tool_.timeoutMs));  // not the limit
  EXPECT_TRUE(noChildren());
}

TEST_F(Discovery, ProbeFindsTheAddressAndInsertsTheCredentials) {
  ::setenv("STANDIN_CAMPROBE_OUTPUT", R"({"rtsp":"rtsp://old:x@10.0.0.3:554/live"})", 1);
  const std::vector<ProbeTarget> cameras = {{"10.0.0.2", "Gate"}, {"10.0.0.3", "Yard cam"}};
  host_.onModal(kProbeDialog, [this](ui::Dialog& dialog) {
    EXPECT_EQ(dialog.items(kProbeList),
              (std::vector<std::string>{"10.0.0.2 Gate", "10.0.0.3 Yard cam"}));
    EXPECT_EQ(dialog.selection(kProbeList), 0);
    EXPECT_EQ(dialog.text(kProbeLogin), "factory");
    EXPECT_EQ(dialog.text(kProbePassword), "default");
    dialog.choose(kProbeList, 1);
    dialog.type(kProbeLogin, "ad min");
    dialog.type(kProbePassword, "p@ss \"word\"; rm -rf");
    dialog.click(ui::kIdOk);
    EXPECT_FALSE(dialog.isEnabled(ui::kIdOk));
    EXPECT_FALSE(dialog.isEnabled(ui::kIdCancel));
    EXPECT_TRUE(serveUntil([&] { return dialog.ended(); }));
  });
  std::string address = "unchanged";
  EXPECT_EQ(runProbeDialog(ui_, tool_, cameras, {"factory", "default"}, address), ui::kIdOk);
  EXPECT_EQ(address, "rtsp://ad%20min:p%40ss%20%22word%22%3B%20rm%20-rf@10.0.0.3:554/live");
  // Login and password reached the tool as arguments of their own.
  EXPECT_EQ(launches(),
            (std::vector<std::string>{"camprobe\t-rtsp\t10.0.0.3\tad min\tp@ss \"word\"; rm -rf"}));
  EXPECT_TRUE(host_.shownBoxes().empty());
  EXPECT_TRUE(noChildren());
}

TEST_F(Discovery, FailedProbesKeepTheDialogOpenForAnotherAttempt) {
  struct Attempt {
    const char* name;
    const char* output;
    bool hangs;
  };
  const Attempt attempts[] = {
      {"no answer", "", false},
      {"no rtsp key", R"({"cameras":[]})", false},
      {"not json", "camera says no", false},
      {"hangs past the limit", R"({"rtsp":"rtsp://late"})", true},
  };
  host_.onModal(kProbeDialog, [&](ui::Dialog& dialog) {
    std::size_t answered = 0;
    for (const auto& attempt : attempts) {
      ::setenv("STANDIN_CAMPROBE_OUTPUT", attempt.output, 1);
      if (attempt.hangs) {
        ::setenv("STANDIN_CAMPROBE_DELAY_MS", hangs().c_str(), 1);
        tool_.timeoutMs = kHangLimitMs;
      }
      const std::size_t boxes = host_.shownBoxes().size();
      dialog.click(ui::kIdOk);
      ASSERT_TRUE(serveUntil([&] { return dialog.isEnabled(ui::kIdOk) || dialog.ended(); }))
          << attempt.name;
      ASSERT_FALSE(dialog.ended()) << attempt.name;
      ASSERT_EQ(host_.shownBoxes().size(), boxes + 1) << attempt.name;
      const auto& box = host_.shownBoxes().back();
      EXPECT_EQ(box.text, uiTextUtf8(kUiRtspProbeFailed)) << attempt.name;
      EXPECT_EQ(box.text, "Невозможно получить rtsp ссылку по технологии ONVIF!");
      EXPECT_EQ(box.caption, uiTextUtf8(kUiCaptionMessage));
      EXPECT_EQ(box.style, ui::MessageBoxStyle::errorOk);
      EXPECT_EQ(box.ownerTemplate, kProbeDialog);
      EXPECT_TRUE(dialog.isEnabled(ui::kIdCancel));
      EXPECT_FALSE(dialog.isEnabled(kDiscoveryProgress));  // the bar stopped
      // Each answering attempt ran the tool once. A tool that hangs is ended at its limit,
      // which on a busy machine can come before the stand-in has recorded its launch.
      if (!attempt.hangs) {
        EXPECT_EQ(launches().size(), ++answered) << attempt.name;
      }
    }
    dialog.click(ui::kIdCancel);
  });
  std::string address = "unchanged";
  EXPECT_EQ(runProbeDialog(ui_, tool_, {{"10.0.0.2", "Gate"}}, {"kelvo", "kelvo"}, address),
            ui::kIdCancel);
  EXPECT_EQ(address, "unchanged");
  EXPECT_TRUE(noChildren());
}

TEST_F(Discovery, ProbeEndsWithoutACameraOrTheTool) {
  // Nothing to choose.
  host_.onModal(kProbeDialog, [](ui::Dialog& dialog) { dialog.click(ui::kIdOk); });
  std::string address = "unchanged";
  EXPECT_EQ(runProbeDialog(ui_, tool_, {}, {"kelvo", "kelvo"}, address), ui::kIdCancel);
  // The tool is missing.
  fs::remove(tool_.program);
  host_.onModal(kProbeDialog, [this](ui::Dialog& dialog) {
    dialog.click(ui::kIdOk);
    EXPECT_TRUE(serveUntil([&] { return dialog.ended(); }));
  });
  EXPECT_EQ(runProbeDialog(ui_, tool_, {{"10.0.0.2", "Gate"}}, {"kelvo", "kelvo"}, address),
            ui::kIdCancel);
  EXPECT_EQ(address, "unchanged");
  EXPECT_EQ(host_.unfinishedDialogs(), 0);
  EXPECT_TRUE(host_.shownBoxes().empty());
}

TEST_F(Discovery, ClosingDuringAProbeEndsItsToolAndDropsItsResult) {
  ::setenv("STANDIN_CAMPROBE_DELAY_MS", "300", 1);
  ::setenv("STANDIN_CAMPROBE_OUTPUT", R"({"rtsp":"rtsp://10.0.0.2/s"})", 1);
  tool_.timeoutMs = kProbeToolTimeoutMs;
  host_.onModal(kProbeDialog, [](ui::Dialog& dialog) {
    dialog.click(ui::kIdOk);
    dialog.send({ui::DialogMessage::command, 0, ui::kIdCancel, 0});  // the close box
  });
  std::string address = "unchanged";
  const int threadsBefore = qoks::testing::threadCount();
  EXPECT_EQ(runProbeDialog(ui_, tool_, {{"10.0.0.2", "Gate"}}, {"kelvo", "kelvo"}, address),
            ui::kIdCancel);
  EXPECT_EQ(address, "unchanged");
  EXPECT_TRUE(noChildren());
  // Once the worker has ended, whatever it might have posted late finds no dialog.
  EXPECT_TRUE(
      qoks::testing::waitUntil([&] { return qoks::testing::threadCount() <= threadsBefore; }));
  ui_.pump();
  EXPECT_TRUE(host_.shownBoxes().empty());
}

}  // namespace
}  // namespace qoks::manager
