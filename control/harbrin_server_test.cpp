// The real program run in its own program folder on a free loopback port: start-up, the route
// table, reloads, the white-list watcher and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/control_server.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using testing::DataInput;
using testing::HarbrinFolder;
using testing::Receiver;

// Must stay byte for byte what printBanner() writes, line ends included, because the banner test
// compares the program's whole output with it.
constexpr const char* kBanner =
    "Harbrin - control server of the plate recognition system\nRun:\n Harbrin (no arguments)\n";

// A GET rule to `receiver` that fires only for plates of the list `listName`.
ControlSignal listRule(const Receiver& receiver, const std::string& listName,
                       const std::string& path) {
  ControlSignal rule;
  rule.on = true;
  rule.typeSendAll = false;
  rule.nameWhiteList = listName;
  // `{plate}` goes into the rule as it stands; the server fills it in when the rule fires. With
  // path "/gate" and plate A111AA77 the receiver sees "/gate?plate=A111AA77", the form that
  // targets() returns.
  rule.signal.URL = "http://localhost:" + std::to_string(receiver.port()) + path + "?plate={plate}";
  return rule;
}

// Starts from listRule() with the list name "none", which no test here defines; typeSendAll then
// makes the rule fire whatever the plate, so no list file is needed.
ControlSignal everyResultRule(const Receiver& receiver, const std::string& path) {
  ControlSignal rule = listRule(receiver, "none", path);
  rule.typeSendAll = true;
  return rule;
}

// The text of a white-list file: the header, then one row per plate with IDs from 0.
// csvList({"A111AA77"}) gives "ID,num,car,add\n0,A111AA77,car,\n"; an empty vector gives the
// header alone. Plates are not quoted, so a comma inside one would shift the columns.
std::string csvList(const std::vector<std::string>& plates) {
  std::string text = "ID,num,car,add\n";
  for (std::size_t i = 0; i < plates.size(); ++i)
    text += std::to_string(i) + "," + plates[i] + ",car,\n";
  return text;
}

// Each test works in a scratch folder named after itself, so its documents and logs stay apart
// from those of the other tests. Tests change `folder` first and start the server afterwards; a
// later change reaches a running server only once the documents are written again and it reloads
// them.
class HarbrinServer : public ::testing::Test {
 protected:
  HarbrinServer()
      : folder(qoks::testing::scratchDir() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // Posts a result of camera 0 and expects "OK".
  void postPlate(const std::string& plate, int32_t camera = 0) {
    DataInput input;
    input.plate = plate;
    input.cameraId = camera;
    const auto answer =
        testing::postDataInput(folder.port, testing::dataInputForm(input, folder.resultKey()));
    // A fatal failure leaves only this helper, not the calling test; it is here to keep the lines
    // below from reading a missing answer. The "OK" covers the post alone: whether a rule fired is
    // seen at the receiver, so callers go on to wait there.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "OK");
  }

  // The plates the receiver got, as "path?query".
  static std::vector<std::string> targets(Receiver& receiver) {
    // Keeps the receiver's order, so comparing the whole vector checks the number and the order of
    // the requests as well as their text.
    std::vector<std::string> out;
    for (const auto& request : receiver.requests()) out.push_back(request.target);
    return out;
  }

  HarbrinFolder folder;
};

// With an argument, main() returns after taking the instance lock but before runControlServer(),
// so neither the log nor the main document may appear.
TEST_F(HarbrinServer, ArgumentPrintsTheBannerAndStartsNothing) {
  auto run = folder.run({"--help"});
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->output(), kBanner);
  EXPECT_FALSE(fs::exists(folder.logs / "HarbrinLog.txt"));
  EXPECT_FALSE(fs::exists(folder.configs / "qz_main_config.json"));
}

TEST_F(HarbrinServer, SecondInstanceExitsWithOne) {
  // This process holds the instance lock until it ends, so it has to stay up until both later runs
  // have finished.
  auto first = folder.start();
  ASSERT_TRUE(first);
  // The instance check comes before the command line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}}) {
    auto second = folder.run(args);
    EXPECT_EQ(second->wait(), 1);
    EXPECT_EQ(second->output(), "Harbrin already run.\n");
  }
  EXPECT_EQ(folder.stop(*first), 0);
}

