// "/DataInput" as the intake reads it: decoding, the unknown camera, the in-processing limit,
// the refusals and their reasons, the result recorded before its answer, the queued result and
// the picture task, with the tasks held by the test.
#include "control/result_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"
#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "control/result_decoding.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

// Both encrypts the forms and is handed to the intake, so their numbers decrypt; a case below
// encrypts with another key on purpose.
constexpr const char* kKey = "0123456789abcdef";
constexpr int32_t kCamera = 7;

std::string encodedPicture(const char* extension) {
  std::vector<unsigned char> bytes;
  cv::imencode(extension, cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 90, 200)), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// A small JPEG whose frame header claims 32000x32000 pixels (3 GB once decoded).
std::string pictureBomb() {
  std::string jpeg = encodedPicture(".jpg");
  // FF C0 marks the baseline frame header. From it, 2 marker bytes, 2 length bytes and 1 precision
  // byte put the height at +5; 7d 00 is 125 * 256 = 32000.
  const std::size_t frame = jpeg.find("\xFF\xC0");
  // Height, then width, big-endian, after the segment length and the sample precision.
  jpeg.replace(frame + 5, 4, std::string("\x7d\x00\x7d\x00", 4));
  return jpeg;
}

// A small BMP claiming 2,000,000x1 pixels: within the budget, past the decoder's width limit.
std::string widePicture() {
  std::string bmp = encodedPicture(".bmp");
  // Width sits at offset 18, after the 14-byte file header and a 4-byte size, with the height
  // next, both little-endian: 80 84 1e 00 is 0x1e8480 = 2,000,000. The explicit length 8 keeps the
  // zero bytes, which would end a plain C string.
  bmp.replace(18, 8, std::string("\x80\x84\x1e\x00\x01\x00\x00\x00", 8));
  return bmp;
}

TEST(ParseRect, Table) {
  // The odd texts show how lenient an item is: "7x" stops at the x, and a leading blank or plus
  // sign is accepted. A wrong count yields zeros before an item is converted.
  const struct {
    const char* text;
    PixelRect rect;
  } cases[] = {
      {"1,2,3,4", {1, 2, 3, 4}}, {"1,2,3,4,", {1, 2, 3, 4}},  {" 5,-6,7x,+8", {5, -6, 7, 8}},
      {"1,2,3", {0, 0, 0, 0}},   {"1,2,3,4,5", {0, 0, 0, 0}}, {"", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRect(c.text), c.rect);
  }
  // All three hold four items and so get past the count check; the conversion is what throws. In
  // "1,2,,3" the gap between the commas is an item of its own, and an empty one has no digits.
  EXPECT_THROW(parseRect("1,a,3,4"), std::invalid_argument);
  EXPECT_THROW(parseRect("1,2,,3"), std::invalid_argument);
  EXPECT_THROW(parseRect("1,2,3,99999999999"), std::out_of_range);
}

