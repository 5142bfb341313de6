#include "stream/camera/data_sender.h"

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "common/cipher.h"

namespace tessaly {

namespace {

// The control server's route for results.
constexpr const char* kDataInputRoute = "/DataInput";
// The answer of a control server that took the result.
constexpr const char* kAcceptedAnswer = "OK";

std::string boxText(const Box& box) {
  char text[255];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", box.x, box.y, box.width, box.height);
  return text;
}

std::string floatText(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

httplib::MultipartFormDataItems makeDataInputItems(const CResultRecog& result,
                                                   const std::string& resultKey) {
  std::string image;
  if (!result.image.empty()) {
    std::vector<unsigned char> bmp;
    if (cv::imencode(".bmp", result.image, bmp)) image.assign(bmp.begin(), bmp.end());
  }
  auto part = [](const char* name, std::string content) {
    return httplib::MultipartFormData{name, std::move(content), name, "text/plain"};
  };
  return {
      {"image", std::move(image), "image", "application/octet-stream"},
      part("cameraid", std::to_string(result.cameraId)),
      part("number", qoks::encryptToHex(result.number, resultKey)),
      part("xywh", boxText(result.box)),
      part("template", result.templateName),
      part("zone", result.zone),
      part("confidence", floatText(result.confidence)),
      part("score", floatText(result.score)),
      part("classobject", std::to_string(result.objectClass)),
      part("xywhobject", boxText(result.objectBox)),
      part("direction", std::to_string(result.direction)),
  };
}

double RecentSends::ageMs(SteadyTime then, SteadyTime now) const {
  return std::chrono::duration<double, std::milli>(now - then).count();
}

bool RecentSends::wasSentRecently(const std::string& text, SteadyTime now) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first != text) continue;
    if (ageMs(it->second, now) <= windowMs_) return true;
    recent_.erase(it);
    return false;
  }
  return false;
}

void RecentSends::prune(SteadyTime now) {
  std::erase_if(recent_, [&](const auto& entry) { return ageMs(entry.second, now) > windowMs_; });
}

void PendingResults::push(ResultPtr result) {
  queue_.push_back(std::move(result));
  // The one taken next is sent only when at most 300 wait behind it, so older ones than
  // that would only be dropped later.
  while (queue_.size() > kMaxWaitingResults + 1) queue_.pop_front();
}

ResultPtr PendingResults::next() {
  while (!queue_.empty()) {
    ResultPtr taken = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() > kMaxWaitingResults) continue;
    return taken;
  }
  return nullptr;
}

DataSender::DataSender(int32_t port, float delaySendSameMs, std::shared_ptr<ConsolePrint> console,
                       std::string resultKey, std::string host)
    : port_(port),
      console_(std::move(console)),
      resultKey_(std::move(resultKey)),
      host_(std::move(host)),
      recent_(delaySendSameMs) {}

DataSender::~DataSender() { stop(); }

void DataSender::push(ResultPtr result) {
  if (!running_.load()) return;
  qoks::MutexLock lock(queueMutex_);
  pending_.push(std::move(result));
  queueSignal_.signal();
}

void DataSender::start() {
  if (running_.load()) return;
  if (thread_.joinable()) thread_.join();
  running_.store(true);
  thread_ = std::thread([this] { threadSend(); });
}

void DataSender::stop() {
  {
    qoks::MutexLock lock(queueMutex_);
    running_.store(false);
    queueSignal_.signalAll();
  }
  if (thread_.joinable()) thread_.join();
}

bool DataSender::send(const CResultRecog& result) {
  httplib::Client client(host_, port_);
  const httplib::Result answer =
      client.Post(kDataInputRoute, makeDataInputItems(result, resultKey_));
  if (!answer) {
    console_->print(qoks::kLogError, "Error send data to control: %s.",
                    httplib::to_string(answer.error()).c_str());
    return false;
  }
  // Still delivered (no retry), but a refused or overloaded control server is worth a line.
  if (answer->status != 200 || answer->body != kAcceptedAnswer) {
    console_->print(qoks::kLogWarning, "Control server answered %d \"%.64s\".", answer->status,
                    answer->body.c_str());
  }
  return true;
}

void DataSender::threadSend() {
  while (running_.load()) {
    ResultPtr result;
    {
      qoks::MutexLock lock(queueMutex_);
      result = pending_.next();
      if (!result && running_.load()) {
        queueSignal_.wait();  // until a push or the stop (both signal under the lock)
        continue;
      }
    }
    if (!result) continue;
    if (!recent_.wasSentRecently(result->number, std::chrono::steady_clock::now())) {
      (void)send(*result);  // the outcome only decides the log line; no retry
      recent_.add(result->number, std::chrono::steady_clock::now());
    }
    recent_.prune(std::chrono::steady_clock::now());
  }
}

}  // namespace tessaly