TEST_F(HarbrinServer, UnreadableMainDocumentEndsStartUpWithoutLog) {
  fs::create_directories(folder.configs / "qz_main_config.json");  // a folder cannot be read
  auto run = folder.run();
  // The exit code is 0 for this failed start as well, so only the printed line tells it from a
  // normal stop.
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->output(), "[Harbrin] global config error ...\n");
  EXPECT_FALSE(fs::exists(folder.logs / "HarbrinLog.txt"));
}

TEST_F(HarbrinServer, MissingDocumentsAreWrittenWithDefaults) {
  // Nothing but the program: the documents are written and the server answers on 1235 unless
  // that port is taken; only the written documents are checked here.
  auto run = folder.run();
  // Waits for the files and not for an answer on the port, since another program may hold that
  // port.
  EXPECT_TRUE(testing::waitForFile(folder.configs / "qz_control_config.json", 30000));
  EXPECT_TRUE(testing::waitForFile(folder.configs / "qz_stream_config_whitelists.json", 30000));
  const std::string control = testing::readFileBytes(folder.configs / "qz_control_config.json");
  // A plain text search: it relies on the document being written with no space after the colon.
  EXPECT_NE(control.find("\"port\":1235"), std::string::npos) << control;
  EXPECT_NE(control.find("\"modeDB\":2"), std::string::npos) << control;
}

// One request and the whole reply expected for it. The method is sent as written, so a row may use
// a word that is no HTTP method.
struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  // "" sends the request without a Content-Type header.
  const char* contentType;
  int status;
  const char* replyBody;
  const char* replyType;  // "" when the reply has no body
};

// All rows go to one running server, so a row that ends in an error also shows that the server
// still answers the next one. The form row fixes how a value is read: "+7x" counts as 7, with the
// sign accepted and the trailing text ignored, and the first of two `value` fields wins.
TEST_F(HarbrinServer, RouteTable) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  const RouteCase cases[] = {
      {"root redirects", "POST", "/", "", "text/plain", 302, "", ""},
      {"check run", "POST", "/CheckRun", "", "text/plain", 200, "OK", "text/plain"},
      {"GET is not routed", "GET", "/CheckRun", "", "", 404, "Error 404", "text/html"},
      {"PUT is not routed", "PUT", "/CheckRun", "x", "text/plain", 404, "Error 404", "text/html"},
      {"unknown path", "POST", "/Nowhere", "", "text/plain", 404, "Error 404", "text/html"},
      {"unknown method", "BREW", "/CheckRun", "", "", 400, "Error 400", "text/html"},
      {"report without value", "POST", "/GenerateReport", "", "text/plain", 200, "ERROR",
       "text/plain"},
      {"report value not a number", "POST", "/GenerateReport?value=abc", "", "text/plain", 500,
       "Error 500", "text/html"},
      // No camera is configured: the answer names the camera read from the value.
      {"report value in the query", "POST", "/GenerateReport?value=3", "", "text/plain", 200,
       "ERROR: camera 3 is not configured", "text/plain"},
      {"report value in a form body", "POST", "/GenerateReport", "value=+7x&value=abc",
       "application/x-www-form-urlencoded", 200, "ERROR: camera 7 is not configured", "text/plain"},
      {"reload", "POST", "/UpdateConfig", "", "text/plain", 200, "OK", "text/plain"},
      {"result without parts", "POST", "/DataInput", "", "text/plain", 200, "", ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row, so no row depends on a connection left by the one before.
    httplib::Client client("localhost", folder.port);
    httplib::Request request;
    request.method = c.method;
    request.path = c.target;
    request.body = c.body;
    if (*c.contentType) request.set_header("Content-Type", c.contentType);
    const auto answer = client.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.replyBody);
    EXPECT_EQ(answer->get_header_value("Content-Type"), c.replyType);
    // cpp-httplib can put an exception's text into this header; the reply to "value=abc" must not
    // carry it.
    EXPECT_FALSE(answer->has_header("EXCEPTION_WHAT"));
    // The client does not follow redirects unless told to, so the 302 itself arrives here and its
    // target can be checked.
    if (c.status == 302) {
      EXPECT_EQ(answer->get_header_value("Location"), "/CheckRun");
    }
  }
  EXPECT_EQ(folder.stop(*server), 0);
}

