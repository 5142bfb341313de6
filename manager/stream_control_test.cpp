#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/log_buffer.h"
#include "common/platform/message_endpoint.h"
#include "common/platform/mutex.h"
#include "common/platform/program_dir.h"
#include "common/platform/shared_block.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/text.h"
#include "manager/camera_table.h"
#include "manager/pictures.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using qoks::testing::waitUntil;

// The message a camera program announces its reply with.
platform::ReceivedMessage announcement(int32_t id) {
  return platform::ReceivedMessage(-1, 0,
                                   std::string(reinterpret_cast<const char*>(&id), sizeof id));
}

// A reply block's content: text, zero byte, image bytes.
std::string replyBytes(const std::string& text, const std::string& image) {
  return text + std::string(1, '\0') + image;
}

// The manager's reading of a reply block: what it keeps and what it drops.
TEST(ReplyParsing, Cases) {
  struct Case {
    const char* name;
    std::string block;
    bool ok;
    platform::WindowHandle window;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"plain", replyBytes("getimage:00000000000000AB::5", "12345"), true, 0xAB, 5},
      {"colon runs", replyBytes("getimage:::00000000000000AB:::3", "123"), true, 0xAB, 3},
      {"two tokens", replyBytes("getimage:00000000000000AB", "1"), false, 0, 0},
      {"negative", replyBytes("getimage:00000000000000AB::-5", "12345"), false, 0, 0},
      {"not a number", replyBytes("getimage:00000000000000AB::5x", "12345"), false, 0, 0},
      {"past the block", replyBytes("getimage:00000000000000AB::6", "12345"), false, 0, 0},
      {"huge", replyBytes("getimage:00000000000000AB::99999999999999999999999", "1"), false, 0, 0},
      {"no zero byte", std::string(300, 'g'), false, 0, 0},
      {"zero past 255", std::string(255, ':') + std::string(1, '\0'), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = readStreamReply(c.block.data(), c.block.size());
    ASSERT_EQ(reply.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(reply->word, "getimage");
    EXPECT_EQ(reply->window, c.window);
    EXPECT_EQ(reply->picture, c.block.substr(c.block.size() - c.bytes));
  }
}

TEST(CommandArguments, NormalisedComparison) {
  const std::pair<const char*, const char*> normalised[] = {
      {"\"/cfg/qz_stream2.json\"", "/cfg/qz_stream2.json"},
      {"\"\"/a\"\"", "/a"},
      {"  /a/b \t", "/a/b"},
      {"\\cfg\\qz.json", "/cfg/qz.json"},
      {"\"", "\""},
      {"", ""},
  };
  for (const auto& [in, out] : normalised) EXPECT_EQ(normalizeCommandArgument(in), out) << in;
  EXPECT_TRUE(sameCommandArgument("/cfg/qz_stream2.json", "\\CFG\\QZ_STREAM2.JSON"));
  EXPECT_TRUE(sameCommandArgument("\"/cfg/qz_stream2.json \"", " /cfg/qz_stream2.json"));
  EXPECT_FALSE(sameCommandArgument("/cfg/qz_stream2.json", "/cfg/qz_stream20.json"));
}

TEST(CommandArguments, CameraProcessByDocument) {
  auto process = [](pid_t pid, const char* comm, std::vector<std::string> cmdline) {
    platform::ProcessInfo p;
    p.pid = pid;
    p.comm = comm;
    p.cmdline = std::move(cmdline);
    return p;
  };
  const std::vector<platform::ProcessInfo> snapshot = {
      process(10, "tessaly", {"tessaly", "/cfg/qz_stream2.json"}),  // other letter case
      process(11, "Tessaly", {"Tessaly"}),                          // no argument
      process(12, "Tessaly", {"Tessaly", "/cfg/qz_stream20.json"}),
      process(13, "Tessaly", {"Tessaly", "/cfg/qz_stream2.json", "/video", "/log"}),
  };
  EXPECT_EQ(findCameraProcess(snapshot, "\\CFG\\qz_stream2.json"), 13);
  EXPECT_EQ(findCameraProcess(snapshot, "/cfg/qz_stream5.json"), 0);
  EXPECT_EQ(
      cameraProgramArguments("/p/configs", "qz_stream5.json", "/video", "/logs", 5),
      (std::vector<std::string>{"/p/configs/qz_stream5.json", "/video", "/logs/TessalyLog5.txt"}));
}

// A camera table with two cameras (ids 3 and 4) and a log at TRACE.
class ReplyChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<LogBuffer>(qoks::testing::scratchDir() / "reply.log");
    log_->setLevel(kLogTrace);
    context_.setLog(log_);
    add("Camera three", 3);
    add("Camera four", 4);
  }

  void add(const std::string& name, int32_t id) {
    CameraCommon common;
    common.videoName = name;
    ASSERT_EQ(table_.addCamera(common, {}, {}, id, true), 0);
  }

  // A solid-colour BMP as the camera program encodes it.
  static std::string bmp(cv::Scalar colour) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".bmp", cv::Mat(40, 40, CV_8UC3, colour), bytes);
    return {bytes.begin(), bytes.end()};
  }

  static void writeReply(platform::SharedBlock& block, platform::WindowHandle window,
                         const std::string& image) {
    const std::string bytes = replyBytes(
        "getimage:" + platform::windowHandleText(window) + "::" + std::to_string(image.size()),
        image);
    std::memcpy(block.data(), bytes.data(), bytes.size());
  }

  std::string blockName(int id) { return replyBlockName(id); }

  // Camera `id`'s program answers with a solid-colour picture from `window`, as it answers a
  // "getimage": the reply written into its block, then announced.
  void reply(int32_t id, platform::WindowHandle window, cv::Scalar colour) {
    auto block = platform::SharedBlock::create(blockName(id), replyBlockSize,
                                               platform::SharedBlock::Existing::replace)
                     .value_or(nullptr);
    ASSERT_TRUE(block);
    writeReply(*block, window, bmp(colour));
    ASSERT_EQ(table_.onCopyData(announcement(id)), 0);
  }

  ManagerContext context_{"/nonexistent", "/nonexistent/configs"};
  std::shared_ptr<LogBuffer> log_;
  CameraTable table_{context_};
};

