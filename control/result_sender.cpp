/*
 * Sends results to receivers over HTTP or HTTPS, at once or after a delay. push stores each
 * delayed send in waiting_, parks its ticket in parked_, and gives the other sends to send_.
 * releaseDue later passes due tickets to queues_, or to send_ in a sender built with the caller's
 * functions. sendResult does one exchange: it fills the templates, takes the address apart, builds
 * the parts and reports failures with writeErrorLine. push and releaseDue share parked_ under
 * mutex_, while encoding and sending stay outside that lock.
 */
#include "control/result_sender.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <thread>

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/http_server.h"
#include "common/text.h"
#include "control/error_line.h"
#include "control/fill_template.h"
#include "control/send_queues.h"
#include "control/waiting_sends.h"

namespace qoks {
namespace {

// Returns an empty text when the time cannot be converted, and also when the result would not fit
// in 64 bytes, because strftime then returns 0 and that length is used.
std::string localTimeText(int64_t seconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&time, &tm) == nullptr) return {};
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), format, &tm);
  return std::string(text, length);
}

// The part of `image` inside the rectangle, or nothing when the rectangle is empty or
// reaches outside the image.
bool cropInside(const cv::Mat& image, int32_t x, int32_t y, int32_t width, int32_t height,
                cv::Mat& crop) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return false;
  // The sums are 64-bit so that a large x plus width cannot overflow. With 1920 columns and x
  // 1900, width 20 fits and width 21 does not.
  if (int64_t{x} + width > image.cols || int64_t{y} + height > image.rows) return false;
  // A view of the image's pixels, not a copy, so cropping costs nothing until the crop is encoded.
  crop = image(cv::Rect(x, y, width, height));
  return true;
}

httplib::MultipartFormData binaryPart(const char* name, const std::vector<uchar>& jpeg) {
  return {name, std::string(jpeg.begin(), jpeg.end()), name, "application/octet-stream"};
}

// The picture parts a POST carries, in their fixed order.
httplib::MultipartFormDataItems imageParts(const PostedPictures& pictures) {
  // A picture without bytes gets no part, so the receiver sees a missing field and not an empty
  // one.
  httplib::MultipartFormDataItems parts;
  if (pictures.image && !pictures.image->empty())
    parts.push_back(binaryPart("image", *pictures.image));
  if (!pictures.smallImage.empty()) parts.push_back(binaryPart("smallImage", pictures.smallImage));
  if (!pictures.plateImage.empty()) parts.push_back(binaryPart("plateImage", pictures.plateImage));
  if (!pictures.carImage.empty()) parts.push_back(binaryPart("carImage", pictures.carImage));
  return parts;
}

// The receiver's certificate must name the host of its address (a name or an IP address);
// the library checks the chain against the trusted authorities but not the name.
void requireHostName(SSL_CTX* tls, const std::string& schemeHost) {
  const std::size_t start = schemeHost.find("://");
  const std::string host = start == std::string::npos ? schemeHost : schemeHost.substr(start + 3);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(tls);
  // A wildcard in the certificate must stand for a whole label: "*.a.b" can match, "x*.a.b"
  // cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Tried as an IP address first: the call returns 1 only when the text parses as one, and
  // otherwise the host is matched as a name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

// The result is false only when no response arrived, so a 404 or a 500 logs nothing.
void reportNoAnswer(const httplib::Result& answer) {
  if (!answer) writeErrorLine("HTTP(s) error: " + httplib::to_string(answer.error()));
}

}  // namespace

const char* directionText(int32_t direction) {
  return direction == 0 ? "IN" : direction == 1 ? "OUT" : "none";
}