TEST_F(HarbrinServer, RequestLoggerPrintsEachExchange) {
  folder.control.httpLogger = true;
  auto server = folder.start();
  ASSERT_TRUE(server);
  ASSERT_EQ(testing::postTo(folder.port, "/CheckRun?a=1&b=2")->body, "OK");
  EXPECT_EQ(folder.stop(*server), 0);
  // Read after the stop, when the process has ended and its output is complete.
  const std::string out = server->output();
  EXPECT_NE(out.find("================================\nPOST HTTP/1.1 /CheckRun?a=1&b=2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("--------------------------------\n200 HTTP/1.1\n"), std::string::npos) << out;
  // The empty line divides the printed headers from the body.
  EXPECT_NE(out.find("\n\nOK\n"), std::string::npos) << out;
}

TEST_F(HarbrinServer, StopAnswersEmptyAndEndsWithZero) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  const auto answer = testing::postTo(folder.port, "/StopServer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  // Well inside the manager's one-second kill.
  EXPECT_EQ(server->wait(1000), 0);
  // No answer at all is expected here, not an error status: nothing listens on the port any more.
  EXPECT_FALSE(testing::postTo(folder.port, "/CheckRun"));
  const std::string log = folder.log();
  EXPECT_NE(log.find("[TRACE]runHTTP start"), std::string::npos) << log;
  EXPECT_NE(log.find("] End Control HTTP\n"), std::string::npos) << log;
}

TEST_F(HarbrinServer, AnIdleKeptConnectionDoesNotHoldTheStop) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  httplib::Client kept("localhost", folder.port);
  kept.set_keep_alive(true);
  // The exchange is needed to open the connection, as the client connects only with its first
  // request. `kept` lives to the end of the test, so it is still open during the stop.
  ASSERT_EQ(kept.Post("/CheckRun", "", "text/plain")->body, "OK");
  // The connection stays open and idle; the library itself would wait for it for seconds.
  EXPECT_EQ(folder.stop(*server, 1000), 0);
}

TEST_F(HarbrinServer, PortInUseEndsTheServerWithZero) {
  // Holds the port for the whole test; the documents are written after `folder.port` is set, so
  // that they name the taken port.
  testing::SilentListener taken;
  folder.port = taken.port();
  folder.writeDocuments();
  auto run = folder.run();
  // A failed listen also ends with 0, which leaves the log as the only sign of it.
  EXPECT_EQ(run->wait(), 0);
  const std::string log = folder.log();
  EXPECT_NE(log.find("Cannot listen on localhost:" + std::to_string(folder.port) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("End Control HTTP"), std::string::npos) << log;
}

TEST_F(HarbrinServer, AReportRequestAnswersWhetherTheReportWasWritten) {
  folder.control.modeDB = 1;
  // Camera 0 needs no rules but must be configured, or the request would be answered with "ERROR:
  // camera 0 is not configured".
  folder.cameras = {{0, {}}};
  folder.main.reportsPath = (folder.dir / "reports" / "not-yet").string();
  auto server = folder.start();
  ASSERT_TRUE(server);
  // A plain file used as the parent in the second case: no folder can be made beneath it.
  testing::writeFileBytes(folder.dir / "a-file", "x");
  const struct {
    const char* name;
    fs::path reports;
    const char* answerStart;
  } cases[] = {
      {"a missing folder is made", folder.dir / "reports" / "made-now", "OK"},
      {"a folder that cannot be made", folder.dir / "a-file" / "reports",
       "ERROR: Cann't create directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.main.reportsPath = c.reports.string();
    // Only the document changes and no /UpdateConfig follows, so the report request itself must
    // pick up the new reportsPath.
    folder.writeDocuments();
    const auto answer = testing::postTo(folder.port, "/GenerateReport?value=0");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // rfind() from position 0 can match only at the start, so this is a "begins with" test; the
    // error text goes on with details that are not compared.
    EXPECT_EQ(answer->body.rfind(c.answerStart, 0), 0u) << answer->body;
    EXPECT_EQ(fs::exists(c.reports), std::string(c.answerStart) == "OK");
  }
  // Start-up made the folder of its documents too.
  EXPECT_TRUE(fs::is_directory(folder.dir / "reports" / "not-yet"));
  EXPECT_EQ(folder.stop(*server), 0);
}

TEST_F(HarbrinServer, TwoReportsAskedAtOnceAreBothWritten) {
  folder.control.modeDB = 1;
  folder.cameras = {{0, {}}, {1, {}}};
  auto server = folder.start();
  ASSERT_TRUE(server);
  const fs::path reports = folder.main.reportsPath;
  // Whether the two requests really overlap depends on timing, so the round is repeated.
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    // Clears the last round's files so the counts below start from zero, and makes both requests
    // find the folder missing.
    fs::remove_all(reports);
    std::string answers[2];
    std::thread askers[2];
    for (int camera = 0; camera < 2; ++camera) {
      // `camera` is copied because the loop changes it while the thread runs. Each thread writes
      // only its own slot of `answers`, and the joins come before the slots are read, so no lock
      // is needed.
      askers[camera] = std::thread([&, camera] {
        const auto answer =
            testing::postTo(folder.port, "/GenerateReport?value=" + std::to_string(camera));
        // Without an answer the slot stays empty and fails the "OK" check below.
        if (answer) answers[camera] = answer->body;
      });
    }
    for (std::thread& asker : askers) asker.join();
    // "OK" means written: each camera's report is there when its answer comes.
    std::size_t written[2] = {0, 0};
    for (const auto& entry : fs::directory_iterator(reports)) {
      const std::string name = entry.path().filename().string();
      // The "_user_" after the number keeps camera 1 from matching a name made for camera 10.
      for (int camera = 0; camera < 2; ++camera)
        if (name.rfind("reportStream_" + std::to_string(camera) + "_user_", 0) == 0)
          ++written[camera];
    }
    for (int camera = 0; camera < 2; ++camera) {
      EXPECT_EQ(answers[camera], "OK") << camera;
      EXPECT_EQ(written[camera], 1u) << camera;
    }
  }
  EXPECT_EQ(folder.stop(*server), 0);
}

TEST_F(HarbrinServer, ReloadReadsChangedListsAndBadReportValueReloadsNothing) {
  Receiver receiver;
  folder.lists = {{"Gate", "gate.list.csv", csvList({"A111AA77"})}};
  folder.cameras = {{0, {listRule(receiver, "Gate", "/gate")}}};
  auto server = folder.start();
  ASSERT_TRUE(server);

  // Posted ahead of the listed plate, so a wrongly sent request would be counted and break the
  // comparison below.
  postPlate("B222BB77");  // not on the list
  postPlate("A111AA77");
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/gate?plate=A111AA77"}));

  testing::writeFileBytes(folder.configs / "gate.list.csv", csvList({"B222BB77"}));
  // A refused report request reloads nothing.
  EXPECT_EQ(testing::postTo(folder.port, "/GenerateReport?value=x")->status, 500);
  // The file already lists B222BB77, but the server still works from the list it read at start:
  // this plate sends nothing and the next one brings the total to 2.
  postPlate("B222BB77");
  postPlate("A111AA77");
  ASSERT_TRUE(receiver.waitFor(2));

  ASSERT_EQ(testing::postTo(folder.port, "/UpdateConfig")->body, "OK");
  postPlate("A111AA77");  // no longer on the list
  postPlate("B222BB77");
  ASSERT_TRUE(receiver.waitFor(3));
  // The receiver's list covers the whole test: A111AA77 from before the file changed, A111AA77
  // again after the refused request, then B222BB77 once the reload took effect.
  EXPECT_EQ(targets(receiver),
            (std::vector<std::string>{"/gate?plate=A111AA77", "/gate?plate=A111AA77",
                                      "/gate?plate=B222BB77"}));
  EXPECT_EQ(folder.stop(*server), 0);
}

TEST_F(HarbrinServer, CameraTablesSkipMissingDocumentsKeepFirstIdAndStartEachCameraFromDefaults) {
  Receiver receiver;
  folder.cameras = {{0, {everyResultRule(receiver, "/first")}},
                    {1, {everyResultRule(receiver, "/second")}},
                    {2, {everyResultRule(receiver, "/third")}}};
  folder.writeDocuments();
  // Document 1 claims camera 0 too; document 2 has no rules at all.
  std::string second = testing::readFileBytes(folder.configs / "qz_stream1.json");
  // Six characters, `"ID":1`, are exchanged for six, so document 1 now carries id 0 but keeps its
  // "/second" rule.
  second.replace(second.find("\"ID\":1"), 6, "\"ID\":0");
  testing::writeFileBytes(folder.configs / "qz_stream1.json", second);
  std::string third = testing::readFileBytes(folder.configs / "qz_stream2.json");
  const std::size_t control = third.find(",\n\t\"Control\"");
  ASSERT_NE(control, std::string::npos) << third;
  // Cuts from the comma before "Control" to the end and closes the object again, so the document
  // stays valid JSON without that key.
  third = third.substr(0, control) + "\n}";
  testing::writeFileBytes(folder.configs / "qz_stream2.json", third);
  folder.main.videoStreams = {"qz_stream_missing.json", "qz_stream1.json", "qz_stream0.json",
                              "qz_stream2.json"};
  testing::writeFileBytes(folder.configs / "qz_main_config.json", "");
  folder.writeDocuments();  // the main document with the list above
  // writeDocuments() has just written the camera documents afresh, so the edited texts are put
  // back after it.
  testing::writeFileBytes(folder.configs / "qz_stream1.json", second);
  testing::writeFileBytes(folder.configs / "qz_stream2.json", third);
  // With false the documents on disk are used as they are; writing them again would undo the
  // edits.
  auto server = folder.start(false);
  ASSERT_TRUE(server);

  // The document read just before this camera's is qz_stream0.json with its "/first" rule. Had
  // that rule carried over, its request would show up in the comparison below.
  postPlate("A111AA77", 2);  // no "Control": no rules, not those of the camera read before
  postPlate("A111AA77", 0);  // the first document of id 0 wins
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/second?plate=A111AA77"}));
  EXPECT_EQ(folder.stop(*server), 0);
}

TEST_F(HarbrinServer, WatcherReloadsChangedAndMissingLists) {
  Receiver receiver;
  folder.control.autoUpdateListsInControl = true;
  folder.lists = {{"Gate", "gate.list.csv", csvList({"A111AA77"})}};
  folder.cameras = {{0, {listRule(receiver, "Gate", "/gate")}}};
  auto server = folder.start();
  ASSERT_TRUE(server);
  // The watcher's thread must be running before the file changes: a file seen for the first time
  // has its time noted and does not count as changed.
  ASSERT_TRUE(folder.waitForLog("[TRACE]threadTimer1s"));

  // A changed file (its time moved on) is read again at the next look, every 2 s.
  const fs::path list = folder.configs / "gate.list.csv";
  testing::writeFileBytes(list, csvList({"B222BB77"}));
  // Moved on by 10 s so that the time differs even when both writes fall within one step of the
  // file system's clock.
  fs::last_write_time(list, fs::last_write_time(list) + std::chrono::seconds(10));
  ASSERT_TRUE(folder.waitForLog("[DEBUG]Update White Lists"));
  postPlate("B222BB77");
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(targets(receiver), (std::vector<std::string>{"/gate?plate=B222BB77"}));

  // A missing file counts as changed at every look.
  fs::remove(list);
  // Counts the reloads logged so far; the number only grows, so callers compare it with an earlier
  // count.
  const auto reloads = [this] {
    const std::string log = folder.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("Update White Lists"); at != std::string::npos;
         at = log.find("Update White Lists", at + 1))
      ++count;
    return count;
  };
  const std::size_t before = reloads();
  // One more reload could come from the file's disappearance alone; a second shows that a file
  // still missing counts again.
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return reloads() >= before + 2; }));
  EXPECT_GE(reloads(), before + 2);
  EXPECT_EQ(folder.stop(*server), 0);
}