TEST_F(ReplyChannel, PictureGoesToTheWindowItCameFrom) {
  auto window =
      platform::MessageEndpoint::create("Camera four", cameraWindowKey(4)).value_or(nullptr);
  ASSERT_TRUE(window);
  (void)table_.drawCameras(640, 480);  // the tiles look their windows up
  auto block = platform::SharedBlock::create(blockName(4), replyBlockSize,
                                             platform::SharedBlock::Existing::replace)
                   .value_or(nullptr);
  ASSERT_TRUE(block);
  writeReply(*block, window->handle(), bmp(cv::Scalar(0, 0, 255)));
  EXPECT_EQ(table_.onCopyData(announcement(4)), 0);
  bool fresh = false;
  const cv::Mat picture = table_.frame(1, &fresh);
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(fresh);
  EXPECT_EQ(picture.at<cv::Vec3b>(20, 20), cv::Vec3b(0, 0, 255));
  EXPECT_TRUE(table_.frame(0).empty());
  // The tile shows it: the centre of camera four's tile is red.
  const cv::Mat tile = table_.drawCameraTile(1);
  EXPECT_EQ(tile.at<cv::Vec3b>(tile.rows / 2 + 40, tile.cols / 2), cv::Vec3b(0, 0, 255));

  // A second reply reuses the mapping opened by the first: the block's name is gone, the
  // writer's view is still the one the manager reads.
  ASSERT_TRUE(platform::SharedBlock::remove(blockName(4)).ok());
  writeReply(*block, window->handle(), bmp(cv::Scalar(0, 255, 0)));
  EXPECT_EQ(table_.onCopyData(announcement(4)), 0);
  EXPECT_EQ(table_.frame(1).at<cv::Vec3b>(20, 20), cv::Vec3b(0, 255, 0));
}

