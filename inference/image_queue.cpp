/*
 * Carries an image from a requesting thread to an engine worker and the result back. A request
 * passes the size and queue limits, takes a number, claims the slot at that number modulo 1000,
 * queues its task and sleeps on the slot; a worker pops the task, runs the engine and moves the
 * finished task into that slot. The slot's state byte decides who may touch the outcome: the
 * worker while pending, the requester once done.
 */
#include "inference/image_queue.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace quilden {

int64_t monotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Images close a window, not a timer, so an idle spell publishes nothing until the next image.
// That image counts as the first of the new window.
void ThroughputWindow::onImageTaken(int64_t nowNs) {
  if (nowNs - start_ < 1'001'000'000) {
    ++count_;
  } else {
    published_ = count_;
    start_ = nowNs;
    count_ = 1;
  }
}

int32_t ThroughputWindow::takePublishedRate() {
  const int32_t rate = published_;
  published_ = 0;
  return rate;
}

size_t ImageQueue::size() const {
  qoks::MutexLock lock(mutex_);
  return tasks_.size();
}

void ImageQueue::push(ImageTask task) {
  {
    qoks::MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.signal();
}

std::optional<ImageTask> ImageQueue::pop() {
  qoks::MutexLock lock(mutex_);
  while (tasks_.empty() && !closed_) ready_.wait();
  if (tasks_.empty()) return std::nullopt;
  ImageTask task = std::move(tasks_.front());
  tasks_.pop_front();
  window_.onImageTaken(monotonicNowNs());
  return task;
}

void ImageQueue::close() {
  {
    qoks::MutexLock lock(mutex_);
    closed_ = true;
  }
  // Every sleeping worker has to see the closed mark; a single signal would leave the others
  // asleep.
  ready_.signalAll();
}

int32_t ImageQueue::takePublishedRate() {
  qoks::MutexLock lock(mutex_);
  return window_.takePublishedRate();
}

int32_t ImagePipeline::processImage(const unsigned char* bytes, int32_t length, std::string& result,
                                    int32_t& status, uint32_t& ms) {
  if (bytes == nullptr || length < kMinImageBytes) return kImageTooShort;
  ImageTask task;
  task.borrowed = bytes;
  task.length = length;
  return queueAndWait(std::move(task), result, status, ms);
}

int32_t ImagePipeline::processImage(std::string&& image, std::string& result, int32_t& status,
                                    uint32_t& ms) {
  if (image.size() < static_cast<size_t>(kMinImageBytes) ||
      image.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return kImageTooShort;
  }
  ImageTask task;
  task.length = static_cast<int32_t>(image.size());
  task.image = std::move(image);
  return queueAndWait(std::move(task), result, status, ms);
}

int32_t ImagePipeline::queueAndWait(ImageTask task, std::string& result, int32_t& status,
                                    uint32_t& ms) {
  // Widened to 64-bit unsigned: a limit of 0 refuses everything, a negative one nothing.
  const auto limit = static_cast<uint64_t>(static_cast<int64_t>(maxImagesInQueue_));
  if (static_cast<uint64_t>(queue_.size()) >= limit) return kQueueFull;

  const uint64_t number = counter_.fetch_add(1) + 1;
  ResultSlot& slot = slots_[number % kSlotCount];
  uint8_t expected = kSlotFree;
  // Claimed before the push, so the worker finds the slot reserved for this task. Request 1001
  // maps to slot 1 and is refused while request 1 still holds it.
  if (!slot.state.compare_exchange_strong(expected, kSlotPending, std::memory_order_acq_rel)) {
    return kSlotBusy;
  }

  task.requestNumber = number;
  task.enqueueTime = monotonicNowNs();
  queue_.push(std::move(task));

  {
    // Checking the state under the mutex the worker stores it under keeps the wake-up from falling
    // between check and sleep.
    qoks::MutexLock lock(slot.doneMutex);
    while (slot.state.load(std::memory_order_acquire) != kSlotDone) slot.done.wait();
  }
  result = std::move(slot.outcome.result);
  ms = static_cast<uint32_t>((slot.outcome.finishTime - slot.outcome.enqueueTime) / 1'000'000);
  status = slot.outcome.status;
  // Comes last, because from this store on another request may claim the slot and its outcome.
  slot.state.store(kSlotFree, std::memory_order_release);
  return kProcessed;
}

void ImagePipeline::processTask(const EngineApi& api, int worker, ImageTask task) {
  ZorvikObject* engine = api.engines[static_cast<size_t>(worker)];
  int32_t status = api.addImage(engine, task.bytes(), task.length);
  if (status == 0) status = api.inference(engine);
  if (status == 0) {
    // Per-thread result buffers, allocated once per worker.
    thread_local std::vector<char> numberText(kResultBufferBytes);
    thread_local std::vector<char> objectText(kResultBufferBytes);
    // The buffers outlive the image: without this, a getter that succeeds but writes nothing would
    // repeat the previous image's text.
    numberText[0] = '\0';
    objectText[0] = '\0';
    const int32_t s1 = api.getResultJSON(engine, numberText.data(), kResultBufferBytes);
    const int32_t s2 = api.getAddResultJSON(engine, objectText.data(), kResultBufferBytes);
    // Both getters run, and the second one's failure wins: 14 and 4 give 4, 14 and 0 give 14.
    status = s2 != 0 ? s2 : s1;
    if (status == 0) {
      const size_t numberLength = strnlen(numberText.data(), kResultBufferBytes);
      const size_t objectLength = strnlen(objectText.data(), kResultBufferBytes);
      // 26 is the fixed text, 10 + 11 + 1 characters, plus two for each possible {}.
      task.result.reserve(numberLength + objectLength + 26);
      task.result = "{\"number\":";
      if (numberLength == 0)
        task.result += "{}";
      else
        task.result.append(numberText.data(), numberLength);
      task.result += ",\"objects\":";
      if (objectLength == 0)
        task.result += "{}";
      else
        task.result.append(objectText.data(), objectLength);
      task.result += "}";
    }
  }
  // Swapping with a temporary releases the memory now; clear() could keep the capacity, which
  // would then sit in the slot.
  std::string().swap(task.image);
  task.borrowed = nullptr;  // the requester may let go of its bytes from here on
  task.status = status;
  task.finishTime = monotonicNowNs();

  ResultSlot& slot = slots_[task.requestNumber % kSlotCount];
  slot.outcome = std::move(task);
  {
    qoks::MutexLock lock(slot.doneMutex);
    slot.state.store(kSlotDone, std::memory_order_release);
  }
  slot.done.signal();
}

void ImagePipeline::threadEngine(const EngineApi& api, int worker) {
  while (std::optional<ImageTask> task = popImage()) processTask(api, worker, std::move(*task));
}

// Call it with no request in flight: a pending slot set free could be claimed again while its
// first request still waits.
void ImagePipeline::clearSlots() {
  for (ResultSlot& slot : slots_) {
    slot.outcome.requestNumber = 0;
    slot.outcome.status = 0;
    slot.state.store(kSlotFree);
  }
}

}  // namespace quilden
