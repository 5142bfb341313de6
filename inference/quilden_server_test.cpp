// The server binary, run as a child process on a free loopback port with the stub engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/platform/named_mutex.h"
#include "common/platform/runtime_dir.h"
#include "common/platform/shared_block.h"
#include "common/testing/connection_load.h"
#include "common/testing/free_port.h"
#include "common/testing/raw_connection.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "inference/http_routes.h"
#include "inference/testing/quilden_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quilden::testing::ServerProcess;

constexpr const char* kUsage =
    "Quilden - plate recognition inference server\nRun:\n Quilden <config json path> <log path>\n";

class QuildenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = qoks::testing::scratchDir();
    folder = scratch / "prog";
    quilden::testing::makeProgramFolder(folder, QUILDEN_STUB_ENGINE);
    fs::create_directories(folder / "configs");
    configPath = folder / "configs" / "qz_recog_config_srv.json";
    knobsPath = folder / "stub.json";
    logPath = folder / "QuildenLog.txt";
    stubLogPath = folder / "stub.log";
    port = quilden::testing::freeLoopbackPort();
    document = {{"versionKVS", 1},
                {"maxImagesInQueue", 10},
                {"gpuObjects", 1},
                {"mode", 2},
                {"expandedResult", 1},
                {"pathToConfigForLibrary", knobsPath.string()},
                {"plateTemplates", {"ru", "kz"}}};
    knobs = {{"log", stubLogPath.string()}};
  }

  void writeFiles() {
    document["port"] = port;
    qoks::testing::writeFileBytes(configPath, document.dump());
    qoks::testing::writeFileBytes(knobsPath, knobs.dump());
  }

  // Runs the server with the standard arguments and returns the process.
  std::unique_ptr<ServerProcess> run() { return runWith({configPath.string(), logPath.string()}); }

  std::unique_ptr<ServerProcess> runWith(const std::vector<std::string>& args) {
    const fs::path out = scratch / ("run" + std::to_string(runs++));
    fs::create_directories(out);
    return std::make_unique<ServerProcess>(folder / "Quilden", args, out);
  }

  // Starts the server and waits until it serves. A port taken meanwhile by someone else is
  // replaced by another one.
  std::unique_ptr<ServerProcess> start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      writeFiles();
      auto server = run();
      if (server->waitUntilServing(port)) return server;
      const int code = server->wait();
      if (code != 3 || server->output().find("cannot listen") == std::string::npos) {
        ADD_FAILURE() << "server did not start, exit " << code << "\n"
                      << server->output() << server->errors();
        return server;
      }
      port = quilden::testing::freeLoopbackPort();
    }
    ADD_FAILURE() << "no free port";
    return nullptr;
  }

  void stop(ServerProcess& server) {
    auto answer = client().Post("/StopServer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(server.wait(), 0) << server.errors();
    const std::string log = qoks::testing::readFileBytes(logPath);
    EXPECT_TRUE(log.ends_with("]Close\n")) << log;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(120));
    c.set_write_timeout(std::chrono::seconds(120));
    return c;
  }

  std::string key() { return qoks::loadCipherKeys(configPath.parent_path()).resultKey; }

  // The decrypted answer text of an image route.
  std::string answerText(const httplib::Result& answer) {
    if (!answer) return "<no answer>";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain");
    for (char ch : answer->body) {
      EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << answer->body;
    }
    return qoks::decryptFromHex(answer->body, key());
  }

  // The answer as JSON; a failure (and null) when it is no JSON.
  static json parsed(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << text;
      return json();
    }
    return value;
  }

  // An image the stub engine holds: recognising it creates `mark`, then waits until `gate` exists.
  static std::string heldImage(const fs::path& mark, const fs::path& gate) {
    return "BMSTUB mark=" + mark.string() + " wait=" + gate.string() + "\n" + std::string(20, 'x');
  }

  std::string postImage(const std::string& image, const std::string& fileName = "frame.bmp") {
    httplib::MultipartFormDataItems items = {{"image", image, fileName, "image/bmp"}};
    return answerText(client().Post("/ImageInference", items));
  }

  httplib::Result postMemory(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems items = {{"memoryname", name, "memoryname", "text/plain"},
                                             {"bytes", bytes, "bytes", "text/plain"}};
    return client().Post("/ImageMemoryInference", items);
  }

  int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = text.find('\n', pos);
      if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return n;
  }

  fs::path scratch, folder, configPath, knobsPath, logPath, stubLogPath;
  int port = 0;
  int runs = 0;
  json document, knobs;
};