// An intake over real tables and a real queue, with its callbacks recording into vectors. Started
// tasks are parked in held, so a test decides when, or whether, a picture is saved and can look at
// the state in between.
class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    store.configFolder = (testing::scratchDir() / "configs").string();
    std::filesystem::create_directories(store.configFolder);
    store.loadAllWhiteLists();
    // Two rules for the one camera: the first is tied to a white list with no plates, the second
    // fires for every plate. An accepted result should thus fire exactly one rule, number 2.
    ControlSignal every;
    every.on = true;
    every.numSignal = 2;
    every.typeSendAll = true;
    ControlSignal listed = every;
    listed.numSignal = 3;
    listed.typeSendAll = false;
    listed.nameWhiteList = "Empty";
    // The intake was built before this ran and holds a reference to tables, so filling them now is
    // enough.
    tables.cameraIndexById = {{kCamera, 0}};
    tables.cameraSignals = {{listed, every}};
  }

  // The form of a good result; `change` edits it first.
  httplib::Request request(
      const std::function<void(httplib::MultipartFormDataItems&)>& change = {}) {
    testing::DataInput input;
    input.cameraId = kCamera;
    httplib::MultipartFormDataItems form = testing::dataInputForm(input, kKey);
    if (change) change(form);
    // Parts go straight into files, the map the two-argument handler reads, so no HTTP parsing
    // takes place.
    httplib::Request req;
    for (const auto& item : form)
      req.files.emplace(item.name, httplib::MultipartFormData{item.name, item.content,
                                                              item.filename, item.content_type});
    return req;
  }

  static void setPart(httplib::MultipartFormDataItems& form, const std::string& name,
                      const std::string& value) {
    // Changes every item of that name, so a test that wants differing duplicates sets the value
    // first and appends afterwards.
    for (auto& item : form)
      if (item.name == name) item.content = value;
  }
  static void dropPart(httplib::MultipartFormDataItems& form, const std::string& name) {
    std::erase_if(form, [&](const auto& item) { return item.name == name; });
  }

  httplib::Response post(const httplib::Request& req) {
    httplib::Response res;
    intake.handleDataInput(req, res);
    return res;
  }

  ConfigStore store;
  Mutex cameraConfigMutex;
  CameraTables tables;
  ResultQueue queue;
  std::vector<std::function<void()>> held;  // tasks started and not yet run
  std::vector<std::pair<ResultRecord, std::vector<ControlSignal>>> processed;  // recorded
  std::vector<ResultRecord> pictured;                                          // pictures saved
  // When set, these run at the start of the callbacks below and may throw, so a failed call adds
  // nothing to the vectors.
  std::function<void()> processFailure;
  std::function<void()> pictureFailure;
  // Declared last: it refers to the members above, so it must be built after them and destroyed
  // before them.
  ResultIntake intake{
      store,
      cameraConfigMutex,
      tables,
      queue,
      kKey,
      ResultIntake::Work{
          [this](const ResultRecord& record, const std::vector<ControlSignal>& fired, int64_t) {
            if (processFailure) processFailure();
            processed.emplace_back(record, fired);
          },
          [this](const ResultRecord& record, const std::vector<ControlSignal>&, int64_t) {
            if (pictureFailure) pictureFailure();
            pictured.push_back(record);
          },
          {}},
      [this](std::function<void()> task) { held.push_back(std::move(task)); },
      [] { return int64_t{17'150'000'000'000'000}; }};
};

TEST_F(Intake, UnusableResults) {
  using Change = std::function<void(httplib::MultipartFormDataItems&)>;
  // Each change alters one thing in an otherwise good form. A missing part leaves the response
  // untouched, an unusable value gives "FALSE", and the unknown camera gets "OK" although nothing
  // is kept. The nine-byte image is the largest size still refused on length alone.
  const struct {
    const char* name;
    Change change;
    int status;
    const char* body;
  } cases[] = {
      {"no image part", [](auto& f) { dropPart(f, "image"); }, -1, ""},
      {"no direction part", [](auto& f) { dropPart(f, "direction"); }, -1, ""},
      {"image of 9 bytes", [](auto& f) { setPart(f, "image", "BM1234567"); }, -1, "FALSE"},
      {"image that does not decode", [](auto& f) { setPart(f, "image", std::string(100, 'x')); },
       -1, "FALSE"},
      {"picture claiming 32000x32000 pixels", [](auto& f) { setPart(f, "image", pictureBomb()); },
       -1, "FALSE"},
      {"picture wider than the decoder takes", [](auto& f) { setPart(f, "image", widePicture()); },
       -1, "FALSE"},
      {"picture in a format other than JPEG, PNG or BMP",
       [](auto& f) { setPart(f, "image", encodedPicture(".ppm")); }, -1, "FALSE"},
      {"empty number", [](auto& f) { setPart(f, "number", ""); }, -1, "FALSE"},
      {"number of 17 digits", [](auto& f) { setPart(f, "number", std::string(17, 'a')); }, -1,
       "FALSE"},
      {"number of another key",
       [](auto& f) { setPart(f, "number", encryptToHex("A1", "fedcba9876543210")); }, -1, "FALSE"},
      {"unknown camera", [](auto& f) { setPart(f, "cameraid", "8"); }, -1, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const httplib::Response res = post(request(c.change));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
  }
  // Nothing of them was kept.
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(intake.resultsInProcessing(), 0);

  // Here the exception must escape the handler; outside a server nothing turns it into a status.
  // An empty direction counts as well, and being the last field read it shows that a late failure
  // keeps nothing either.
  const struct {
    const char* part;
    const char* value;
  } throwing[] = {{"cameraid", "x7"},
                  {"xywh", "1,a,3,4"},
                  {"confidence", "high"},
                  {"direction", ""},
                  // Numbers that are not finite cannot be stored or compared.
                  {"confidence", "nan"},
                  {"score", "-inf"},
                  {"confidence", "infinity"},
                  {"score", "NAN(1)"}};
  for (const auto& c : throwing) {
    SCOPED_TRACE(c.part);
    const httplib::Request req = request([&](auto& f) { setPart(f, c.part, c.value); });
    httplib::Response res;
    EXPECT_ANY_THROW(intake.handleDataInput(req, res));
  }
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(Intake, AcceptedResultIsQueuedAndProcessedOnTheDecodedPixels) {
  const httplib::Request req = request([](auto& f) {
    // A repeated part: the first one counts.
    f.push_back({"cameraid", "8", "cameraid", "text/plain"});
    // The brackets must survive decoding and recording, as they are only stripped when forwarding.
    setPart(f, "number", encryptToHex("A123BC[77]", kKey));
  });
  const httplib::Response res = post(req);
  EXPECT_EQ(res.body, "OK");
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain");
  ASSERT_EQ(queue.size(), 1u);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(intake.resultsInProcessing(), 1);
  // Recorded (journal line and row) before the answer; only the picture waits for the task.
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].first.number, "A123BC[77]");
  EXPECT_EQ(processed[0].second.size(), 1u);
  EXPECT_TRUE(pictured.empty());

  const QueuedResult queued = queue.popResult();
  EXPECT_TRUE(queued.valid);
  EXPECT_EQ(queued.arrivalTicks, 17'150'000'000'000'000);
  const ResultRecord& r = queued.record;
  EXPECT_EQ(r.cameraId, kCamera);
  EXPECT_EQ(r.number, "A123BC[77]");  // markup kept until the forwarder
  EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.width, r.height}),
            (std::vector<int32_t>{10, 20, 40, 10}));
  EXPECT_EQ(r.templateName, "rus");
  EXPECT_EQ(r.zone, "ru");
  EXPECT_FLOAT_EQ(r.confidence, 0.9f);
  EXPECT_FLOAT_EQ(r.score, 0.8f);
  EXPECT_EQ(r.objectType, 2);
  EXPECT_EQ((std::vector<int32_t>{r.xO, r.yO, r.widthO, r.heightO}),
            (std::vector<int32_t>{0, 0, 60, 40}));
  EXPECT_EQ(r.direction, 0);
  EXPECT_EQ(r.widthImg, 64);
  EXPECT_EQ(r.heightImg, 48);
  // The largest difference over all channels is 0, so decoding must give the picture back exactly.
  EXPECT_EQ(cv::norm(r.image, testing::testPicture(), cv::NORM_INF), 0.0);
  ASSERT_EQ(queued.fired.size(), 1u);  // the list "Empty" holds no plate
  EXPECT_EQ(queued.fired[0].numSignal, 2);

  // The queued record was popped before this and still holds the frame, so the two can be
  // compared.
  held[0]();
  EXPECT_EQ(intake.resultsInProcessing(), 0);
  ASSERT_EQ(pictured.size(), 1u);
  // One decoded frame serves both: the task reads it and leaves it as the forwarder gets it.
  EXPECT_EQ(pictured[0].image.data, r.image.data);
  EXPECT_EQ(cv::norm(r.image, testing::testPicture(), cv::NORM_INF), 0.0);
  // The frame's JPEG is one for all of them too.
  EXPECT_EQ(pictured[0].frameJpeg, r.frameJpeg);
}

