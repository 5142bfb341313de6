/*
 * Posts recognition results to the control server from one background thread. push stamps and
 * queues a result; the thread takes the oldest, skips it if the same text went out recently, and
 * otherwise posts it once as a multipart message. start must come before push, since results are
 * ignored while the sender is not running. stop leaves waiting results unsent, whereas finish lets
 * the queue drain up to a time bound and then cuts the post. queueMutex_ guards the queue and the
 * thread's end flags, clientMutex_ the pointer to the client in use.
 */
#include "stream/camera/data_sender.h"

#include <cstdio>
#include <random>

#include "common/cipher.h"
#include "common/http_server.h"
#include "stream/camera/recognition_client.h"

namespace tessaly {

namespace {

// The control server's route for results.
constexpr const char* kDataInputRoute = "/DataInput";
// The parts of a "/DataInput" message.
constexpr size_t kDataInputParts = 11;
// The answer of a control server that took the result.
constexpr const char* kAcceptedAnswer = "OK";
// A send cut before its connection was made is cut again after this long.
constexpr std::chrono::milliseconds kCutAgainAfter{20};

std::string boxText(const Box& box) {
  char text[255];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", box.x, box.y, box.width, box.height);
  return text;
}

// Six decimals: 0.5 becomes "0.500000". Even the largest float needs fewer than 50 characters, so
// the buffer suffices.
std::string floatText(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace

httplib::MultipartFormDataItems makeDataInputItems(const CResultRecog& result,
                                                   const std::string& resultKey) {
  std::string image;
  if (const size_t colour = colourBmpBytes(result.image); colour > 0) {
    // Byte for byte what the encoder writes, without its own buffer to copy from.
    image.resize(colour);
    writeColourBmp(result.image, reinterpret_cast<unsigned char*>(image.data()));
  } else if (!result.image.empty()) {
    std::vector<unsigned char> bmp;
    // If encoding fails the image part stays empty, and the message still carries all its parts.
    if (encodeBmp(result.image, bmp)) image.assign(bmp.begin(), bmp.end());
  }
  auto part = [](const char* name, std::string content) {
    return httplib::MultipartFormData{name, std::move(content), name, "text/plain"};
  };
  // Filled part by part: a braced list would copy every part, the picture too.
  httplib::MultipartFormDataItems items;
  items.reserve(kDataInputParts);
  items.push_back({"image", std::move(image), "image", "application/octet-stream"});
  items.push_back(part("cameraid", std::to_string(result.cameraId)));
  items.push_back(part("number", qoks::encryptToHex(result.number, resultKey)));
  items.push_back(part("xywh", boxText(result.box)));
  items.push_back(part("template", result.templateName));
  items.push_back(part("zone", result.zone));
  items.push_back(part("confidence", floatText(result.confidence)));
  items.push_back(part("score", floatText(result.score)));
  items.push_back(part("classobject", std::to_string(result.objectClass)));
  items.push_back(part("xywhobject", boxText(result.objectBox)));
  items.push_back(part("direction", std::to_string(result.direction)));
  return items;
}

// The pieces are views of the items' contents and of the strings in framing_, so `items` must
// outlive this object and framing_ must not move its strings as it grows.
MultipartBody::MultipartBody(const httplib::MultipartFormDataItems& items,
                             const std::string& boundary)
    : contentType_("multipart/form-data; boundary=" + boundary) {
  for (const httplib::MultipartFormData& item : items) {
    std::string header =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) header += "; filename=\"" + item.filename + "\"";
    header += "\r\n";
    if (!item.content_type.empty()) header += "Content-Type: " + item.content_type + "\r\n";
    header += "\r\n";
    pieces_.push_back(framing_.emplace_back(std::move(header)));
    pieces_.push_back(item.content);
    // This line break ends the content; the next boundary line follows directly.
    pieces_.push_back("\r\n");
  }
  pieces_.push_back(framing_.emplace_back("--" + boundary + "--\r\n"));
  // Must equal the bytes writeFrom sends from offset 0, because the post announces this length
  // beforehand.
  for (const std::string_view piece : pieces_) size_ += piece.size();
}

// Writes everything from `offset` to the end. With pieces of 100, 50 and 2 bytes and offset 120,
// the first is skipped, 30 bytes of the second are written, then the last 2. Empty pieces are
// skipped, and a failed write ends the call with false.
bool MultipartBody::writeFrom(size_t offset, httplib::DataSink& sink) const {
  for (const std::string_view piece : pieces_) {
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    if (!sink.write(piece.data() + offset, piece.size() - offset)) return false;
    offset = 0;
  }
  return true;
}

std::string MultipartBody::joined() const {
  std::string body;
  body.reserve(size_);
  for (const std::string_view piece : pieces_) body += piece;
  return body;
}

std::string makeBoundary() {
  static constexpr char kCharacters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device seed;
  std::mt19937 random(seed());
  // The array holds 62 characters and a terminating zero, so sizeof is 63 and the last valid index
  // is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof kCharacters - 2);
  std::string boundary = "--TessalyFormBoundary";
  for (int i = 0; i < 16; ++i) boundary += kCharacters[pick(random)];
  return boundary;
}

double RecentSends::ageMs(SteadyTime then, SteadyTime now) const {
  return std::chrono::duration<double, std::milli>(now - then).count();
}

// Either distance is enough. With a window of 1000 ms, take a result queued at 1000 and sent at
// 5000. The same text queued at 1900 but taken at 7000 is 2000 ms after the send, yet it was
// queued only 900 ms later, so it is a repeat. This covers results held up behind a slow post.
bool RecentSends::repeats(const Sent& sent, SteadyTime queuedAt, SteadyTime now) const {
  return ageMs(sent.sentAt, now) <= windowMs_ || ageMs(sent.queuedAt, queuedAt) <= windowMs_;
}

bool RecentSends::wasSentRecently(const std::string& text, SteadyTime queuedAt, SteadyTime now) {
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->text != text) continue;
    // The entry's times are not renewed by a repeat, so a text that keeps coming is sent again
    // once the window has passed.
    if (repeats(*it, queuedAt, now)) return true;
    // Results are taken in the order they were queued: no later one can repeat it.
    recent_.erase(it);
    return false;
  }
  return false;
}