TEST_F(QuildenServer, WrongArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> cases = {{}, {"one"}, {"one", "two", "three"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    auto server = runWith(args);
    EXPECT_EQ(server->wait(), 0);
    EXPECT_EQ(server->output(), kUsage);
  }
  EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(QuildenServer, SecondInstanceIsRefusedBeforeArguments) {
  qoks::platform::NamedMutex once("QuildenOnce");
  ASSERT_TRUE(once.tryLock());
  auto server = runWith({});
  EXPECT_EQ(server->wait(), 1);
  EXPECT_EQ(server->output(), "Quilden already run.\n");
  once.unlock();
}

TEST_F(QuildenServer, SecondInstanceLeavesTheFirstServing) {
  auto first = start();
  ASSERT_TRUE(first && first->running());
  const fs::path otherLog = folder / "second.txt";
  auto second = runWith({configPath.string(), otherLog.string()});
  EXPECT_EQ(second->wait(), 1);
  EXPECT_EQ(second->output(), "Quilden already run.\n");
  EXPECT_FALSE(fs::exists(otherLog));
  auto answer = client().Post("/CheckRun");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "OK");
  stop(*first);
}

// Every start-up failure ends the program with 3 after its message and "Close": a document that
// cannot be loaded, the key setting, the engine library or its functions, engine creation and a
// port already in use.
TEST_F(QuildenServer, StartUpFailuresExitWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> prepare;     // edits the document, the knobs or the port
    std::function<void()> afterWrite;  // edits the program folder
    std::string console;               // the message printed to standard output
    std::string logged;                // an extra line the log must hold ("" when none)
    int exitCode;
  };
  const fs::path library = folder / "libzorvikCPU.so";
  int busyPort = 0;
  int listener = -1;
  const std::string unreadable = "[loadConfig] cannot read " + configPath.string() + ": ";
  const Case cases[] = {
      {"missing document", [] {}, [&] { fs::remove(configPath); },
       "[ZorvikServer] config error ...\n", unreadable, 3},
      {"a folder as the document", [] {},
       [&] {
         fs::remove(configPath);
         fs::create_directory(configPath);
       },
       "[ZorvikServer] config error ...\n", unreadable, 3},
      {"a document that cannot be read", [] {},
       [&] {
         // Write-only for everyone, the superuser included.
         fs::remove(configPath);
         fs::create_symlink("/proc/self/clear_refs", configPath);
       },
       "[ZorvikServer] config error ...\n", unreadable, 3},
      {"wrong version", [&] { document["versionKVS"] = 2; }, [] {},
       "[ZorvikServer] config error ...\n", "[loadConfig] Wrong version config JSON ", 3},
      {"no templates", [&] { document.erase("plateTemplates"); }, [] {},
       "[ZorvikServer] config error ...\n", "[loadConfig] wrong params in config", 3},
      {"templates as text", [&] { document["plateTemplates"] = "ru"; }, [] {},
       "[ZorvikServer] config error ...\n", "[loadConfig] wrong params in config", 3},
      {"key setting invalid", [] {},
       [&] { qoks::testing::writeFileBytes(configPath.parent_path() / "result.key", "short\n"); },
       "[ZorvikServer] config error ...\n",
       "[QOKS] the key file " + (configPath.parent_path() / "result.key").string() +
           " does not hold a key of 16 characters",
       3},
      {"gpu library missing", [&] { document["gpu"] = true; }, [] {},
       "[ZorvikServer]libzorvikORT.so not found!\n", "", 3},
      {"library missing", [] {}, [&] { fs::remove(library); },
       "[ZorvikServer]libzorvikCPU.so not found!\n", "", 3},
      {"export missing", [] {},
       [&] {
         fs::copy_file(QUILDEN_STUB_ENGINE_INCOMPLETE, library,
                       fs::copy_options::overwrite_existing);
       },
       "[ZorvikServer]libzorvikCPU.so on of functions not found!\n", "", 3},
      {"engine creation fails", [&] { knobs["initStatus"] = 15; }, [] {},
       "[ZorvikServer]Cann't init ZorvikObject! Error = 15 \n", "", 3},
      {"port taken",
       [&] {
         // The other listener even allows sharing its port: the server must not share it.
         listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         const int yes = 1;
         setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         socklen_t length = sizeof(address);
         ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         ASSERT_EQ(listen(listener, 1), 0);
         getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
         busyPort = ntohs(address.sin_port);
         port = busyPort;
       },
       [] {}, "", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare();
    writeFiles();
    c.afterWrite();
    auto server = run();
    EXPECT_EQ(server->wait(), c.exitCode) << server->errors();
    std::string console = c.console;
    if (console.empty())
      console = "[ZorvikServer] cannot listen on localhost:" + std::to_string(busyPort) + "\n";
    EXPECT_EQ(server->output(), console);
    const std::string log = qoks::testing::readFileBytes(logPath);
    EXPECT_NE(log.find(console), std::string::npos) << log;
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_TRUE(log.ends_with("]Close\n")) << log;
    fs::remove_all(folder);
  }
  if (listener >= 0) close(listener);
}

TEST_F(QuildenServer, ModeZeroKeepsTheConsoleSilent) {
  document["mode"] = 0;
  knobs["initStatus"] = 15;
  writeFiles();
  auto failing = run();
  EXPECT_EQ(failing->wait(), 3);
  EXPECT_EQ(failing->output(), "");
  EXPECT_NE(qoks::testing::readFileBytes(logPath).find("Cann't init ZorvikObject! Error = 15 "),
            std::string::npos);

  knobs.erase("initStatus");
  auto server = start();
  ASSERT_TRUE(server && server->running());
  EXPECT_EQ(answerText(client().Post("/ImageInference")), R"({"status":1000})");
  stop(*server);
  EXPECT_EQ(server->output(), "");
}

TEST_F(QuildenServer, ModeOnePrintsEveryRequest) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    document["mode"] = mode;
    auto server = start();
    ASSERT_TRUE(server && server->running());
    stop(*server);
    const std::string out = server->output();
    const std::string dump = "================================\nPOST HTTP/1.1 /CheckRun\n";
    if (mode == 1) {
      EXPECT_NE(out.find(dump), std::string::npos) << out;
      EXPECT_NE(out.find("--------------------------------\n200 HTTP/1.1\n"), std::string::npos);
      EXPECT_NE(out.find("\n\nOK\n"), std::string::npos) << out;
      EXPECT_NE(out.find("POST HTTP/1.1 /StopServer\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(QuildenServer, EngineCountAndSettings) {
  const std::pair<int, int> cases[] = {{0, 1}, {3, 3}, {17, 16}, {-1, 16}};
  const json expected = {{"detectConfThresh", 0.25},     {"minPlateHeight", 12},
                         {"minPlateWidth", 60},          {"templateCountries", {"ru", "kz"}},
                         {"correctPlateGeometry", true}, {"memoryNumberFrames", 4},
                         {"memoryNumberRepeat", 2},      {"minSymbolsPlate", 6},
                         {"maxSymbolsPlate", 15},        {"mem", false},
                         {"expandedResult", true},       {"typeResultNumberStr", 1}};
  for (const auto& [configured, engines] : cases) {
    SCOPED_TRACE(configured);
    fs::remove(stubLogPath);
    document["gpuObjects"] = configured;
    auto server = start();
    ASSERT_TRUE(server && server->running());
    const std::string log = qoks::testing::readFileBytes(stubLogPath);
    EXPECT_EQ(countLines(log, "init "), engines);
    EXPECT_EQ(countLines(log, "settings "), engines);
    const size_t at = log.find("settings ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(json::parse(log.substr(at + 9, log.find('\n', at) - at - 9)), expected);
    stop(*server);
  }
}

TEST_F(QuildenServer, PlainRoutes) {
  auto server = start();
  ASSERT_TRUE(server && server->running());
  auto c = client();

  auto root = c.Post("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 302);
  EXPECT_EQ(root->get_header_value("Location"), "/CheckRun");
  EXPECT_EQ(root->body, "");

  auto check = c.Post("/CheckRun");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 200);
  EXPECT_EQ(check->body, "OK");
  EXPECT_EQ(check->get_header_value("Content-Type"), "text/plain");

  for (const char* path : {"/CheckRun", "/FPS", "/nothing"}) {
    SCOPED_TRACE(path);
    auto missing = std::string(path) == "/nothing" ? c.Post(path) : c.Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "Error 404");
    EXPECT_EQ(missing->get_header_value("Content-Type"), "text/html");
  }

  auto fps = c.Post("/FPS");
  ASSERT_TRUE(fps);
  EXPECT_EQ(fps->get_header_value("Content-Type"), "application/json");
  const json rate = json::parse(fps->body);
  EXPECT_EQ(rate["status"], 1000);
  EXPECT_TRUE(rate["fps"].is_number_integer());
  auto again = c.Post("/FPS");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, R"({"status":1000,"fps":0})");
  stop(*server);
}

TEST_F(QuildenServer, BareDataConfigurationNameIsFoundInTheDataFolder) {
  // The default document names the data configuration bare; it lives in the program folder's
  // data/ and the server is not started from there.
  fs::create_directories(folder / "data");
  document["pathToConfigForLibrary"] = "stub.json";
  knobsPath = folder / "data" / "stub.json";
  auto server = start();
  ASSERT_TRUE(server && server->running()) << server->output();
  EXPECT_NE(qoks::testing::readFileBytes(stubLogPath).find("init 1"), std::string::npos);
  stop(*server);
}

TEST_F(QuildenServer, RefusesBrowsersAndOversizedBodies) {
  using qoks::testing::RawConnection;
  // Bounds a broken test only: a server that read the announced body instead would wait for
  // bytes that never come and close the connection without a status line.
  constexpr auto kWait = qoks::testing::kWaitLimit;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";

  // A page in a browser on this machine posting a plain-text form: refused, and the server
  // keeps serving.
  RawConnection page(port);
  ASSERT_TRUE(page.send("POST /StopServer HTTP/1.1\r\n" + host +
                        "Origin: http://example.test\r\nContent-Type: text/plain\r\n"
                        "Content-Length: 2\r\n\r\nhi"));
  EXPECT_EQ(page.receiveStatus(kWait), 403);

  // 200 MB announced on a small route, on an unknown one and on the image route: refused
  // from the headers, before any of the body has come.
  for (const char* path : {"/CheckRun", "/nothing", "/ImageInference", "/ImageMemoryInference"}) {
    SCOPED_TRACE(path);
    RawConnection big(port);
    ASSERT_TRUE(big.send(std::string("POST ") + path + " HTTP/1.1\r\n" + host +
                         "Content-Length: 200000000\r\n\r\n"));
    EXPECT_EQ(big.receiveStatus(kWait), 413);
  }

  // An image as large as the memory route takes still goes through the image route.
  const std::string large(quilden::kMaxMemoryImageBytes, 'x');
  EXPECT_EQ(parsed(postImage(large))["status"], 11);

  auto check = client().Post("/CheckRun");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, "OK");
  stop(*server);
}

TEST_F(QuildenServer, IdleAndSlowClientsLeaveCheckRunAnswered) {
  using qoks::testing::RawConnection;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  for (int i = 0; i < 50; ++i) slow.push_back(std::make_unique<RawConnection>(port));
  std::atomic<bool> dribbling{true};
  std::thread dribbler([&] {
    const std::string text =
        "POST /CheckRun HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
    for (size_t i = 0; dribbling; ++i) {
      for (auto& connection : slow) (void)connection->send(text.substr(i % text.size(), 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // The server has taken the slow clients, more than it keeps workers for, and they stall.
  const ::testing::AssertionResult stalling = qoks::testing::waitUntil(
      [&] { return qoks::testing::acceptedConnections(port) >= static_cast<int>(slow.size()); });

  // Answered while they stall. A server whose workers the slow clients held would answer only
  // once their request deadline (30 s from their first byte) cut them, so the bound stays well
  // below that; on a loaded machine a free worker can still take seconds to answer.
  constexpr auto kAnswerLimit = std::chrono::seconds(10);
  httplib::Client check("127.0.0.1", port);
  check.set_connection_timeout(kAnswerLimit);
  check.set_read_timeout(kAnswerLimit);
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    const auto answer = check.Post("/CheckRun");
    if (answer && answer->body == "OK") ++answered;
  }
  dribbling = false;
  dribbler.join();
  EXPECT_TRUE(stalling);
  EXPECT_EQ(answered, 5);
  stop(*server);
}

// A stop while one client trickles its request's headers and another the body of an image:
// both are cut and the server ends with 0 at once, not when their deadlines (30 s) come.
TEST_F(QuildenServer, AStopEndsTheServerWhileClientsTrickleTheirRequests) {
  using qoks::testing::RawConnection;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const std::string host = "localhost:" + std::to_string(port);
  RawConnection head(port);
  RawConnection body(port);
  ASSERT_TRUE(body.send("POST /ImageInference HTTP/1.1\r\nHost: " + host +
                        "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                        "Content-Length: 100000\r\n\r\n--b\r\n"));
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    const std::string text = "POST /CheckRun HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: ";
    for (size_t i = 0; trickling; ++i) {
      (void)head.send(i < text.size() ? text.substr(i, 1) : "p");
      (void)body.send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(
      qoks::testing::waitUntil([&] { return qoks::testing::acceptedConnections(port) >= 2; }));
  auto stopped = client().Post("/StopServer");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  // Far beyond the stop's own bound (its answer's grace, 1 s), far below the deadlines.
  constexpr int kEndLimitMs = 10'000;
  const int code = server->wait(kEndLimitMs);
  trickling = false;
  trickler.join();
  EXPECT_EQ(code, 0) << server->errors();
}

TEST_F(QuildenServer, ImageRouteAnswers) {
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const std::string image = "BM" + std::string(40, 'x');

  for (const std::string fileName : {"frame.bmp", ""}) {
    SCOPED_TRACE(fileName);
    const json answer = parsed(postImage(image, fileName));
    EXPECT_EQ(answer["status"], 0);
    EXPECT_EQ(answer["result"]["number"], json({{"engine", 1}, {"bytes", 42}}));
    EXPECT_EQ(answer["result"]["objects"], json({{"templates", {"ru", "kz"}}, {"expanded", true}}));
  }

  httplib::MultipartFormDataItems otherPart = {{"file", image, "frame.bmp", "image/bmp"}};
  EXPECT_EQ(answerText(client().Post("/ImageInference", otherPart)), R"({"status":1000})");
  // Of two images the first counts; another part beside them changes nothing.
  const httplib::MultipartFormDataItems twoImages = {
      {"note", "x", "", "text/plain"},
      {"image", image, "frame.bmp", "image/bmp"},
      {"image", image + "yy", "second.bmp", "image/bmp"}};
  const json first = parsed(answerText(client().Post("/ImageInference", twoImages)));
  EXPECT_EQ(first["result"]["number"], json({{"engine", 1}, {"bytes", 42}}));
  // A form that ends before its closing boundary is refused.
  const httplib::Result cut = client().Post(
      "/ImageInference", "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nBM",
      "multipart/form-data; boundary=b");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 400);
  EXPECT_EQ(postImage("BM3456789"), R"({"status":1000})");  // 9 bytes

  const json undecodable = parsed(postImage("not an image at all"));
  EXPECT_EQ(undecodable["status"], 11);
  EXPECT_FALSE(undecodable.contains("result"));

  const json failed = parsed(postImage("BMSTUB status=3\n" + image));
  EXPECT_EQ(failed["status"], 3);
  EXPECT_FALSE(failed.contains("result"));

  const json slow = parsed(postImage("BMSTUB sleep=300\n" + image));
  EXPECT_EQ(slow["status"], 0);
  EXPECT_GE(slow["timePeriod"].get<int64_t>(), 300);
  stop(*server);
}

TEST_F(QuildenServer, EngineFailuresReachTheClient) {
  knobs["number"] = "";
  knobs["objects"] = "{\"objects\":[]}";
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const json answer = parsed(postImage("BM" + std::string(20, 'x')));
  EXPECT_EQ(answer["status"], 0);
  EXPECT_EQ(answer["result"].dump(), R"({"number":{},"objects":{"objects":[]}})");
  stop(*server);

  knobs["resultStatus"] = 14;
  knobs["addResultStatus"] = 4;
  server = start();
  ASSERT_TRUE(server && server->running());
  const json failed = parsed(postImage("BM" + std::string(20, 'x')));
  EXPECT_EQ(failed["status"], 4);
  EXPECT_FALSE(failed.contains("result"));
  stop(*server);
}

TEST_F(QuildenServer, ZeroQueueLimitRefusesEveryImage) {
  document["maxImagesInQueue"] = 0;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  EXPECT_EQ(postImage("BM" + std::string(40, 'x')), R"({"status":1001})");
  stop(*server);
}

TEST_F(QuildenServer, MemoryRouteAnswers) {
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const std::string name = "TessalySharedFullImageID7";
  auto created = qoks::platform::SharedBlock::create(
      name, 1000, qoks::platform::SharedBlock::Existing::replace);
  ASSERT_TRUE(created) << created.status().toString();
  const auto block = std::move(created).value();
  std::memcpy(block->data(), "BM", 2);

  struct Case {
    std::string name;
    std::string bytes;
    int32_t status;
    int32_t imageBytes;  // what the engine saw, when recognised
  };
  const Case cases[] = {
      {name, "1000", 0, 1000},
      {name, " 12", 0, 12},
      {name, "500 bytes", 0, 500},
      {name, "1001", 1000, 0},  // larger than the block: refused, not a crash
      {name, "0", 1003, 0},
      {name, "30000001", 1003, 0},
      {name, "4294967295", 1003, 0},
      {name, "30000000", 1000, 0},  // accepted as a count, larger than the block
      {"NoSuchBlock", "100", 1000, 0},
      {"../run/" + name, "100", 1000, 0},
      {"", "100", 1000, 0},
      {name, "9", 1000, 0},  // shorter than an image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.bytes);
    const json answer = parsed(answerText(postMemory(c.name, c.bytes)));
    EXPECT_EQ(answer["status"], c.status);
    if (c.status == 0) {
      EXPECT_EQ(answer["result"]["number"]["bytes"], c.imageBytes);
    } else {
      EXPECT_FALSE(answer.contains("result"));
    }
  }

  for (const std::string bytes : {"abc", "-1", "4294967296", ""}) {
    SCOPED_TRACE(bytes);
    auto answer = postMemory(name, bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "Error 500");
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html");
  }
  stop(*server);
}

TEST_F(QuildenServer, ABlockShrunkUnderAWaitingFrameLeavesTheServerAnswering) {
  // One engine, held by an uploaded image until the gate opens.
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const fs::path gate = scratch / "shrink-gate";
  const fs::path mark = scratch / "shrink-mark";
  auto held = std::async(std::launch::async, [&] { return postImage(heldImage(mark, gate)); });
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return fs::exists(mark); }));

  // A camera's frame in its block; the server reads its request, and the frame waits for the
  // engine.
  const std::string name = "TessalySharedFullImageID62";
  constexpr size_t kFrameBytes = 6'200'000;
  auto created = qoks::platform::SharedBlock::create(
      name, kFrameBytes, qoks::platform::SharedBlock::Existing::replace);
  ASSERT_TRUE(created) << created.status().toString();
  const auto block = std::move(created).value();
  std::memcpy(block->data(), "BM", 2);
  const std::string boundary = "FrameBoundary";
  const std::string form =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"memoryname\"\r\n\r\n" + name +
      "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"bytes\"\r\n\r\n" +
      std::to_string(kFrameBytes) + "\r\n--" + boundary + "--\r\n";
  qoks::testing::RawConnection camera(port);
  ASSERT_TRUE(camera.send(
      "POST /ImageMemoryInference HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Type: multipart/form-data; "
      "boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return qoks::testing::unreadBytes(port) == 0; }));

  // Another process of the same user shrinks the block while the frame waits.
  ASSERT_EQ(::truncate((qoks::platform::runtimeDir() / name).c_str(), 0), 0);
  qoks::testing::writeFileBytes(gate, "open");
  EXPECT_EQ(parsed(held.get())["status"], 0);

  // The frame was copied before it was queued (recognised whole), or the request came just
  // before the copy and is refused as a missing frame; either way an answer.
  const std::string answer = camera.receiveUntilClosed(qoks::testing::kWaitLimit);
  const size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer;
  const json frame = parsed(qoks::decryptFromHex(answer.substr(body + 4), key()));
  if (frame["status"] == 0) {
    EXPECT_EQ(frame["result"]["number"]["bytes"], kFrameBytes);
  } else {
    EXPECT_EQ(frame["status"], quilden::kAnswerNoImage) << frame;
  }
  EXPECT_TRUE(server->running());
  auto check = client().Post("/CheckRun");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, "OK");
  stop(*server);
}

TEST_F(QuildenServer, ACameraBehindTwoThousandIdleConnectionsIsAnsweredAndThreadsComeBackDown) {
  constexpr size_t kIdle = 2000;
  // For this process's connections and the server's (it inherits the limit).
  ASSERT_TRUE(qoks::testing::allowOpenFiles(2 * kIdle + 1024));
  auto server = start();
  ASSERT_TRUE(server && server->running());
  // Counted after a first frame, so that only what the connections cost is compared.
  EXPECT_TRUE(parsed(postImage("BM" + std::string(40, 'x'))).contains("status"));
  const size_t threadsBefore = qoks::testing::threadCount(server->pid());

  qoks::testing::IdleConnections idle(port, kIdle);
  ASSERT_EQ(idle.opened(), kIdle);
  ASSERT_TRUE(qoks::testing::waitUntil(
      [&] { return qoks::testing::acceptedConnections(port) >= static_cast<int>(kIdle); }));
  // A waiting connection holds no thread of the server (the few beyond are the requests').
  constexpr size_t kSlack = 8;
  EXPECT_LE(qoks::testing::threadCount(server->pid()), threadsBefore + kSlack);

  // A camera that connects now is answered, through both routes.
  EXPECT_TRUE(parsed(postImage("BM" + std::string(40, 'x'))).contains("status"));
  auto check = client().Post("/CheckRun");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->body, "OK");

  idle.close();
  EXPECT_TRUE(
      qoks::testing::waitUntil([&] { return qoks::testing::acceptedConnections(port) <= 1; }));
  EXPECT_TRUE(qoks::testing::waitUntil(
      [&] { return qoks::testing::threadCount(server->pid()) <= threadsBefore; }));
  stop(*server);
}

TEST_F(QuildenServer, ABodilessPostIsAnsweredAndTwoHostsAreRefused) {
  using qoks::testing::RawConnection;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
  // As curl -X POST sends it: neither a length nor chunks.
  RawConnection bare(port);
  ASSERT_TRUE(bare.send("POST /CheckRun HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  EXPECT_TRUE(bare.receiveUntilClosed(qoks::testing::kWaitLimit).ends_with("\r\n\r\nOK"));
  // The first "Host" is the server's own, the second is not: refused, and the stop not run.
  RawConnection twoHosts(port);
  ASSERT_TRUE(twoHosts.send("POST /StopServer HTTP/1.1\r\n" + host +
                            "Host: evil.example\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(twoHosts.receiveStatus(qoks::testing::kWaitLimit), 400);
  EXPECT_TRUE(server->running());
  stop(*server);
}

TEST_F(QuildenServer, EnginesWorkSideBySide) {
  document["gpuObjects"] = 4;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const fs::path gate = scratch / "gate";
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 4; ++i) {
    const std::string image = heldImage(scratch / ("mark" + std::to_string(i)), gate);
    answers.push_back(std::async(std::launch::async, [this, image] { return postImage(image); }));
  }
  // All four images are being recognised at the same time, one per engine.
  for (int i = 0; i < 4; ++i) {
    const fs::path mark = scratch / ("mark" + std::to_string(i));
    EXPECT_TRUE(qoks::testing::waitUntil([&] { return fs::exists(mark); })) << mark;
  }
  qoks::testing::writeFileBytes(gate, "open");
  std::set<int> engines;
  for (auto& answer : answers) {
    const json result = parsed(answer.get());
    EXPECT_EQ(result["status"], 0);
    engines.insert(result["result"]["number"]["engine"].get<int>());
  }
  EXPECT_EQ(engines, (std::set<int>{1, 2, 3, 4}));
  stop(*server);
}

TEST_F(QuildenServer, EveryEngineGetsAnImageWhileMoreClientsWait) {
  // More engines than the HTTP library's default workers on most machines, clients beyond the
  // engines waiting in the queue, and more clients connecting at once than the library's own
  // listen backlog holds.
  constexpr int kEngines = 12;
  constexpr int kClients = 16;
  document["gpuObjects"] = kEngines;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  const fs::path gate = scratch / "every-engine-gate";  // the scratch folder is shared
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    const std::string image = heldImage(scratch / ("busy" + std::to_string(i)), gate);
    answers.push_back(std::async(std::launch::async, [this, image] { return postImage(image); }));
  }
  // Each engine has an image at the same time, although the clients before it have not been
  // answered yet.
  auto busyEngines = [&] {
    int busy = 0;
    for (int i = 0; i < kClients; ++i) busy += fs::exists(scratch / ("busy" + std::to_string(i)));
    return busy;
  };
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return busyEngines() >= kEngines; }));
  EXPECT_EQ(busyEngines(), kEngines);
  qoks::testing::writeFileBytes(gate, "open");
  for (auto& answer : answers) EXPECT_EQ(parsed(answer.get())["status"], 0);
  stop(*server);
}

// A stop asked while every engine is recognising: the images are answered, the engines'
// workers end and are joined, and the server exits with 0.
TEST_F(QuildenServer, StopWhileEnginesWorkAnswersTheirImagesAndExitsCleanly) {
  constexpr int kEngines = 3;
  document["gpuObjects"] = kEngines;
  auto server = start();
  ASSERT_TRUE(server && server->running());
  // The scratch folder outlives a run: marks or a gate left by an earlier one must not count.
  const fs::path gate = scratch / "stop-gate";
  fs::remove(gate);
  for (int i = 0; i < kEngines; ++i) fs::remove(scratch / ("stopping" + std::to_string(i)));
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kEngines; ++i) {
    const std::string image = heldImage(scratch / ("stopping" + std::to_string(i)), gate);
    answers.push_back(std::async(std::launch::async, [this, image] { return postImage(image); }));
  }
  for (int i = 0; i < kEngines; ++i) {
    const fs::path mark = scratch / ("stopping" + std::to_string(i));
    ASSERT_TRUE(qoks::testing::waitUntil([&] { return fs::exists(mark); })) << mark;
  }
  auto stopped = client().Post("/StopServer");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200);
  qoks::testing::writeFileBytes(gate, "open");
  for (auto& answer : answers) EXPECT_EQ(parsed(answer.get())["status"], 0);
  EXPECT_EQ(server->wait(), 0) << server->errors();
  EXPECT_TRUE(qoks::testing::readFileBytes(logPath).ends_with("]Close\n"));
}

TEST_F(QuildenServer, CrashLeavesAReportInTheDumpsFolder) {
  auto server = start();
  ASSERT_TRUE(server && server->running());
  EXPECT_EQ(postImage("BMSTUB abort\n" + std::string(20, 'x')), "<no answer>");
  EXPECT_EQ(server->wait(), 1);
  EXPECT_TRUE(fs::is_regular_file(folder / "dumps" / "QuildenDump.dmp"));
  EXPECT_NE(qoks::testing::readFileBytes(logPath).find("Signal 6 received!"), std::string::npos);
}

#ifdef QUILDEN_REAL_ENGINE
// The whole road with the real engine library over its small fixture networks: the settings
// record crosses the library boundary and both routes return the engine's documents.
TEST_F(QuildenServer, RealEngineAnswersThroughBothRoutes) {
  quilden::testing::makeProgramFolder(folder, QUILDEN_REAL_ENGINE);
  const std::string source = QUILDEN_SOURCE_DIR;
  const json dataConfig = {
      {"versionconfig", 2},
      {"detectionmodelpath", source + "/engine/testdata/plate_detector.onnx"},
      {"symbolsdetectmodelpath", source + "/engine/testdata/symbol_detector.onnx"},
      {"classificationmodelpath", source + "/engine/testdata/symbol_classifier.onnx"},
      {"templatesfile", source + "/data/platetemplates.json"},
      {"batchSize", 1}};
  qoks::testing::writeFileBytes(knobsPath, dataConfig.dump());
  document["port"] = port;
  qoks::testing::writeFileBytes(configPath, document.dump());
  const fs::path out = scratch / "real";
  fs::create_directories(out);
  ServerProcess server(folder / "Quilden", {configPath.string(), logPath.string()}, out);
  ASSERT_TRUE(server.waitUntilServing(port)) << server.output() << server.errors();

  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  cv::rectangle(frame, {200, 300}, {420, 350}, cv::Scalar(255, 255, 255), cv::FILLED);
  std::vector<unsigned char> bmp;
  ASSERT_TRUE(cv::imencode(".bmp", frame, bmp));
  const std::string image(bmp.begin(), bmp.end());

  const json viaUpload = parsed(postImage(image));
  EXPECT_EQ(viaUpload["status"], 0) << viaUpload;
  EXPECT_TRUE(viaUpload["result"]["number"].is_object()) << viaUpload;
  EXPECT_TRUE(viaUpload["result"]["objects"].is_object()) << viaUpload;

  auto block =
      qoks::platform::SharedBlock::create("TessalySharedFullImageID0", image.size() * 3 / 2,
                                          qoks::platform::SharedBlock::Existing::replace)
          .value_or(nullptr);
  ASSERT_TRUE(block);
  std::memcpy(block->data(), image.data(), image.size());
  const json viaMemory =
      parsed(answerText(postMemory("TessalySharedFullImageID0", std::to_string(image.size()))));
  EXPECT_EQ(viaMemory["status"], 0) << viaMemory;
  EXPECT_EQ(viaMemory["result"], viaUpload["result"]);
  stop(server);
}
#endif

}  // namespace