// Two cameras of one name: each program's window is found by its camera's id, so each tile
// gets the picture its own program sends.
TEST_F(ReplyChannel, CamerasOfOneNameKeepTheirOwnPictures) {
  add("Gate", 7);
  add("Gate", 8);
  const struct {
    int32_t id;
    int index;
    cv::Vec3b colour;  // blue, green, red
  } cameras[] = {{7, 2, {0, 0, 255}}, {8, 3, {255, 0, 0}}};
  std::vector<std::unique_ptr<platform::MessageEndpoint>> windows;
  for (const auto& camera : cameras) {
    windows.push_back(
        platform::MessageEndpoint::create("Gate", cameraWindowKey(camera.id)).value_or(nullptr));
    ASSERT_TRUE(windows.back());
  }
  (void)table_.drawCameras(640, 480);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto block = platform::SharedBlock::create(blockName(cameras[i].id), replyBlockSize,
                                               platform::SharedBlock::Existing::replace)
                     .value_or(nullptr);
    ASSERT_TRUE(block);
    const cv::Vec3b c = cameras[i].colour;
    writeReply(*block, windows[i]->handle(), bmp(cv::Scalar(c[0], c[1], c[2])));
    EXPECT_EQ(table_.onCopyData(announcement(cameras[i].id)), 0);
  }
  for (const auto& camera : cameras) {
    SCOPED_TRACE(camera.id);
    bool fresh = false;
    const cv::Mat picture = table_.frame(camera.index, &fresh);
    ASSERT_FALSE(picture.empty());
    EXPECT_TRUE(fresh);
    EXPECT_EQ(picture.at<cv::Vec3b>(20, 20), camera.colour);
  }
}

// A camera program that registers its window under its title alone (no camera key): its tile
// finds the window by the camera's name, shows its picture and sends it the window commands.
TEST_F(ReplyChannel, AWindowWithOnlyItsTitleIsShownAndCommanded) {
  auto window = platform::MessageEndpoint::create("Camera four").value_or(nullptr);
  ASSERT_TRUE(window);
  ASSERT_EQ(platform::findWindowByKey(cameraWindowKey(4)), 0u);
  EXPECT_EQ(findCameraWindow(4, "Camera four"), window->handle());
  EXPECT_EQ(findCameraWindow(3, "Camera three"), 0u);
  // The camera program's side: every command received is kept and acknowledged.
  std::atomic<bool> running{true};
  Mutex mutex;
  std::vector<std::string> commands;
  std::thread receiver([&] {
    while (running) {
      auto message = window->receive(20);
      if (!message) continue;
      {
        MutexLock lock(mutex);
        commands.push_back(message->bytes().c_str());
      }
      message->acknowledge();
    }
  });
  table_.updateCamera();  // a tick: the tile looks its window up and asks for a picture
  (void)table_.drawCameras(640, 480);
  EXPECT_EQ(table_.getStreamWindowFlag(1), 1);
  EXPECT_EQ(table_.getStreamWindowFlag(0), 0);

  reply(4, window->handle(), cv::Scalar(0, 0, 255));
  bool fresh = false;
  const cv::Mat picture = table_.frame(1, &fresh);
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(fresh);
  EXPECT_EQ(picture.at<cv::Vec3b>(20, 20), cv::Vec3b(0, 0, 255));

  table_.setStreamWindowState(1, 0, 1);
  running = false;
  receiver.join();
  MutexLock lock(mutex);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front().rfind("getimage", 0), 0u) << commands.front();
  EXPECT_EQ(commands.back(), "hidevideo true");
}

