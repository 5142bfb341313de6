#pragma once
// The hand-over between the HTTP threads and the engine workers: one shared image queue,
// 1000 result slots on which the waiting requests sleep until their result is written, and the
// images-per-second window.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/mutex.h"
#include "inference/engine_api.h"

namespace quilden {

// Nanoseconds of the monotonic clock.
int64_t monotonicNowNs();

// One image on its way through the server.
struct ImageTask {
  std::string image;  // the encoded image when the task owns it, freed once it is processed
  // The encoded image where the requester keeps it (it waits until the task is processed), or
  // null when the task owns it.
  const unsigned char* borrowed = nullptr;
  int32_t length = 0;
  uint64_t requestNumber = 0;
  int32_t status = 0;
  std::string result;
  int64_t enqueueTime = 0;
  int64_t finishTime = 0;

  const unsigned char* bytes() const {
    return borrowed != nullptr ? borrowed : reinterpret_cast<const unsigned char*>(image.data());
  }
};

// Where a worker leaves the outcome of one request: the finished task (its image already
// freed) and the hand-over byte `state`: 0 free, 2 pending, 1 done. A request claims the slot
// without a lock (0 -> 2); the worker writes the outcome, stores 1 under `doneMutex` and wakes
// the request, which sleeps on `done` until it reads 1.
struct ResultSlot {
  ImageTask outcome;
  std::atomic<uint8_t> state{0};
  qoks::Mutex doneMutex;  // orders the store of 1 with the requester's sleep on `done`
  qoks::CondVar done{&doneMutex};
};

inline constexpr uint8_t kSlotFree = 0;
inline constexpr uint8_t kSlotDone = 1;
inline constexpr uint8_t kSlotPending = 2;

// Images taken from the queue per window of 1.001 s. The published rate is the count of the
// last window that a later image closed.
class ThroughputWindow {
 public:
  explicit ThroughputWindow(int64_t startNs) : start_(startNs) {}
  void onImageTaken(int64_t nowNs);
  // Reads the published rate and sets it back to 0.
  int32_t takePublishedRate();

 private:
  int64_t start_;
  int32_t count_ = 0;
  int32_t published_ = 0;
};

// First in, first out; unbounded in itself. One mutex guards the tasks, the window and the
// closed mark.
class ImageQueue {
 public:
  ImageQueue() : window_(monotonicNowNs()) {}
  size_t size() const QOKS_EXCLUDES(mutex_);
  void push(ImageTask task) QOKS_EXCLUDES(mutex_);
  // Blocks while the queue is empty and open; counts the image in the throughput window.
  // Nothing once the queue is closed and every task queued before has been taken.
  std::optional<ImageTask> pop() QOKS_EXCLUDES(mutex_);
  // Wakes every waiting pop; the tasks still queued are handed out first.
  void close() QOKS_EXCLUDES(mutex_);
  int32_t takePublishedRate() QOKS_EXCLUDES(mutex_);

 private:
  mutable qoks::Mutex mutex_;
  qoks::CondVar ready_{&mutex_};  // signalled on each push, and to all on close
  std::deque<ImageTask> tasks_ QOKS_GUARDED_BY(mutex_);
  ThroughputWindow window_ QOKS_GUARDED_BY(mutex_);
  bool closed_ QOKS_GUARDED_BY(mutex_) = false;
};

// Outcome codes of processImage.
enum ProcessCode : int32_t {
  kProcessed = 0,
  kQueueFull = 1,
  kSlotBusy = 2,
  kImageTooShort = 3,
};

inline constexpr size_t kSlotCount = 1000;
inline constexpr int32_t kMinImageBytes = 10;
inline constexpr int32_t kResultBufferBytes = 10000;

class ImagePipeline {
 public:
  explicit ImagePipeline(int32_t maxImagesInQueue) : maxImagesInQueue_(maxImagesInQueue) {}
  ImagePipeline(const ImagePipeline&) = delete;
  ImagePipeline& operator=(const ImagePipeline&) = delete;

  // Queues the image and waits, without a time limit, until a worker has processed it; the
  // worker reads the caller's bytes where they lie, so they must not change or go away before
  // the call returns. Returns a ProcessCode; the outs are set only for kProcessed.
  int32_t processImage(const unsigned char* bytes, int32_t length, std::string& result,
                       int32_t& status, uint32_t& ms);
  // The same for an image the caller hands over (no further copy is made). An image longer
  // than a 32-bit length is refused as kImageTooShort would be: it cannot be an image.
  int32_t processImage(std::string&& image, std::string& result, int32_t& status, uint32_t& ms);

  // The next image, or nothing once the pipeline is closed and drained.
  std::optional<ImageTask> popImage() { return queue_.pop(); }

  // Runs one task on engine `worker` and hands its outcome to the task's slot.
  void processTask(const EngineApi& api, int worker, ImageTask task);

  // Body of worker thread `worker`: takes and processes images until the pipeline is closed
  // and no image is left.
  void threadEngine(const EngineApi& api, int worker);

  // Lets the workers end once the images queued so far are processed. Images must no longer
  // arrive: the server closes the pipeline after its HTTP server has stopped.
  void close() { queue_.close(); }

  // Frees every slot (request number 0, status 0).
  void clearSlots();

  int32_t takePublishedRate() { return queue_.takePublishedRate(); }
  size_t queuedImages() const { return queue_.size(); }

  // The last request number handed out, and a way to move it (for tests of the numbering).
  uint64_t lastRequestNumber() const { return counter_.load(); }
  void setLastRequestNumber(uint64_t last) { counter_.store(last); }

 private:
  // Applies the queue limit, claims the task's slot, queues it and sleeps until it is done.
  int32_t queueAndWait(ImageTask task, std::string& result, int32_t& status, uint32_t& ms);

  const int32_t maxImagesInQueue_;
  ImageQueue queue_;
  std::array<ResultSlot, kSlotCount> slots_{};
  std::atomic<uint64_t> counter_{0};
};

}  // namespace quilden