void RecentSends::add(std::string text, SteadyTime queuedAt, SteadyTime sentAt) {
  recent_.push_back({std::move(text), queuedAt, sentAt});
}

// Run after every result taken, so entries that can no longer match do not pile up.
void RecentSends::prune(SteadyTime queuedAt, SteadyTime now) {
  std::erase_if(recent_, [&](const Sent& sent) { return !repeats(sent, queuedAt, now); });
}

void PendingResults::push(ResultPtr result, SteadyTime queuedAt) {
  queue_.push_back({std::move(result), queuedAt});
  // The one taken next is sent only when at most 300 wait behind it, so older ones than
  // that would only be dropped later.
  while (queue_.size() > kMaxWaitingResults + 1) {
    queue_.pop_front();
    ++dropped_;
  }
}

std::optional<PendingResult> PendingResults::next() {
  while (!queue_.empty()) {
    PendingResult taken = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() > kMaxWaitingResults) {
      ++dropped_;
      continue;
    }
    return taken;
  }
  return std::nullopt;
}

// Counts the discarded results, so that the caller can report them.
void PendingResults::dropAll() {
  dropped_ += queue_.size();
  queue_.clear();
}

DataSender::DataSender(int32_t port, float delaySendSameMs, std::shared_ptr<ConsolePrint> console,
                       std::string resultKey, std::string host, SenderClock clock)
    : port_(port),
      console_(std::move(console)),
      resultKey_(std::move(resultKey)),
      host_(std::move(host)),
      clock_(std::move(clock)),
      recent_(delaySendSameMs) {}

DataSender::~DataSender() {
  // The thread is joined first, so nothing else takes from the queue while the rest is counted.
  stop();
  size_t dropped;
  {
    qoks::MutexLock lock(queueMutex_);
    pending_.dropAll();
    dropped = pending_.takeDropped();
  }
  if (dropped > 0) {
    console_->print(qoks::kLogWarning,
                    "Dropped %zu results: the sender ended before they were sent.", dropped);
  }
}

void DataSender::push(ResultPtr result) {
  if (!running_.load()) return;
  qoks::MutexLock lock(queueMutex_);
  // The clock is read under the lock, so queue order is also time order, which the duplicate check
  // relies on.
  pending_.push(std::move(result), clock_());
  queueSignal_.signalAll();
}

void DataSender::start() {
  if (running_.load()) return;
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (thread_.joinable()) thread_.join();
  cutOff_.store(false);
  {
    qoks::MutexLock lock(queueMutex_);
    finishing_ = false;
    threadEnded_ = false;
    running_.store(true);
  }
  thread_ = std::thread([this] { threadSend(); });
}

void DataSender::stop() {
  {
    qoks::MutexLock lock(queueMutex_);
    // Changed under the lock so that the signal cannot fall between the thread's check in takeNext
    // and its wait. A post already under way is not cut; the join waits for it.
    running_.store(false);
    queueSignal_.signalAll();
  }
  if (thread_.joinable()) thread_.join();
}