// Two cameras called "Gate" and only the first one's program running: the second camera's
// lookup by title never takes the first one's window, so its tile does not show it running
// and its window commands reach no other program. A window with the title alone, or with a
// key of no camera, is still found by the title.
TEST_F(ReplyChannel, ATitleNeverFindsAnotherCamerasWindow) {
  add("Gate", 7);
  add("Gate", 8);
  auto seven = platform::MessageEndpoint::create("Gate", cameraWindowKey(7)).value_or(nullptr);
  auto yard = platform::MessageEndpoint::create("Yard", cameraWindowKey(5)).value_or(nullptr);
  auto shed = platform::MessageEndpoint::create("Shed", "other_program").value_or(nullptr);
  ASSERT_TRUE(seven && yard && shed);
  table_.updateCamera();
  (void)table_.drawCameras(640, 480);
  EXPECT_EQ(table_.getStreamWindowFlag(2), 1);  // camera 7
  EXPECT_EQ(table_.getStreamWindowFlag(3), 0);  // camera 8
  const struct {
    int32_t id;
    const char* title;
    platform::WindowHandle expected;
  } cases[] = {
      {7, "Gate", seven->handle()}, {8, "Gate", 0}, {8, "Yard", 0},
      {8, "Shed", shed->handle()},  // a key, but no camera's
      {5, "Gate", yard->handle()},  // its own key comes first, whatever the title
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.title);
    EXPECT_EQ(findCameraWindow(c.id, c.title), c.expected);
  }
  // A window of the title alone is camera 8's when its program registers no key.
  auto untagged = platform::MessageEndpoint::create("Gate").value_or(nullptr);
  ASSERT_TRUE(untagged);
  EXPECT_EQ(findCameraWindow(8, "Gate"), untagged->handle());
  EXPECT_EQ(findCameraWindow(7, "Gate"), seven->handle());
}

// Over a white picture the tile's icons still read: the stop icon (a red square) stays red
// on a dark backing, not a pale square. The tile is kept as a picture in the folder
// QOKS_TILE_SCREENSHOT names, when set.
TEST_F(ReplyChannel, TileIconsReadOverABrightPicture) {
  std::vector<cv::Mat> icons;
  for (const char* file : kTileIconFiles) {
    icons.push_back(readImage(picturesFolder(QOKS_PROGRAM_DIR) / file));
    ASSERT_FALSE(icons.back().empty()) << file;
  }
  table_.setIcons(std::move(icons));
  auto window =
      platform::MessageEndpoint::create("Camera four", cameraWindowKey(4)).value_or(nullptr);
  ASSERT_TRUE(window);
  (void)table_.drawCameras(640, 480);
  reply(4, window->handle(), cv::Scalar(255, 255, 255));
  table_.updateCamera();  // a tick: the window is there, the camera counts as running
  (void)table_.drawCameras(640, 480);
  ASSERT_EQ(table_.getStreamWindowFlag(1), 1);  // running: its stop icon
  const cv::Mat tile = table_.drawCameraTile(1);
  const int t = tile.cols;
  const int l = tileIconSize(t);
  EXPECT_EQ(tile.at<cv::Vec3b>(t / 2, t / 2), cv::Vec3b(255, 255, 255));  // the picture
  // The stop icon's middle: clearly red, far from the white it washed out to.
  const cv::Vec3b stop = tile.at<cv::Vec3b>(t - l / 2, l / 2);
  EXPECT_GT(stop[2], 200) << stop;
  EXPECT_GT(stop[2] - stop[1], 100) << stop;
  EXPECT_GT(stop[2] - stop[0], 100) << stop;
  // Every icon's square is darker than the picture around it.
  const cv::Point corners[kSlotCount] = {{0, t - l},         {t - l, t - l},     {t - 2 * l, t - l},
                                         {t - 3 * l, t - l}, {t - 4 * l, t - l}, {t - l, 0},
                                         {t - l, t - 2 * l}};
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const cv::Scalar mean = cv::mean(tile(cv::Rect(corners[slot].x, corners[slot].y, l, l)));
    EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3, 200.0) << slot << " " << mean;
  }
  if (const char* keep = std::getenv("QOKS_TILE_SCREENSHOT")) {
    cv::Mat large;
    cv::resize(tile, large, cv::Size(), 2.0, 2.0, cv::INTER_NEAREST);
    cv::imwrite(keep, large);
  }
}