UrlParts splitUrl(const std::string& url) {
  UrlParts parts;
  const std::string text = trimText(url);
  if (text.empty()) return parts;

  std::string rest;
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    const std::string scheme = text.substr(0, schemeEnd);
    parts.schemeHost = scheme + "://";
    if (scheme == "https") parts.port = 443;
    rest = text.substr(schemeEnd + 3);
  } else {
    parts.schemeHost = "http://";
    rest = text;
  }

  // User information belongs to the authority only: an "@" in the path or query is data.
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::size_t at = rest.find('@');
  if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd)) {
    const std::string userPart = rest.substr(0, at);
    // Split at the first colon, so further colons belong to the password.
    const std::size_t colon = userPart.find(':');
    if (colon != std::string::npos) {
      parts.user = userPart.substr(0, colon);
      parts.password = userPart.substr(colon + 1);
    } else {
      parts.user = userPart;
    }
    rest = rest.substr(at + 1);
  }

  const std::size_t hostEnd = rest.find_first_of(":/?");
  parts.schemeHost += rest.substr(0, hostEnd);
  rest = hostEnd == std::string::npos ? std::string() : rest.substr(hostEnd);

  if (!rest.empty() && rest[0] == ':') {
    const std::size_t portEnd = rest.find_first_of("/?");
    // portEnd counts the leading colon, hence the minus 1: in ":8443/a" portEnd is 5 and 4
    // characters are taken.
    const std::string portText =
        rest.substr(1, portEnd == std::string::npos ? std::string::npos : portEnd - 1);
    if (!portText.empty()) {
      try {
        parts.port = std::stoi(portText);
      } catch (const std::exception&) {
        // An unreadable port keeps the scheme's port.
      }
    }
    rest = portEnd == std::string::npos ? std::string() : rest.substr(portEnd);
  }
  // An address that goes straight from host to query, such as "host?x=1", skips this step and
  // keeps the default path "/".
  if (!rest.empty() && rest[0] == '/') {
    const std::size_t queryStart = rest.find('?');
    parts.path = rest.substr(0, queryStart);
    rest = queryStart == std::string::npos ? std::string() : rest.substr(queryStart);
  }
  if (!rest.empty() && rest[0] == '?') parts.query = rest.substr(1);
  return parts;
}

std::vector<std::pair<std::string, std::string>> parseTagPairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t position = 0;
  for (;;) {
    const std::size_t open = text.find('<', position);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    const std::string tag = text.substr(open + 1, close - open - 1);
    const std::string closing = "</" + tag + ">";
    const std::size_t end = text.find(closing, close);
    if (end == std::string::npos) break;
    pairs.emplace_back(tag, text.substr(close + 1, end - close - 1));
    // Resuming behind the closing tag keeps tags inside the value just taken from becoming pairs
    // of their own.
    position = end + closing.size();
  }
  return pairs;
}

std::string maskQueryValues(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  // With "<=" the loop runs once more after a trailing "&", so the empty last item is kept: "a=1&"
  // becomes "a=***&".
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    // start > 0 covers an empty first item, after which out is still empty: "&a=1" becomes
    // "&a=***".
    if (!out.empty() || start > 0) out += '&';
    out += equals == std::string::npos ? item : item.substr(0, equals) + "=***";
    start = end + 1;
  }
  return out;
}

std::string receiverAddress(const ControlSignal& rule) {
  const UrlParts url = splitUrl(rule.signal.URL);
  return url.schemeHost + ":" + std::to_string(url.port);
}

// The frame's JPEG counts in full here even when other holders share it.
std::size_t PostedPictures::bytes() const {
  return (image ? image->size() : 0) + smallImage.size() + plateImage.size() + carImage.size();
}

PostedPictures postedPictures(const ResultRecord& record, const SignalRequest& request) {
  PostedPictures pictures;
  const cv::Mat& image = record.image;
  // Returning before any encoding lets the steps below rely on an image that has pixels.
  if (request.typeRequest != 1 || image.empty()) return pictures;
  if (request.image) {
    // The frame's one JPEG, which the journal's full-size picture shares.
    pictures.image = record.frameJpeg
                         ? record.frameJpeg->of(image)
                         : std::make_shared<const std::vector<uchar>>(encodeJpeg(image));
  }
  // Halving one row or column gives 0, a size cv::resize rejects by throwing. Odd sizes round
  // down: 1281 columns become 640.
  if (request.smallImage && image.cols >= 2 && image.rows >= 2) {
    cv::Mat half;
    cv::resize(image, half, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_LINEAR);
    pictures.smallImage = encodeJpeg(half);
  }
  cv::Mat crop;
  if (request.plateImage &&
      cropInside(image, record.x, record.y, record.width, record.height, crop))
    pictures.plateImage = encodeJpeg(crop);
  if (request.carImage && record.objectType != -1 &&
      cropInside(image, record.xO, record.yO, record.widthO, record.heightO, crop))
    pictures.carImage = encodeJpeg(crop);
  return pictures;
}