void DataSender::finish(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool startThread = false;
  {
    qoks::MutexLock lock(queueMutex_);
    running_.store(false);
    finishing_ = pending_.size() > 0;
    // After a stop the thread has ended with results possibly still queued, so a new one is
    // started to drain them.
    startThread = finishing_ && threadEnded_;
    if (startThread) threadEnded_ = false;
    queueSignal_.signalAll();
  }
  if (startThread) {
    if (thread_.joinable()) thread_.join();
    cutOff_.store(false);
    thread_ = std::thread([this] { threadSend(); });
  }
  bool ended;
  {
    qoks::MutexLock lock(queueMutex_);
    // Checked again after each wake-up, since the same signal also announces pushes and stops.
    for (auto now = std::chrono::steady_clock::now(); !threadEnded_ && now < deadline;
         now = std::chrono::steady_clock::now()) {
      (void)queueSignal_.waitFor(deadline - now);
    }
    ended = threadEnded_;
  }
  if (!ended) {
    // Set before the cut: send tests this flag under clientMutex_ before it publishes its client,
    // so either send sees the flag or the cut finds the client.
    cutOff_.store(true);
    // A send cut before its connection was made connects all the same: it is cut again.
    for (;;) {
      // Called before queueMutex_ is taken, so the two locks are never held together.
      cutSendUnderWay();
      qoks::MutexLock lock(queueMutex_);
      if (threadEnded_) break;
      (void)queueSignal_.waitFor(kCutAgainAfter);
      if (threadEnded_) break;
    }
  }
  if (thread_.joinable()) thread_.join();
  size_t dropped;
  {
    qoks::MutexLock lock(queueMutex_);
    finishing_ = false;
    pending_.dropAll();
    dropped = pending_.takeDropped();
  }
  cutOff_.store(false);
  if (dropped > 0) {
    console_->print(qoks::kLogWarning,
                    "Dropped %zu results: the stream ended before they were sent.", dropped);
  }
}

void DataSender::cutSendUnderWay() {
  qoks::MutexLock lock(clientMutex_);
  // send clears this pointer under the same lock before its client is destroyed, so the client is
  // alive here.
  if (sendUnderWay_ != nullptr) sendUnderWay_->stop();
}

bool DataSender::send(const CResultRecog& result) {
  httplib::Client client(host_, port_);
  qoks::closeSocketsOnExec(client);
  const httplib::MultipartFormDataItems items = makeDataInputItems(result, resultKey_);
  // Declared after `items`, whose contents it refers to.
  const MultipartBody body(items, makeBoundary());
  {
    qoks::MutexLock lock(clientMutex_);
    if (cutOff_.load()) return false;
    sendUnderWay_ = &client;
  }
  // Written to the connection piece by piece (the library's own multipart path joins the
  // parts and copies the body twice more: about 6 MB each for a 1920x1080 frame).
  const httplib::Result answer = client.Post(
      kDataInputRoute, {}, body.size(),
      [this, &body](size_t offset, size_t, httplib::DataSink& sink) {
        // Returning false cancels the post, so a cut also takes effect between calls of this
        // provider.
        return !cutOff_.load() && body.writeFrom(offset, sink);
      },
      body.contentType());
  {
    qoks::MutexLock lock(clientMutex_);
    sendUnderWay_ = nullptr;
  }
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

std::optional<PendingResult> DataSender::takeNext() {
  std::optional<PendingResult> next;
  // Collected under the lock but printed after it is released, so logging does not hold up push.
  size_t dropped = 0;
  {
    qoks::MutexLock lock(queueMutex_);
    for (;;) {
      if (cutOff_.load() || (!running_.load() && !finishing_)) break;
      next = pending_.next();
      dropped += pending_.takeDropped();
      // Finishing, the thread ends once nothing waits.
      if (next || !running_.load()) break;
      queueSignal_.wait();  // until a push, the stop or the finish (all signal under the lock)
    }
  }
  if (dropped > 0) {
    console_->print(qoks::kLogWarning, "Dropped %zu results: more than %zu waited to be sent.",
                    dropped, kMaxWaitingResults);
  }
  return next;
}

void DataSender::threadSend() {
  // An empty result ends the loop. recent_ needs no lock, because only this thread uses it and a
  // former thread is joined before a new one starts.
  while (std::optional<PendingResult> next = takeNext()) {
    const std::string& text = next->result->number;
    if (!recent_.wasSentRecently(text, next->queuedAt, clock_())) {
      (void)send(*next->result);  // the outcome only decides the log line; no retry
      // Recorded whether or not the post succeeded, with the time read after it, so the window
      // runs from the end of the send.
      recent_.add(text, next->queuedAt, clock_());
    }
    recent_.prune(next->queuedAt, clock_());
  }
  qoks::MutexLock lock(queueMutex_);
  // The thread's last step, under the lock: finish waits for this flag before it joins.
  threadEnded_ = true;
  queueSignal_.signalAll();
}

}  // namespace tessaly
