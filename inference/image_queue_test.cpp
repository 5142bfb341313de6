/*
 * Drives ImagePipeline with a scripted engine and ThroughputWindow with hand-made times. Worker
 * threads pop and process images while the test thread, or std::async calls, submit them and
 * collect the outcome. A gate inside the fake recognition holds a worker at a known point, so that
 * queue and slot states can be set up without relying on timing. The fixture opens the gate and
 * joins the remaining workers at the end of each test.
 */
#include "inference/image_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/testing/wait_until.h"

namespace {

using quilden::ImagePipeline;
using quilden::ThroughputWindow;

// A scripted engine behind the EngineApi function pointers.
struct FakeEngine {
  int32_t addStatus = 0;
  int32_t inferenceStatus = 0;
  int32_t resultStatus = 0;
  int32_t addResultStatus = 0;
  std::string number = "{\"plates\":1}";
  std::string objects = "{\"cars\":2}";
  int inferenceCalls = 0;
  int resultCalls = 0;
  std::chrono::milliseconds recognitionTime{0};

  // A gate that holds recognition until opened; `entered` counts recognitions that reached it.
  bool gated = false;
  // Stays open once set, so later recognitions pass straight through.
  bool gateOpen = false;
  int entered = 0;
  std::mutex mutex;
  std::condition_variable changed;
};

// The engine functions are plain function pointers without a context argument, so they reach the
// current test's script through this global.
FakeEngine* fake = nullptr;

int32_t fakeAddImage(ZorvikObject*, const unsigned char*, int32_t) { return fake->addStatus; }

// Counts the arrival before it waits at the gate, so waitUntilEntered returns while the worker is
// still held. One condition variable serves both directions, hence notify_all.
int32_t fakeInference(ZorvikObject*) {
  std::unique_lock lock(fake->mutex);
  ++fake->inferenceCalls;
  ++fake->entered;
  fake->changed.notify_all();
  fake->changed.wait(lock, [] { return !fake->gated || fake->gateOpen; });
  // Released before the sleep, so that a long recognition does not block other workers or
  // openGate.
  lock.unlock();
  std::this_thread::sleep_for(fake->recognitionTime);
  return fake->inferenceStatus;
}

// A scripted failure leaves the buffer as it was. The terminator needs room too: a text of 10000
// characters does not fit a buffer of 10000.
int32_t writeText(const std::string& text, int32_t status, char* buffer, int32_t size) {
  if (status != 0) return status;
  if (static_cast<size_t>(size) < text.size() + 1) return 14;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

int32_t fakeGetResult(ZorvikObject*, char* buffer, int32_t size) {
  // Counted before the status is looked at, so a failing getter counts as a call.
  ++fake->resultCalls;
  return writeText(fake->number, fake->resultStatus, buffer, size);
}

int32_t fakeGetAddResult(ZorvikObject*, char* buffer, int32_t size) {
  ++fake->resultCalls;
  return writeText(fake->objects, fake->addResultStatus, buffer, size);
}

class ImagePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &engine;
    api.addImage = fakeAddImage;
    api.inference = fakeInference;
    api.getResultJSON = fakeGetResult;
    api.getAddResultJSON = fakeGetAddResult;
  }
  void TearDown() override {
    // Opened before the joins, or a worker still held at the gate would never end.
    openGate();
    for (auto& worker : workers) worker.join();
    fake = nullptr;
  }

  // Runs `count` images through engine 0 on a worker thread.
  void startWorker(ImagePipeline& pipeline, int count) {
    workers.emplace_back([this, &pipeline, count] {
      // The popped task is dereferenced unchecked, so the pipeline must stay open, and `count`
      // must equal the images that really reach the queue: refused ones do not count, and one too
      // many leaves the thread waiting and the join hanging.
      for (int i = 0; i < count; ++i) pipeline.processTask(api, 0, *pipeline.popImage());
    });
  }
  void waitUntilEntered(int count) {
    std::unique_lock lock(engine.mutex);
    engine.changed.wait(lock, [&] { return engine.entered >= count; });
  }
  void openGate() {
    std::lock_guard lock(engine.mutex);
    engine.gateOpen = true;
    engine.changed.notify_all();
  }