// Encodes the pictures at the time of the call and sends without a watch.
void sendResult(const ResultRecord& record, const ControlSignal& rule, int64_t seconds) {
  sendResult(record, postedPictures(record, rule.signal), rule, seconds);
}

void sendResult(const ResultRecord& record, const PostedPictures& pictures,
                const ControlSignal& rule, int64_t seconds, const SendWatch& watch) {
  const SignalRequest& request = rule.signal;
  const int32_t type = request.typeRequest;
  // Any other type ends here, with no connection made and nothing logged.
  if (type != 0 && type != 1 && type != 2) return;

  const std::map<std::string, std::string> values = {
      {"datetime", localTimeText(seconds, "%Y-%m-%dT%H-%M-%S")},
      {"plate", record.number},
      {"direction", directionText(record.direction)},
      {"streamIdx", std::to_string(record.cameraId)},
  };
  // Filled into an address, a value must not change its structure ("&", "#", "?", "/").
  std::map<std::string, std::string> addressValues;
  for (const auto& [key, value] : values) addressValues.emplace(key, percentEncode(value));

  // Declared outside the try so that the handlers below can name the receiver. It holds scheme,
  // host and port only, so user and password stay out of the log.
  std::string base;
  UrlParts url;
  try {
    // A GET address is filled before it is split, which is why its values must already be encoded.
    // POST and PUT use the address as written and fill the body with the plain values.
    url = splitUrl(type == 0 ? fillTemplate(request.URL, addressValues) : request.URL);
    base = url.schemeHost + ":" + std::to_string(url.port);
    // Refuses a scheme it does not speak by throwing.
    const auto shared = std::make_shared<httplib::Client>(base);
    httplib::Client& client = *shared;
    closeSocketsOnExec(client);
    const auto timeout = std::chrono::milliseconds(rule.timeOutSend);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    // Raises short limits only: a timeOutSend of 2000 allows 5000 ms per write, while 8000 stays
    // 8000.
    client.set_write_timeout(std::max(timeout, std::chrono::milliseconds(kSendWriteTimeoutMs)));
    if (!url.user.empty()) client.set_basic_auth(url.user.c_str(), url.password.c_str());
    // The context is null for plain HTTP. The check must be set before the request, because each
    // TLS connection takes its settings from the context when it is created.
    if (SSL_CTX* tls = client.ssl_context()) requireHostName(tls, url.schemeHost);

    httplib::MultipartFormDataItems parts;
    if (type != 0) {
      std::string body = fillTemplate(request.body, values);
      // Converted after filling, so the plate text, which is in code page 1251, is converted
      // together with the template around it.
      if (request.bodyEncoding == 1) body = cp1251ToUtf8(body);
      const auto pairs = parseTagPairs(body);
      if (type == 1) parts = imageParts(pictures);
      // Text parts follow the pictures. A PUT gets text parts only, since imageParts is called
      // just for type 1.
      for (const auto& [tag, value] : pairs) parts.push_back({tag, value, tag, "text/plain"});
    }

    // Unwatched once the request is over, however it ends.
    struct Unwatch {
      const SendWatch& watch;
      ~Unwatch() {
        if (watch) watch(nullptr);
      }
    } unwatch{watch};
    // Registered once unwatch exists, so the null call follows even if this call or the request
    // throws. unwatch is declared after shared and therefore destroyed first: the caller hears of
    // the end before this function lets go of the client.
    if (watch) watch(shared);
    // Catches what the request itself throws, so that it is logged with path and masked query and
    // does not reach the outer handlers, which serve the preparation.
    try {
      if (type == 0) {
        // The "?" is sent even when the query is empty.
        reportNoAnswer(client.Get(url.path + "?" + url.query));
      } else if (type == 1) {
        reportNoAnswer(client.Post(url.path, parts));
      } else {
        reportNoAnswer(client.Put(url.path, parts));
      }
    } catch (...) {
      writeErrorLine("HTTP(s) exeption. host:" + base + " request:" + url.path + "?" +
                     maskQueryValues(url.query) + " type:" + std::to_string(type));
    }
  } catch (const std::exception& e) {
    writeErrorLine("sendResult failed: host:" + base + " type:" + std::to_string(type) + ": " +
                   e.what());
  } catch (...) {
    writeErrorLine("sendResult failed: host:" + base + " type:" + std::to_string(type));
  }
}