TEST_F(Intake, PicturesGivenUpAtTheStopAreNamedAndSkipped) {
  ASSERT_EQ(post(request()).body, "OK");
  ASSERT_EQ(post(request([](auto& f) { setPart(f, "number", encryptToHex("B2", kKey)); })).body,
            "OK");
  ASSERT_EQ(held.size(), 2u);
  // A deadline of now turns each wait into a poll. The pictures are still held, so processing is
  // unfinished, while recording took place before the answers.
  EXPECT_FALSE(intake.waitUntilProcessed(std::chrono::steady_clock::now()));
  EXPECT_TRUE(intake.waitUntilRecorded(std::chrono::steady_clock::now()));
  intake.stopAccepting();
  const std::vector<UnsavedPicture> unsaved = intake.abandonPictures();
  ASSERT_EQ(unsaved.size(), 2u);
  EXPECT_EQ(unsaved[0].record.number, "A123BC77");
  EXPECT_EQ(unsaved[1].record.number, "B2");
  // 17,150,000,000,000,000 ticks at 10,000,000 per second.
  EXPECT_EQ(unsaved[0].seconds, 1'715'000'000);
  EXPECT_TRUE(unsaved[0].record.image.empty());
  // The tasks still have to run after being abandoned: each skips its picture, yet erases its
  // ticket, which lets the last wait succeed.
  for (auto& task : held) task();
  EXPECT_TRUE(pictured.empty());
  EXPECT_EQ(processed.size(), 2u);
  EXPECT_TRUE(intake.waitUntilProcessed(std::chrono::steady_clock::now()));
}

// The route reads the form itself (the frame into one buffer of the body's length): what it
// makes of a form over HTTP is what the parsed request gives.
TEST_F(Intake, FormReadByTheRouteGivesTheSameAnswers) {
  httplib::Server server;
  server.Post("/DataInput", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& body) {
    intake.handleDataInput(req, res, body);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  // Joins as well as stops, since the thread must not be destroyed while joinable and the handler
  // uses the fixture.
  const auto stop = [&] {
    server.stop();
    serving.join();
  };
  // A picture that would be accepted by itself, so "FALSE" below can only come from the broken one
  // ahead of it.
  const std::string bmp = [] {
    std::vector<unsigned char> bytes;
    cv::imencode(".bmp", testing::testPicture(), bytes);
    return std::string(bytes.begin(), bytes.end());
  }();

  using Change = std::function<void(httplib::MultipartFormDataItems&)>;
  const struct {
    const char* name;
    Change change;
    const char* body;
    // A running total, as nothing is popped during the loop: a case that queues nothing repeats
    // the number before it.
    std::size_t accepted;  // results queued so far
  } cases[] = {
      {"a good result", {}, "OK", 1},
      {"a second image after the first: the first counts",
       [](auto& f) {
         f.push_back({"image", std::string(100, 'x'), "image", ""});
       },
       "OK", 2},
      {"a broken image before a good one: the first counts",
       [&](auto& f) {
         // Set before the good image is appended, because setPart would overwrite both.
         setPart(f, "image", std::string(100, 'x'));
         f.push_back({"image", bmp, "image", ""});
       },
       "FALSE", 2},
      {"a part that no result carries",
       [](auto& f) {
         f.push_back({"note", "hi", "", ""});
       },
       "OK", 3},
      {"no image part", [](auto& f) { dropPart(f, "image"); }, "", 3},
      {"no zone part", [](auto& f) { dropPart(f, "zone"); }, "", 3},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DataInput input;
    input.cameraId = kCamera;
    httplib::MultipartFormDataItems form = testing::dataInputForm(input, kKey);
    if (c.change) c.change(form);
    const httplib::Result answer = client.Post("/DataInput", form);
    ASSERT_TRUE(answer);
    // The server sends 200 when the handler sets no status, so a missing part shows only as an
    // empty body.
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(queue.size(), c.accepted);
  }
  const QueuedResult first = queue.popResult();
  EXPECT_EQ(first.record.cameraId, kCamera);
  EXPECT_EQ(first.record.number, "A123BC77");
  EXPECT_EQ(cv::norm(first.record.image, testing::testPicture(), cv::NORM_INF), 0.0);

  // A body that is no form carries no result.
  const httplib::Result text = client.Post("/DataInput", "image=1", "text/plain");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->body, "");
  // A form whose end never comes is refused.
  const httplib::Result cut =
      client.Post("/DataInput", "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nBM",
                  "multipart/form-data; boundary=b");
  ASSERT_TRUE(cut);
  // The boundary never closes, so reading the parts fails before there is a result to look at.
  EXPECT_EQ(cut->status, 400);
  stop();
  EXPECT_EQ(queue.size(), 2u);
}

TEST_F(Intake, ThirtyTwoInProcessingRefuseTheNextAndAFailedTaskStillCounts) {
  // No held task runs here, so every ticket stays open and the limit is reached exactly.
  for (int i = 0; i < kMaxResultsInProcessing; ++i) ASSERT_EQ(post(request()).body, "OK");
  httplib::Response busy;
  {
    const testing::CerrCapture capture;
    busy = post(request());
    EXPECT_EQ(capture.text(), "Too many requests! Rejected!\n");
  }
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "BUSY");
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(kMaxResultsInProcessing));

  pictureFailure = [] { throw std::runtime_error("disk gone"); };
  {
    const testing::CerrCapture capture;
    // The exception is caught and logged inside the task, and its ticket is erased all the same:
    // 32 becomes 31, which makes room for the next post.
    held[0]();
    EXPECT_EQ(capture.text(), "threadData exception!\n");
  }
  EXPECT_EQ(intake.resultsInProcessing(), kMaxResultsInProcessing - 1);
  EXPECT_EQ(post(request()).body, "OK");

  // A failure to record is logged the same way; the result still counts as taken.
  processFailure = [] { throw std::runtime_error("disk gone"); };
  // Cleared so that the next task succeeds; it frees the place that the post above took.
  pictureFailure = nullptr;
  held[1]();
  {
    const testing::CerrCapture capture;
    EXPECT_EQ(post(request()).body, "OK");
    EXPECT_NE(capture.text().find("threadData exception!\n"), std::string::npos);
  }
}