// Drives the watcher directly, without a server. The file names passed to it are relative to the
// folder given to its constructor.
TEST(WhiteListWatcherTest, FirstSightChangeAndMissingFile) {
  const fs::path dir = qoks::testing::scratchDir() / "configs";
  fs::create_directories(dir);
  testing::writeFileBytes(dir / "a.csv", "x");
  testing::writeFileBytes(dir / "b.csv", "y");
  WhiteListWatcher watcher(dir.string());
  EXPECT_FALSE(watcher.isWhiteListChanged({"a.csv", "b.csv"}));  // first sight
  EXPECT_FALSE(watcher.isWhiteListChanged({"a.csv", "b.csv"}));
  fs::last_write_time(dir / "b.csv", fs::last_write_time(dir / "b.csv") + std::chrono::seconds(5));
  EXPECT_TRUE(watcher.isWhiteListChanged({"a.csv", "b.csv"}));
  EXPECT_FALSE(watcher.isWhiteListChanged({"a.csv", "b.csv"}));  // the new time is remembered
  // "gone.csv" is new to the watcher too, yet it counts as changed at once, unlike an existing
  // file at first sight.
  EXPECT_TRUE(watcher.isWhiteListChanged({"a.csv", "gone.csv"}));
  EXPECT_TRUE(watcher.isWhiteListChanged({"gone.csv"}));  // missing: changed at every look
}

}  // namespace
}  // namespace qoks