TEST_F(ReplyChannel, BrokenRepliesAreDropped) {
  // Not an announcement, no camera with the id, no block, a block smaller than the reply
  // block's size.
  EXPECT_EQ(table_.onCopyData(platform::ReceivedMessage(-1, 0, "quit")), -1);
  EXPECT_EQ(table_.onCopyData(announcement(9)), -1);
  EXPECT_EQ(table_.onCopyData(announcement(3)), -1);
  auto small =
      platform::SharedBlock::create(blockName(3), 1000, platform::SharedBlock::Existing::replace)
          .value_or(nullptr);
  ASSERT_TRUE(small);
  EXPECT_EQ(table_.onCopyData(announcement(3)), -1);
  ASSERT_TRUE(platform::SharedBlock::remove(blockName(3)).ok());
  small.reset();

  auto block = platform::SharedBlock::create(blockName(3), replyBlockSize,
                                             platform::SharedBlock::Existing::replace)
                   .value_or(nullptr);
  ASSERT_TRUE(block);
  // A length past the block's end and an image that does not decode: nothing stored.
  const std::string text = "getimage:0000000000000001::" + std::to_string(replyBlockSize);
  std::memcpy(block->data(), text.c_str(), text.size() + 1);
  EXPECT_EQ(table_.onCopyData(announcement(3)), 0);
  writeReply(*block, 1, "not a picture");
  EXPECT_EQ(table_.onCopyData(announcement(3)), 0);
  EXPECT_TRUE(table_.frame(0).empty());
}

TEST_F(ReplyChannel, FramesExpireAfterFiveSeconds) {
  std::int64_t now = 1000;
  table_.setClock([&now] { return now; });
  auto window =
      platform::MessageEndpoint::create("Camera three", cameraWindowKey(3)).value_or(nullptr);
  ASSERT_TRUE(window);
  (void)table_.drawCameras(640, 480);
  auto block = platform::SharedBlock::create(blockName(3), replyBlockSize,
                                             platform::SharedBlock::Existing::replace)
                   .value_or(nullptr);
  ASSERT_TRUE(block);
  writeReply(*block, window->handle(), bmp(cv::Scalar(255, 0, 0)));
  ASSERT_EQ(table_.onCopyData(announcement(3)), 0);
  now += kFrameFreshSeconds;
  table_.updateCamera();
  bool fresh = false;
  (void)table_.frame(0, &fresh);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(table_.getStreamWindowFlag(0), 1);
  EXPECT_EQ(table_.getStreamWindowFlag(1), 0);
  now += 1;
  table_.updateCamera();
  const cv::Mat last = table_.frame(0, &fresh);
  EXPECT_FALSE(fresh);
  EXPECT_FALSE(last.empty());  // the last picture stays, under "no connection"
}

// The camera program's launch, with the stand-in playing it from a temporary program folder.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = qoks::testing::testScratchDir();
    programFolder_ = scratch_ / "bin";
    fs::create_directories(programFolder_ / "configs");
    fs::create_directories(scratch_ / "logs");
    fs::copy_file(platform::programDir() / "manager_standin", programFolder_ / "Tessaly");
    ::setenv("STANDIN_RECORD_DIR", scratch_.c_str(), 1);
    context_ =
        std::make_unique<ManagerContext>(programFolder_, (programFolder_ / "configs").string());
    log_ = std::make_shared<LogBuffer>(scratch_ / "logs" / "LoskettLog.txt");
    log_->setLevel(kLogTrace);
    context_->setLog(log_);
    SupervisionView view;
    view.videoStreams = {"qz_stream0.json", "qz_stream5.json"};
    view.autoRunStreams = {true, true};
    view.videoPath = (scratch_ / "video").string();
    view.systemLogPath = (scratch_ / "logs").string();
    context_->publish(view);
    table_ = std::make_unique<CameraTable>(*context_);
    for (int32_t id : {0, 5}) {
      CameraCommon common;
      common.videoName = "c" + std::to_string(id);
      ASSERT_EQ(table_->addCamera(common, {}, {}, id, true), 0);
    }
  }
  void TearDown() override {
    ::unsetenv("STANDIN_RECORD_DIR");
    ::unsetenv("STANDIN_EXIT_TESSALY");
    ::unsetenv("STANDIN_TESSALY_TITLE");
    ::unsetenv("STANDIN_TESSALY_NO_KEY");
    // Camera programs a failed test left running.
    for (const auto& process : platform::listProcesses()) {
      if (process.exe.parent_path() == fs::canonical(programFolder_)) {
        platform::terminateProcess(process.pid);
        platform::waitForProcess(process.pid, 5000);
      }
    }
  }

  pid_t cameraPid(int32_t id) {
    return findCameraProcess(
        platform::listProcesses(),
        (programFolder_ / "configs").string() + "/qz_stream" + std::to_string(id) + ".json");
  }
  int countLaunches() { return static_cast<int>(lines(scratch_ / "launches.txt").size()); }

  std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool logHas(const std::string& text) {
    for (const auto& line : lines(scratch_ / "logs" / "LoskettLog.txt")) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path scratch_;
  fs::path programFolder_;
  std::unique_ptr<ManagerContext> context_;
  std::shared_ptr<LogBuffer> log_;
  std::unique_ptr<CameraTable> table_;
};

