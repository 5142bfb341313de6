#pragma once
// A recording "/DataInput" receiver on 127.0.0.1: keeps every part of every message in the
// order it arrived and answers with a chosen status and body, at once or when the test lets
// it (a control server that hangs, or one that answers one message at a time).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/platform/mutex.h"

namespace tessaly::testing {

struct ReceivedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};
using ReceivedMessage = std::vector<ReceivedPart>;

class DataInputReceiver {
 public:
  // Listens on a free loopback port at once.
  DataInputReceiver();
  ~DataInputReceiver();
  DataInputReceiver(const DataInputReceiver&) = delete;
  DataInputReceiver& operator=(const DataInputReceiver&) = delete;

  int port() const { return port_; }
  // The answer to every later message ("OK" with 200 at first); a delay before answering.
  void answerWith(int status, std::string body, std::chrono::milliseconds delay = {});
  // From now on each message is recorded, then its answer waits until allowed.
  void holdAnswers();
  // Lets `count` more held answers go.
  void allowAnswers(int count);
  // Answers at once again, the held ones too (also done by the destructor).
  void releaseAnswers();

  std::vector<ReceivedMessage> messages();
  // When each message arrived (complete), in the order of messages().
  std::vector<std::chrono::steady_clock::time_point> arrivals();
  // Waits (at most `timeout`) until at least `count` messages arrived.
  bool waitFor(size_t count, std::chrono::milliseconds timeout);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  qoks::Mutex mutex_;
  std::vector<ReceivedMessage> messages_ QOKS_GUARDED_BY(mutex_);
  std::vector<std::chrono::steady_clock::time_point> arrivals_ QOKS_GUARDED_BY(mutex_);
  int status_ QOKS_GUARDED_BY(mutex_) = 200;
  std::string body_ QOKS_GUARDED_BY(mutex_) = "OK";
  std::chrono::milliseconds delay_ QOKS_GUARDED_BY(mutex_){0};
  qoks::CondVar answersAllowed_{&mutex_};
  bool held_ QOKS_GUARDED_BY(mutex_) = false;
  int allowed_ QOKS_GUARDED_BY(mutex_) = 0;  // held answers that may go
};

// The part of that name, or an empty part.
const ReceivedPart& partOf(const ReceivedMessage& message, const std::string& name);

}  // namespace tessaly::testing