TEST_F(Intake, EachRefusalLogsItsOwnReason) {
  // One slot and no waiting make the refusal immediate. The empty Work has no picture step, so no
  // task is started and nothing is recorded.
  ResultIntake gated(
      store, cameraConfigMutex, tables, queue, kKey, {}, [](std::function<void()> task) { task(); },
      [] { return int64_t{0}; }, 1, std::chrono::milliseconds(0));
  ASSERT_TRUE(gated.decodeSlots().acquire(std::chrono::milliseconds(0)));  // the only slot
  const struct {
    const char* name;
    std::function<void()> before;
    const char* line;
  } cases[] = {
      {"no decode slot", [] {}, "No free decode slot in time! Rejected!\n"},
      {"after the stop", [&] { gated.stopAccepting(); }, "Server is stopping! Rejected!\n"},
  };
  // The slot stays taken in both cases. The second still logs the stop, as accepting is checked
  // before a slot is asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    httplib::Response busy;
    const testing::CerrCapture capture;
    gated.handleDataInput(request(), busy);
    EXPECT_EQ(capture.text(), c.line);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "BUSY");
  }
  EXPECT_EQ(queue.size(), 0u);
  // The third reason needs a full intake, so only its text is compared here.
  EXPECT_STREQ(refusalLine(Refusal::tooMany), "Too many requests! Rejected!");
}