  // The starting values are ones the pipeline would not produce here, which shows whether a
  // refused call left the outs alone.
  struct Outcome {
    int32_t code = -1;
    int32_t status = -1;
    std::string result = "untouched";
    uint32_t ms = 12345;
  };
  // The default image has 12 bytes, just above the minimum of 10. Blocks until the image is
  // processed or refused.
  static Outcome process(ImagePipeline& pipeline, const std::string& image = "BM0123456789") {
    Outcome out;
    out.code =
        pipeline.processImage(reinterpret_cast<const unsigned char*>(image.data()),
                              static_cast<int32_t>(image.size()), out.result, out.status, out.ms);
    return out;
  }

  FakeEngine engine;
  quilden::EngineApi api;
  std::vector<std::thread> workers;
};

TEST_F(ImagePipelineTest, ProcessedImageCarriesBothDocuments) {
  ImagePipeline pipeline(10);
  startWorker(pipeline, 1);
  const Outcome out = process(pipeline);
  EXPECT_EQ(out.code, quilden::kProcessed);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.result, R"({"number":{"plates":1},"objects":{"cars":2}})");
  EXPECT_EQ(pipeline.lastRequestNumber(), 1u);
}

TEST_F(ImagePipelineTest, EngineOutcomesTable) {
  struct Case {
    const char* name;
    int32_t addStatus, inferenceStatus, resultStatus, addResultStatus;
    const char* number;
    const char* objects;
    int32_t status;
    const char* result;
    int inferenceCalls, resultCalls;
  };
  // The call counts pin down where processing stops: a failed add skips recognition and both
  // getters, a failed recognition skips the getters, and a failed first getter still lets the
  // second run.
  const Case cases[] = {
      {"empty number", 0, 0, 0, 0, "", "{\"o\":1}", 0, R"({"number":{},"objects":{"o":1}})", 1, 2},
      {"empty objects", 0, 0, 0, 0, "{\"n\":1}", "", 0, R"({"number":{"n":1},"objects":{}})", 1, 2},
      {"undecodable", 11, 0, 0, 0, "{}", "{}", 11, "", 0, 0},
      {"recognition failed", 0, 3, 0, 0, "{}", "{}", 3, "", 1, 0},
      {"first getter failed", 0, 0, 14, 0, "{}", "{}", 14, "", 1, 2},
      {"both getters failed", 0, 0, 14, 4, "{}", "{}", 4, "", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.addStatus = c.addStatus;
    engine.inferenceStatus = c.inferenceStatus;
    engine.resultStatus = c.resultStatus;
    engine.addResultStatus = c.addResultStatus;
    engine.number = c.number;
    engine.objects = c.objects;
    engine.inferenceCalls = engine.resultCalls = 0;
    ImagePipeline pipeline(10);
    startWorker(pipeline, 1);
    const Outcome out = process(pipeline);
    // The worker must have ended before its plain counters are read and the next case rewrites the
    // script. The entry is removed because TearDown would join it a second time.
    workers.back().join();
    workers.pop_back();
    EXPECT_EQ(out.code, quilden::kProcessed);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(engine.inferenceCalls, c.inferenceCalls);
    EXPECT_EQ(engine.resultCalls, c.resultCalls);
  }
}

TEST_F(ImagePipelineTest, OversizedDocumentGivesBufferTooSmall) {
  // 6 + 10000 + 2 characters make 10008, and 10009 with the terminator, more than the 10000-byte
  // buffer.
  engine.number = "{\"n\":\"" + std::string(quilden::kResultBufferBytes, 'x') + "\"}";
  ImagePipeline pipeline(10);
  startWorker(pipeline, 1);
  const Outcome out = process(pipeline);
  EXPECT_EQ(out.status, 14);
  EXPECT_EQ(out.result, "");
}

TEST_F(ImagePipelineTest, ShortImageIsRefusedWithoutTakingANumber) {
  ImagePipeline pipeline(10);
  const Outcome out = process(pipeline, "BM3456789");  // 9 bytes
  EXPECT_EQ(out.code, quilden::kImageTooShort);
  EXPECT_EQ(out.result, "untouched");
  EXPECT_EQ(out.ms, 12345u);
  EXPECT_EQ(pipeline.lastRequestNumber(), 0u);
  EXPECT_EQ(pipeline.queuedImages(), 0u);
}

TEST_F(ImagePipelineTest, ZeroLimitRefusesEverything) {
  // No worker is needed: 0 queued images already reach the limit of 0, and the call returns before
  // it queues or waits.
  ImagePipeline pipeline(0);
  EXPECT_EQ(process(pipeline).code, quilden::kQueueFull);
  EXPECT_EQ(pipeline.lastRequestNumber(), 0u);
}

TEST_F(ImagePipelineTest, QueueLimitCountsWaitingImagesOnly) {
  engine.gated = true;
  ImagePipeline pipeline(1);
  startWorker(pipeline, 2);

  // The first image is taken by the worker and held there: the queue is empty again.
  auto first = std::async(std::launch::async, [&] { return process(pipeline); });
  // Recognition starts after the pop, so from here on the first image no longer counts against the
  // limit.
  waitUntilEntered(1);
  // The second waits in the queue; now the queue is full.
  auto second = std::async(std::launch::async, [&] { return process(pipeline); });
  // Without this wait the third call could arrive before the second is queued and be accepted in
  // its place.
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return pipeline.queuedImages() >= 1; }));
  const Outcome third = process(pipeline);
  EXPECT_EQ(third.code, quilden::kQueueFull);
  EXPECT_EQ(third.result, "untouched");

  openGate();
  EXPECT_EQ(first.get().code, quilden::kProcessed);
  EXPECT_EQ(second.get().code, quilden::kProcessed);
  // The refused third image took no number, as the limit is tested first.
  EXPECT_EQ(pipeline.lastRequestNumber(), 2u);
}

