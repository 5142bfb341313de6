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

// The receiver a rule sends to: scheme, host and port of its address as written.
std::string receiverAddress(const ControlSignal& rule);

// The (tag, value) pairs "<tag>value</tag>" of a body template, in order. Parsing stops at
// the first opening tag without its closing tag; text outside pairs is ignored and tags inside
// a value are part of it.
std::vector<std::pair<std::string, std::string>> parseTagPairs(const std::string& text);

// The query with each value replaced by "***", for log lines ("a=***&b=***").
std::string maskQueryValues(const std::string& query);

// The pictures a rule posts of a result, encoded as JPEG, and nothing of its frame: the frame
// (the record's shared frameJpeg), the half frame, the plate and vehicle crops, each only when
// the rule posts it and it can be made (a POST that posts none, a GET and a PUT hold nothing).
struct PostedPictures {
  std::shared_ptr<const std::vector<uchar>> image;
  std::vector<uchar> smallImage;
  std::vector<uchar> plateImage;
  std::vector<uchar> carImage;
  std::size_t bytes() const;
};
PostedPictures postedPictures(const ResultRecord& record, const SignalRequest& request);

// A single write of a send may wait this long for the receiver to take the bytes: a receiver
// that reads a large body in pieces while it works is not cut (the whole send has its own
// bound, kWholeSendMinMs).
inline constexpr int kSendWriteTimeoutMs = 5000;

// Called with the client of a send just before its request goes out and with null once it is
// over: the caller may stop() the client from another thread to cut a send that overruns.
using SendWatch = std::function<void(const std::shared_ptr<httplib::Client>& client)>;

// Sends one result to one rule's receiver (GET, or a multipart POST or PUT) and waits for the
// answer. The values a GET fills into its address are percent-encoded. Any answer counts as
// delivered; no answer logs "HTTP(s) error: " and the library's text. HTTPS receivers must
// present a certificate the system trusts (SSL_CERT_FILE and SSL_CERT_DIR add authorities) for
// the host name used. Connecting and each read wait at most timeOutSend (each write at most
// kSendWriteTimeoutMs, or timeOutSend when that is longer); `watch` lets the caller bound the
// whole send. Never throws.
void sendResult(const ResultRecord& record, const PostedPictures& pictures,
                const ControlSignal& rule, int64_t seconds, const SendWatch& watch = {});
// The same with the pictures of `record`'s image.
void sendResult(const ResultRecord& record, const ControlSignal& rule, int64_t seconds);

class SendQueues;
class WaitingSends;

class ResultSender {
 public:
  using Send = std::function<void(const ResultRecord&, const ControlSignal&, int64_t seconds)>;
  // Now on the clock delays are measured on (steadyTicks in the server's sender).
  using Clock = std::function<int64_t()>;

  // The server's sender: sends through a queue per receiver address (SendQueues), reads the
  // steady clock and starts its own thread that releases delayed sends every
  // kDelayedSendTickMs. Queued and parked sends share one memory budget (WaitingSends).
  ResultSender();
  ~ResultSender();
  // A sender whose sends and clock are the caller's; no thread: the caller calls releaseDue.
  // Parked sends are held within `budgetBytes`.
  ResultSender(Send send, Clock now, std::size_t budgetBytes = 0);
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;

  // With a non-empty `fired`, first drops every parked send of the same camera whose rule
  // has notSendClose; then sends each fired rule at once (typeOpen) or parks it (holding only
  // the encoded pictures the rule posts, within the memory budget). Encodes without any lock.
  // `arrivalTicks` (system clock) dates what is sent; `steadyArrivalTicks` (the sender's
  // clock) starts the rule's delay.
  void push(const ResultRecord& record, const std::vector<ControlSignal>& fired,
            int64_t arrivalTicks, int64_t steadyArrivalTicks);
  // Sends, in order, every parked result whose rule's timeOutClose has passed on the sender's
  // clock since its arrival; the others keep their order. Parked sends the budget dropped are
  // forgotten.
  void releaseDue();
  // Parked sends (those the budget dropped count until releaseDue forgets them).
  std::size_t parkedCount() const;
  // The store of every waiting send and its budget.
  WaitingSends& waiting() { return *waiting_; }
  // The server's queues (null in a sender with the caller's sends).
  SendQueues* queues() { return queues_.get(); }

 private:
  struct ParkedResult {
    uint64_t ticket = 0;  // in waiting_
    int32_t cameraId = 0;
    bool notSendClose = false;
    int32_t timeOutClose = 0;
    int64_t steadyArrivalTicks = 0;
    std::string address;  // receiverAddress of its rule
  };

  void threadSendDelayed();

  std::unique_ptr<WaitingSends> waiting_;
  std::unique_ptr<SendQueues> queues_;  // the server's sender only
  Send send_;
  Clock now_;
  mutable Mutex mutex_;  // guards parked_
  std::list<ParkedResult> parked_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace qoks