TEST_F(Launch, ArgumentsAndLogLines) {
  ::setenv("STANDIN_EXIT_TESSALY", "3", 1);
  table_->videoStart(0, -1, kNotAsked);
  table_->videoStart(7, 5, kNotAsked);
  table_->videoStart(-1, 9, kNotAsked);
  const std::string configs = (programFolder_ / "configs").string();
  const std::string logs = (scratch_ / "logs").string();
  EXPECT_EQ(lines(scratch_ / "launches.txt"),
            (std::vector<std::string>{
                "Tessaly\t" + configs + "/qz_stream0.json\t" + (scratch_ / "video").string() +
                    "\t" + logs + "/TessalyLog0.txt",
                "Tessaly\t" + configs + "/qz_stream5.json\t" + (scratch_ / "video").string() +
                    "\t" + logs + "/TessalyLog5.txt"}));
  // "Tessaly ID=5 " and the text that begins with a blank: two blanks before the dash.
  for (const char* id : {"0", "5"}) {
    // The log is UTF-8, whatever the program holds its texts in.
    EXPECT_TRUE(logHas("[ERROR]Tessaly ID=" + std::string(id) +
                       "  - процесс завершился спустя менее 5 секунд после старта с ошибкой: 3"));
  }
  EXPECT_TRUE(logHas("[TRACE]videoStart ID0 ok!"));
  EXPECT_TRUE(logHas("[TRACE]videoStart ID5 ok!"));
  EXPECT_TRUE(logHas("[ERROR]videoStart index 4294967295 error!"));
  // Stopping a camera whose window is unknown only warns.
  table_->videoStop(1, kNotAsked);
  table_->videoStop(-1, kNotAsked);
  EXPECT_TRUE(logHas("[WARNING]videoStop index 1 not found!"));
  EXPECT_TRUE(logHas("[WARNING]videoStop index 4294967295 not found!"));
}

// Two cameras of one name: each stop ends its own camera's program, found by the camera's
// id, and leaves the other running.
TEST_F(Launch, StopEndsTheProgramOfItsOwnCamera) {
  ::setenv("STANDIN_TESSALY_TITLE", "Gate", 1);
  for (int index : {0, 1}) table_->videoStart(index, -1, kNotAsked);
  ASSERT_TRUE(waitUntil(
      [] { return findCameraWindow(0, "Gate") != 0 && findCameraWindow(5, "Gate") != 0; }));
  ASSERT_NE(findCameraWindow(0, "Gate"), findCameraWindow(5, "Gate"));
  table_->updateCamera();  // the tiles look their windows up
  (void)table_->drawCameras(640, 480);
  const pid_t first = cameraPid(0);
  ASSERT_NE(first, 0);
  ASSERT_NE(cameraPid(5), 0);

  table_->videoStop(1, kNotAsked);
  EXPECT_TRUE(logHas("[INFO]videoStop index 1 made!"));
  EXPECT_FALSE(logHas("not found"));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(5) == 0; }));
  EXPECT_EQ(cameraPid(0), first);
  table_->videoStop(0, kNotAsked);
  EXPECT_TRUE(logHas("[INFO]videoStop index 0 made!"));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(0) == 0; }));
  EXPECT_EQ(countLaunches(), 2);
}