TEST_F(Intake, DecodesBeyondTheSlotsWaitBrieflyThenAreRefused) {
  ResultIntake gated(
      store, cameraConfigMutex, tables, queue, kKey, {}, [](std::function<void()> task) { task(); },
      [] { return int64_t{0}; }, 1, std::chrono::milliseconds(0));
  ASSERT_TRUE(gated.decodeSlots().acquire(std::chrono::milliseconds(0)));  // the only slot
  httplib::Response busy;
  {
    const testing::CerrCapture capture;
    gated.handleDataInput(request(), busy);
    EXPECT_EQ(capture.text(), "No free decode slot in time! Rejected!\n");
  }
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "BUSY");
  EXPECT_EQ(queue.size(), 0u);

  gated.decodeSlots().release();
  httplib::Response taken;
  gated.handleDataInput(request(), taken);
  EXPECT_EQ(taken.body, "OK");
  // A result that did not decode gave its slot back too.
  httplib::Response unusable;
  gated.handleDataInput(request([](auto& f) { setPart(f, "image", std::string(100, 'x')); }),
                        unusable);
  EXPECT_EQ(unusable.body, "FALSE");
  // Succeeds only if both decodes above, the good one and the failed one, returned the single
  // slot.
  EXPECT_TRUE(gated.decodeSlots().acquire(std::chrono::milliseconds(0)));
}

