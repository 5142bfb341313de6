#pragma once
// The forwarder: for every fired signal rule it sends the result to the rule's receiver over
// HTTP or HTTPS, at once or after the rule's delay unless a later result of the same camera
// cancels the delayed send.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <opencv2/core.hpp>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "control/result_queue.h"
#include "control/result_record.h"

namespace qoks {

// "IN" for 0, "OUT" for 1, "none" otherwise.
const char* directionText(int32_t direction);

// How often the delayed sends are looked at.
inline constexpr int kDelayedSendTickMs = 10;

// A receiver address taken apart. User and password come only from the address's authority
// (before the first "/", "?" or "#" after the scheme), never from its path or query.
struct UrlParts {
  std::string schemeHost;  // "http://host"; "http://" when the address names no scheme
  int32_t port = 80;       // 443 when the scheme is exactly "https"
  std::string path = "/";
  std::string query;  // without the "?"
  std::string user;
  std::string password;
  bool operator==(const UrlParts&) const = default;
};
UrlParts splitUrl(const std::string& url);

// The (tag, value) pairs "<tag>value</tag>" of a body template, in order. Parsing stops at
// the first opening tag without its closing tag; text outside pairs is ignored and tags inside
// a value are part of it.
std::vector<std::pair<std::string, std::string>> parseTagPairs(const std::string& text);

// The query with each value replaced by "***", for log lines ("a=***&b=***").
std::string maskQueryValues(const std::string& query);

// The pictures a rule posts of a result and nothing more of its frame: the frame when the rule
// posts it whole or halved, else the plate and vehicle crops on their own pixels (a POST that
// posts none, a GET and a PUT hold nothing).
struct PostedPictures {
  cv::Mat frame;
  cv::Mat plate;
  cv::Mat car;
};
PostedPictures postedPictures(const ResultRecord& record, const SignalRequest& request);

// Called with the client of a send just before its request goes out and with null once it is
// over: the caller may stop() the client from another thread to cut a send that overruns.
using SendWatch = std::function<void(const std::shared_ptr<httplib::Client>& client)>;

// Sends one result to one rule's receiver (GET, or a multipart POST or PUT) and waits for the
// answer. The values a GET fills into its address are percent-encoded. Any answer counts as
// delivered; no answer logs "HTTP(s) error: " and the library's text. HTTPS receivers must
// present a certificate the system trusts (SSL_CERT_FILE and SSL_CERT_DIR add authorities) for
// the host name used. Connecting, each read and each write wait at most timeOutSend; `watch`
// lets the caller bound the whole send. Never throws.
void sendResult(const ResultRecord& record, const PostedPictures& pictures,
                const ControlSignal& rule, int64_t seconds, const SendWatch& watch = {});
// The same with the pictures of `record`'s image.
void sendResult(const ResultRecord& record, const ControlSignal& rule, int64_t seconds);

class SendQueues;

class ResultSender {
 public:
  using Send = std::function<void(const ResultRecord&, const ControlSignal&, int64_t seconds)>;
  using Clock = std::function<int64_t()>;  // now, in 100-ns ticks since 1970

  // The server's sender: sends through a queue per receiver address (SendQueues), reads the
  // system clock and starts its own thread that releases delayed sends every
  // kDelayedSendTickMs.
  ResultSender();
  ~ResultSender();
  // A sender whose sends and clock are the caller's; no thread: the caller calls releaseDue.
  ResultSender(Send send, Clock now);
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;

  // With a non-empty `fired`, first drops every parked send of the same camera whose rule
  // has notSendClose; then sends each fired rule at once (typeOpen) or parks it (holding the
  // frame only when the rule posts a picture).
  void push(const ResultRecord& record, const std::vector<ControlSignal>& fired,
            int64_t arrivalTicks);
  // Sends, in order, every parked result whose rule's timeOutClose has passed since its
  // arrival; the others keep their order.
  void releaseDue();
  std::size_t parkedCount() const;

 private:
  struct ParkedResult {
    ResultRecord record;
    ControlSignal rule;
    int64_t arrivalTicks = 0;
  };

  void threadSendDelayed();

  std::unique_ptr<SendQueues> queues_;  // the server's sender only
  Send send_;
  Clock now_;
  mutable Mutex mutex_;
  std::list<ParkedResult> parked_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace qoks