TEST_F(ImagePipelineTest, NegativeLimitNeverRefuses) {
  engine.gated = true;
  // Widened to unsigned 64-bit, -1 becomes 2^64 - 1, which no queue length reaches.
  ImagePipeline pipeline(-1);
  startWorker(pipeline, 4);
  std::vector<std::future<Outcome>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return process(pipeline); }));
  }
  waitUntilEntered(1);
  // Kept and checked after the gate opens: the futures wait for their calls when destroyed, so
  // leaving the test here with the gate shut would hang.
  const ::testing::AssertionResult queued =
      qoks::testing::waitUntil([&] { return pipeline.queuedImages() >= 3; });
  openGate();
  EXPECT_TRUE(queued);
  for (auto& answer : answers) EXPECT_EQ(answer.get().code, quilden::kProcessed);
}

TEST_F(ImagePipelineTest, SlotNumbering) {
  ImagePipeline pipeline(10);
  startWorker(pipeline, 3);
  // Request 1000 uses slot 0, 1001 slot 1 again: each completes and frees its slot.
  pipeline.setLastRequestNumber(999);
  EXPECT_EQ(process(pipeline).code, quilden::kProcessed);
  EXPECT_EQ(pipeline.lastRequestNumber(), 1000u);
  EXPECT_EQ(process(pipeline).code, quilden::kProcessed);
  EXPECT_EQ(process(pipeline).code, quilden::kProcessed);
  EXPECT_EQ(pipeline.lastRequestNumber(), 1002u);
}

TEST_F(ImagePipelineTest, PendingSlotMakesRequestPlus1000Busy) {
  engine.gated = true;
  ImagePipeline pipeline(10);
  // Two images reach the queue, requests 1 and 1002; the busy one is turned away before the push.
  startWorker(pipeline, 2);
  auto pending = std::async(std::launch::async, [&] { return process(pipeline); });  // number 1
  // Makes sure request 1 has its number and slot before the counter is moved.
  waitUntilEntered(1);

  pipeline.setLastRequestNumber(1000);  // the next request is 1001: slot 1, still pending
  const Outcome busy = process(pipeline);
  EXPECT_EQ(busy.code, quilden::kSlotBusy);
  EXPECT_EQ(busy.result, "untouched");
  EXPECT_EQ(pipeline.lastRequestNumber(), 1001u);  // the number was taken all the same

  // Request 1002 uses another slot and is served once the engine is free.
  auto next = std::async(std::launch::async, [&] { return process(pipeline); });
  openGate();
  EXPECT_EQ(pending.get().code, quilden::kProcessed);
  EXPECT_EQ(next.get().code, quilden::kProcessed);
}

