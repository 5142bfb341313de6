/*
 * Runs an HTTP server on its own thread, whose handler stores each posted message and then picks
 * the answer. Handler and test calls meet in state under one mutex: the test sets the answer or
 * holds it back, and the handler reads those settings just before replying. A message is stored
 * before any wait, so waitFor() and messages() see it while its answer is still held.
 */
#include "stream/camera/testing/data_input_receiver.h"

#include "common/testing/wait_until.h"

namespace tessaly::testing {

DataInputReceiver::DataInputReceiver() {
  server_.Post("/DataInput", [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
    ReceivedMessage message;
    // A request that is not multipart is recorded with no parts and still counts for waitFor().
    if (request.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& file) {
            message.push_back({file.name, file.filename, file.content_type, ""});
            return true;
          },
          [&](const char* data, size_t length) {
            // Content can come in several pieces, each belonging to the part whose header came
            // last.
            message.back().content.append(data, length);
            return true;
          });
    }
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    {
      qoks::MutexLock lock(mutex_);
      messages_.push_back(std::move(message));
      arrivals_.push_back(std::chrono::steady_clock::now());
      while (held_ && allowed_ == 0) answersAllowed_.wait();
      if (held_) --allowed_;
      // Read after the wait, so answerWith() also changes answers already held.
      status = status_;
      body = body_;
      delay = delay_;
    }
    // Sleeps without the mutex, so a delayed answer blocks neither other handlers nor the test.
    std::this_thread::sleep_for(delay);
    response.status = status;
    response.set_content(body, "text/plain");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only ends a loop that runs, so the constructor waits for it.
  (void)qoks::testing::waitUntil([this] { return server_.is_running(); });
}

DataInputReceiver::~DataInputReceiver() {
  // A handler still waiting for permission would keep the join below from returning.
  releaseAnswers();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void DataInputReceiver::answerWith(int status, std::string body, std::chrono::milliseconds delay) {
  qoks::MutexLock lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  delay_ = delay;
}

void DataInputReceiver::holdAnswers() {
  qoks::MutexLock lock(mutex_);
  held_ = true;
  // Drops unused permits, so allowAnswers() has to follow this call.
  allowed_ = 0;
}

void DataInputReceiver::allowAnswers(int count) {
  qoks::MutexLock lock(mutex_);
  // Permits add up: with three answers held, a count of 2 frees two and the third waits.
  allowed_ += count;
  answersAllowed_.signalAll();
}

void DataInputReceiver::releaseAnswers() {
  qoks::MutexLock lock(mutex_);
  held_ = false;
  answersAllowed_.signalAll();
}

std::vector<ReceivedMessage> DataInputReceiver::messages() {
  qoks::MutexLock lock(mutex_);
  return messages_;
}

std::vector<std::chrono::steady_clock::time_point> DataInputReceiver::arrivals() {
  qoks::MutexLock lock(mutex_);
  return arrivals_;
}

bool DataInputReceiver::waitFor(size_t count, std::chrono::milliseconds timeout) {
  return static_cast<bool>(qoks::testing::waitUntil(
      [&] {
        qoks::MutexLock lock(mutex_);
        return messages_.size() >= count;
      },
      timeout));
}

const ReceivedPart& partOf(const ReceivedMessage& message, const std::string& name) {
  // Static, so the reference returned for a missing name stays valid; a found part lives only as
  // long as `message`.
  static const ReceivedPart none;
  for (const ReceivedPart& part : message) {
    if (part.name == name) return part;
  }
  return none;
}

}  // namespace tessaly::testing