// A camera program whose window has its title alone (the camera's name, no key) is stopped by
// "quit": the stop finds the window by the title.
TEST_F(Launch, AProgramWithATitledWindowOnlyIsStopped) {
  ::setenv("STANDIN_TESSALY_NO_KEY", "1", 1);
  ::setenv("STANDIN_TESSALY_TITLE", "c5", 1);
  table_->videoStart(1, -1, kNotAsked);
  ASSERT_TRUE(waitUntil([] { return findCameraWindow(5, "c5") != 0; }));
  EXPECT_EQ(platform::findWindowByKey(cameraWindowKey(5)), 0u);
  const pid_t pid = cameraPid(5);
  ASSERT_NE(pid, 0);
  table_->videoStop(1, kNotAsked);
  EXPECT_TRUE(logHas("[INFO]videoStop index 1 made!"));
  EXPECT_FALSE(logHas("not found"));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(5) == 0; }));
}

// "Start all" and "stop all" (or the tile's start and stop) in quick succession: their
// workers may reach the camera's claim in either order, and the request made last decides
// whether the camera program runs. Holding the claim keeps both workers of a case waiting.
TEST_F(Launch, TheLastRequestMadeForACameraActs) {
  for (const bool startLast : {false, true}) {
    SCOPED_TRACE(startLast ? "stop, then start" : "start, then stop");
    std::future<void> first;
    std::future<void> last;
    {
      const LaunchClaim held = context_->launches.tryClaim(cameraClaimName(5));
      ASSERT_TRUE(held);
      const std::function<void(std::uint64_t)> start = [this](std::uint64_t asked) {
        table_->videoStart(1, -1, asked);
      };
      const std::function<void(std::uint64_t)> stop = [this](std::uint64_t asked) {
        table_->videoStop(1, asked);
      };
      const std::uint64_t firstAsked = context_->launches.ask(cameraClaimName(5));
      first = std::async(std::launch::async, startLast ? stop : start, firstAsked);
      const std::uint64_t lastAsked = context_->launches.ask(cameraClaimName(5));
      last = std::async(std::launch::async, startLast ? start : stop, lastAsked);
    }
    first.get();
    last.get();
    EXPECT_EQ(cameraPid(5) != 0, startLast);
    EXPECT_EQ(countLaunches(), startLast ? 1 : 0);
    EXPECT_TRUE(logHas(std::string(startLast ? "videoStop index 1" : "videoStart ID5") +
                       ": a later request for the camera replaces this one"));
    // A stop made after a start still under way (its start check) ends the started program.
    table_->videoStop(1, context_->launches.ask(cameraClaimName(5)));
    EXPECT_TRUE(waitUntil([&] { return cameraPid(5) == 0; }));
    fs::remove(scratch_ / "launches.txt");
  }
}

TEST_F(Launch, AStopWaitsForTheStartUnderWay) {
  auto start = std::async(std::launch::async, [this] { table_->videoStart(1, -1, kNotAsked); });
  ASSERT_TRUE(waitUntil([&] { return context_->launches.held(cameraClaimName(5)); }));
  table_->videoStop(1, kNotAsked);
  start.get();
  EXPECT_TRUE(logHas("[INFO]videoStop index 1 made!"));
  EXPECT_FALSE(logHas("not found"));
  EXPECT_TRUE(waitUntil([&] { return cameraPid(5) == 0; }));
  EXPECT_EQ(countLaunches(), 1);
}

// Two askers start one camera at once (the supervision and start all): one program is
// launched; the other asker finds it running.
TEST_F(Launch, TwoAskersLaunchACameraOnce) {
  auto second = std::async(std::launch::async, [this] { table_->videoStart(1, -1, kNotAsked); });
  table_->videoStart(1, -1, kNotAsked);
  second.get();
  EXPECT_EQ(countLaunches(), 1);
  EXPECT_TRUE(logHas("[TRACE]videoStart ID5 runs already"));
  EXPECT_FALSE(logHas("[ERROR]"));
  ASSERT_NE(cameraPid(5), 0);
  // A restart stops it and launches it again at once.
  const pid_t before = cameraPid(5);
  table_->restartStream(1);
  EXPECT_EQ(countLaunches(), 2);
  EXPECT_NE(cameraPid(5), 0);
  EXPECT_NE(cameraPid(5), before);
}

}  // namespace
}  // namespace qoks::manager