ResultSender::ResultSender()
    : waiting_(std::make_unique<WaitingSends>()),
      queues_(std::make_unique<SendQueues>(*waiting_)),
      send_([queues = queues_.get()](const ResultRecord& record, const ControlSignal& rule,
                                     int64_t seconds) { queues->enqueue(record, rule, seconds); }),
      now_(steadyTicks) {
  // Started in the body, when all members are built, because the thread uses parked_, waiting_ and
  // now_ through releaseDue.
  std::thread([this] { threadSendDelayed(); }).detach();
}

// Defined here, where WaitingSends and SendQueues are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
ResultSender::~ResultSender() = default;

// queues_ stays null, which is how releaseDue knows to use send_. A budget of 0 selects
// kSendMemoryBudgetBytes.
ResultSender::ResultSender(Send send, Clock now, std::size_t budgetBytes)
    : waiting_(
          std::make_unique<WaitingSends>(budgetBytes != 0 ? budgetBytes : kSendMemoryBudgetBytes)),
      send_(std::move(send)),
      now_(std::move(now)) {}

void ResultSender::push(const ResultRecord& record, const std::vector<ControlSignal>& fired,
                        int64_t arrivalTicks, int64_t steadyArrivalTicks) {
  // Whole seconds since 1970: 17,000,000,000,000,000 ticks give 1,700,000,000.
  const int64_t seconds = arrivalTicks / kTicksPerSecond;
  // A parked send keeps only what its rule posts, encoded here, outside the lock.
  std::vector<ParkedResult> parking;
  for (const ControlSignal& rule : fired) {
    if (rule.typeOpen) continue;
    parking.push_back({waiting_->keep(pendingSend(record, rule, seconds)), record.cameraId,
                       rule.notSendClose, rule.timeOutClose, steadyArrivalTicks,
                       receiverAddress(rule)});
  }
  {
    MutexLock lock(mutex_);
    if (!fired.empty()) {
      // The flag that counts is the parked rule's own, not that of the rules fired now. If camera
      // 3 has one parked send with notSendClose and one without, a new firing of camera 3 drops
      // the first and keeps the second.
      parked_.remove_if([this, &record](const ParkedResult& parked) {
        if (parked.cameraId != record.cameraId || !parked.notSendClose) return false;
        waiting_->done(parked.ticket);
        return true;
      });
    }
    // Must come after the removal: added earlier, the new sends with notSendClose would match
    // their own camera and be dropped at once.
    parked_.insert(parked_.end(), parking.begin(), parking.end());
  }
  // Runs with mutex_ released, so a send_ that takes long does not hold up releaseDue.
  for (const ControlSignal& rule : fired)
    if (rule.typeOpen) send_(record, rule, seconds);
}

void ResultSender::releaseDue() {
  // Read once, so that one pass judges every parked send against the same moment.
  const int64_t now = now_();
  std::vector<ParkedResult> due;
  {
    MutexLock lock(mutex_);
    // The division drops fractions of a millisecond: with timeOutClose 500, an age of 4,999,999
    // ticks is 499 ms and stays, while 5,000,000 ticks is 500 ms and goes.
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (!waiting_->holds(it->ticket)) {
        it = parked_.erase(it);  // dropped for the budget
      } else if ((now - it->steadyArrivalTicks) / kTicksPerMillisecond >= it->timeOutClose) {
        // Once moved to due, a send is out of reach of push and can no longer be cancelled by a
        // later result.
        due.push_back(*it);
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const ParkedResult& parked : due) {
    if (queues_) {
      // The ticket passes to the queue together with its address, so done is not called for it
      // here.
      queues_->enqueueKept(parked.ticket, parked.address);
      continue;
    }
    // take may return null, in which case nothing is sent, but the ticket is still closed below.
    if (const std::shared_ptr<const PendingSend> send = waiting_->take(parked.ticket))
      send_(send->record, send->rule, send->seconds);
    waiting_->done(parked.ticket);
  }
}

std::size_t ResultSender::parkedCount() const {
  MutexLock lock(mutex_);
  return parked_.size();
}

void ResultSender::threadSendDelayed() {
  for (;;) {
    // The pause comes on top of the time a pass takes, so a send can go out somewhat after its
    // delay has ended, but not before.
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayedSendTickMs));
    releaseDue();
  }
}

}  // namespace qoks