// Closing lets the workers end: the image being recognised and the one still queued are
// answered first, and a worker waiting on the empty queue ends as well.
TEST_F(ImagePipelineTest, ClosedPipelineEndsItsWorkersOnceTheQueueIsEmpty) {
  engine.gated = true;
  ImagePipeline pipeline(10);
  // Both workers can share engine 0, since the fake ignores the handle it is given.
  workers.emplace_back([&] { pipeline.threadEngine(api, 0); });
  workers.emplace_back([&] { pipeline.threadEngine(api, 0); });
  auto first = std::async(std::launch::async, [&] { return process(pipeline); });
  auto second = std::async(std::launch::async, [&] { return process(pipeline); });
  // With both workers held at the gate, the third image has to stay in the queue.
  waitUntilEntered(2);
  auto third = std::async(std::launch::async, [&] { return process(pipeline); });
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return pipeline.queuedImages() >= 1; }));

  // Closed while an image is still queued, so a worker must take that one before pop returns
  // nothing.
  pipeline.close();
  openGate();
  for (auto* answer : {&first, &second, &third}) {
    const Outcome out = answer->get();
    EXPECT_EQ(out.code, quilden::kProcessed);
    EXPECT_EQ(out.result, R"({"number":{"plates":1},"objects":{"cars":2}})");
  }
  for (auto& worker : workers) worker.join();
  // These threads are joined already; TearDown must not join them again.
  workers.clear();
  EXPECT_EQ(engine.inferenceCalls, 3);
  EXPECT_EQ(pipeline.queuedImages(), 0u);

  // A pipeline closed while its worker waits on the empty queue.
  ImagePipeline idle(10);
  std::thread waiting([&] { idle.threadEngine(api, 0); });
  // The worker may not have reached pop yet. It ends either way, because pop tests the closed mark
  // before it sleeps.
  idle.close();
  waiting.join();
}

TEST_F(ImagePipelineTest, TimeCoversQueueWaitAndRecognition) {
  engine.recognitionTime = std::chrono::milliseconds(120);
  ImagePipeline pipeline(10);
  startWorker(pipeline, 1);
  const Outcome out = process(pipeline);
  // A lower bound only, since a loaded machine can add any delay. The enqueue time is taken before
  // the push and the finish time after recognition, so the 120 ms sleep lies between them.
  EXPECT_GE(out.ms, 120u);
}

TEST(ThroughputWindowTest, PublishesTheCountOfTheLastClosedWindow) {
  constexpr int64_t ms = 1'000'000;
  ThroughputWindow window(0);
  for (int64_t t : {100 * ms, 200 * ms, 300 * ms, 1000 * ms}) window.onImageTaken(t);
  EXPECT_EQ(window.takePublishedRate(), 0);  // the window is still open

  window.onImageTaken(1500 * ms);  // closes the window of four and opens one with count 1
  EXPECT_EQ(window.takePublishedRate(), 4);
  EXPECT_EQ(window.takePublishedRate(), 0);  // reading resets

  // Measured from 1500 ms, where the current window began: 4500 ms is past the limit, and the one
  // image counted there is published.
  window.onImageTaken(6000 * ms);  // an idle gap of 4.5 s also closes the window
  EXPECT_EQ(window.takePublishedRate(), 1);
}

TEST(ThroughputWindowTest, WindowLasts1001Milliseconds) {
  ThroughputWindow window(0);
  window.onImageTaken(1'000'999'999);  // still inside
  window.onImageTaken(1'001'000'000);  // closes: 1.001 s is not less than 1.001 s
  // The closing image belongs to the next window; counted in the old one, the rate would be 2.
  EXPECT_EQ(window.takePublishedRate(), 1);
}

}  // namespace