TEST(Dispatcher, DropsWhatWaitsBeyondTheLimitAndForwardsOnlyFiredResultsOfKnownCameras) {
  std::vector<std::string> sent;
  ResultSender sender(
      [&sent](const ResultRecord& r, const ControlSignal&, int64_t) { sent.push_back(r.number); },
      [] { return int64_t{0}; });
  CameraTables tables;
  tables.cameraIndexById = {{1, 0}};
  ControlSignal open;
  const auto queued = [](int32_t camera, const std::string& plate, std::vector<ControlSignal> fired,
                         bool valid = true) {
    QueuedResult q;
    q.valid = valid;
    q.record.cameraId = camera;
    q.record.number = plate;
    q.fired = std::move(fired);
    return q;
  };

  ResultQueue queue;
  // The only one of the four to pass every check; its brackets are removed because sanitizing is
  // on.
  queue.push(queued(1, "A1[23]", {open}));
  queue.push(queued(2, "UNKNOWN", {open}));  // its camera is no longer configured
  queue.push(queued(1, "NOTHING", {}));      // no rule fired
  queue.push(queued(1, "INVALID", {open}, false));
  forwardQueued(queue, tables, true, sender);
  EXPECT_EQ(sent, (std::vector<std::string>{"A123"}));
  EXPECT_EQ(queue.size(), 0u);

  // Four results more than the limit: the first four popped are dropped.
  sent.clear();
  // 1005 results: pops of plates 0 to 3 leave 1004 down to 1001 and are dropped; plate 4 leaves
  // 1000, which is not above the limit, so 1001 are sent.
  for (std::size_t i = 0; i < kQueueDropThreshold + 5; ++i)
    queue.push(queued(1, std::to_string(i) + "|", {open}));
  // Sanitizing is off, so the bars must arrive unchanged.
  forwardQueued(queue, tables, false, sender);
  ASSERT_EQ(sent.size(), kQueueDropThreshold + 1);
  EXPECT_EQ(sent.front(), "4|");
  EXPECT_EQ(sent.back(), std::to_string(kQueueDropThreshold + 4) + "|");
}

}  // namespace
}  // namespace qoks
