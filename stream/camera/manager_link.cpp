/*
 * Turns the bytes of a received message into a command, carries it out and sends what it answers.
 * handleCommandMessage runs the steps in turn: the text up to the zero byte, the command object
 * built from its first word, then the hook or the reply for that word. Replies are built on the
 * calling thread and queued; the reply channel's own thread copies one at a time into the shared
 * block and announces it. The length functions work out a picture's reply from its width and
 * height alone, so that a size too big is refused before a frame is fetched.
 */
#include "stream/camera/manager_link.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "stream/camera/recognition_client.h"

namespace tessaly {

namespace {

// The header of a BMP file (file header and info header) and its row alignment.
constexpr std::size_t kBmpHeaderBytes = 54;
constexpr std::size_t kBmpRowAlignment = 4;
// Room kept in a "getimage" reply for the picture's length in decimal.
constexpr std::size_t kReplyLengthDigits = 10;
// "getimage:" + 16 hex digits + "::": the text in front of the picture's length.
constexpr std::size_t kImageReplyPrefix = 9 + 16 + 2;

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Counts by dividing, starting at 1 so that 0 has one digit; 230454 is divided five times and
// gives 6.
std::size_t decimalDigits(std::size_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Exactly two parameters, read as numbers; else throws "No current parameters".
std::pair<int32_t, int32_t> twoNumbers(const std::vector<std::string>& params) {
  if (params.size() != 2) throw qoks::CommandError("No current parameters");
  return {qoks::commandNumber(params[0]), qoks::commandNumber(params[1])};
}

std::string textWithTwoNumbers(const std::string& word, int32_t a, int32_t b) {
  return word + " " + std::to_string(a) + " " + std::to_string(b);
}

}  // namespace

void trimCommandText(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && isTrimmed(text[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && isTrimmed(text[start])) ++start;
  text = text.substr(start, end - start);
}

std::optional<std::string> commandTextOf(const std::string& bytes) {
  // With a 255-byte buffer the last index accepted for the zero byte is 254, which leaves at most
  // 254 characters of text; empty input has no zero byte and gives none.
  const std::size_t limit = std::min(bytes.size(), qoks::commandBufferSize);
  const std::size_t zero = bytes.find('\0');
  if (zero == std::string::npos || zero >= limit) return std::nullopt;
  return bytes.substr(0, zero);
}

CommandResizeStreamWindow::CommandResizeStreamWindow(std::string paramText, std::string word)
    : CommandToStream(std::move(paramText), std::move(word)) {
  std::tie(width_, height_) = twoNumbers(params_);
}

std::string CommandResizeStreamWindow::text() const {
  return textWithTwoNumbers(word_, width_, height_);
}

CommandNewPositionWindow_::CommandNewPositionWindow_(std::string paramText, std::string word)
    : CommandToStream(std::move(paramText), std::move(word)) {
  std::tie(x_, y_) = twoNumbers(params_);
}

std::string CommandNewPositionWindow_::text() const { return textWithTwoNumbers(word_, x_, y_); }

std::unique_ptr<qoks::CommandHideWindow> makeHideWindowCommand(const std::string& word,
                                                               const std::string& paramText) {
  return std::make_unique<qoks::CommandHideWindow>(paramText, word);
}

std::unique_ptr<qoks::CommandToStream> parseCommand(std::string text, WindowHandle ownWindow) {
  trimCommandText(text);
  const std::size_t blank = text.find(' ');
  const std::string word = text.substr(0, blank);
  // The parameter text keeps its leading blank. When there is no blank, find gives npos, so the
  // whole text is the word and the parameters are empty.
  const std::string params = blank == std::string::npos ? std::string() : text.substr(blank);
  try {
    if (word == "resize") return std::make_unique<CommandResizeStreamWindow>(params, word);
    if (word == "hidevideo" || word == "hideconsole") return makeHideWindowCommand(word, params);
    if (word == "newposition") return std::make_unique<CommandNewPositionWindow_>(params, word);
    if (word == "getstate") return std::make_unique<CommandGetState>(params, word, ownWindow);
    if (word == "getimage") return std::make_unique<qoks::CommandGetImage>(params, word, ownWindow);
    if (word == "pausevideo" || word == "resumevideo" || word == "quit") {
      return std::make_unique<qoks::CommandNotParams>(params, word);
    }
  } catch (const qoks::CommandError& e) {
    std::cerr << e.what() << std::endl;
  }
  return nullptr;
}

DataMessage makeStateReply(WindowHandle target, WindowHandle ownWindow, StreamState state) {
  DataMessage message;
  message.target = target;
  message.data = "getstate:" + qoks::platform::windowHandleText(ownWindow) + ":" + stateName(state);
  message.data.push_back('\0');
  return message;
}

std::size_t bmpFileSize(int32_t width, int32_t height) {
  // Rounds the row up to a multiple of 4: width 1 gives (3 + 3) / 4 * 4 = 4, so a 1 x 1 picture
  // takes 54 + 4 = 58 bytes.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + kBmpRowAlignment - 1) /
                          kBmpRowAlignment * kBmpRowAlignment;
  return kBmpHeaderBytes + row * static_cast<std::size_t>(height);
}

std::size_t imageReplyLength(std::size_t bmpLength) {
  // The digits that the length takes are subtracted again from the room kept for it, so the sum is
  // the BMP plus 38 bytes: 27 + 6 + 1 + 230454 + 10 - 6 = 230492.
  return kImageReplyPrefix + decimalDigits(bmpLength) + 1 + bmpLength + kReplyLengthDigits -
         decimalDigits(bmpLength);
}

bool imageReplyFits(int32_t width, int32_t height) {
  // Tested before the casts below, where a negative side would turn into a huge unsigned number.
  if (width < 1 || height < 1) return false;
  // Either side alone past the block's size cannot fit; this also keeps the product small.
  if (static_cast<std::size_t>(width) > qoks::replyBlockSize ||
      static_cast<std::size_t>(height) > qoks::replyBlockSize) {
    return false;
  }
  // 408 x 408 has rows of 1224 bytes and needs 499484 in all; 409 x 409 pads each row from 1227 to
  // 1228 and needs 502344.
  return imageReplyLength(bmpFileSize(width, height)) <= qoks::replyBlockSize;
}

bool makeImageReply(DataMessage& message, WindowHandle target, const cv::Mat& picture,
                    const std::string& word, WindowHandle ownWindow) {
  std::vector<uchar> bmp;
  if (!encodeBmp(picture, bmp)) return false;
  const std::string text = word + ":" + qoks::platform::windowHandleText(ownWindow) + ":" + ":" +
                           std::to_string(bmp.size());
  message.target = target;
  // Filled with zeros first, so the byte after the text ends it and the space behind the picture
  // is zero; the total matches imageReplyLength.
  message.data.assign(text.size() + 1 + bmp.size() + kReplyLengthDigits - decimalDigits(bmp.size()),
                      '\0');
  std::memcpy(message.data.data(), text.data(), text.size());
  std::memcpy(message.data.data() + text.size() + 1, bmp.data(), bmp.size());
  return true;
}

ReplyChannel::ReplyChannel(int32_t cameraId, int announceTimeoutMs,
                           std::shared_ptr<ConsolePrint> console)
    : cameraId_(cameraId), announceTimeoutMs_(announceTimeoutMs) {
  block_ = qoks::platform::SharedBlock::create(qoks::replyBlockName(cameraId), qoks::replyBlockSize,
                                               qoks::platform::SharedBlock::Existing::reuse)
               .value_or(nullptr);
  if (!block_) console->print(qoks::kLogError, "Error create file mapping");
  // Started last, because sendReply reads block_ without a lock.
  thread_ = std::thread([this] { threadReply(); });
}

ReplyChannel::~ReplyChannel() {
  {
    qoks::MutexLock lock(queueMutex_);
    // Set under the lock so that the thread cannot miss it between its test and its wait; the join
    // comes after the lock is dropped, as the waking thread needs the mutex.
    stopping_ = true;
    queued_.signalAll();
  }
  thread_.join();
}

void ReplyChannel::push(DataMessage message) {
  qoks::MutexLock lock(queueMutex_);
  queue_.push_back(std::move(message));
  queued_.signal();
}

void ReplyChannel::threadReply() {
  for (;;) {
    DataMessage message;
    {
      qoks::MutexLock lock(queueMutex_);
      while (queue_.empty() && !stopping_) queued_.wait();
      if (stopping_) return;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    // Sent with the mutex released, so push() is not held up while an announcement waits for its
    // answer.
    sendReply(message);
  }
}

void ReplyChannel::sendReply(const DataMessage& message) {
  if (!block_ || message.data.size() > block_->size()) return;
  // The block is filled before it is announced. Bytes past a shorter reply keep what an earlier
  // one left, so a reader has to stop at the zero byte or the stated length.
  std::memcpy(block_->data(), message.data.data(), message.data.size());
  (void)qoks::announceReply(message.target, cameraId_, announceTimeoutMs_);  // not repeated
}

void bindWindowCommands(CommandTargets& targets, WindowControl& window) {
  targets.ownWindow = window.handle();
  // Cleared first, so hooks from an earlier binding do not stay when this window shows no video.
  // The new hooks hold `window` by reference, so it must outlive their use.
  targets.resizeWindow = nullptr;
  targets.moveWindow = nullptr;
  if (window.hasVideoWindow()) {
    targets.resizeWindow = [&window](int32_t width, int32_t height) {
      window.resizeWindow(width, height);
    };
    targets.moveWindow = [&window](int32_t x, int32_t y) { window.moveWindow(x, y); };
  }
  targets.hideWindow = [&window](bool hide) { window.showWindow(!hide); };
}

// The class a command is cast to follows from its word alone, so the command must be of the class
// that parseCommand builds for that word; a new word needs a branch in both functions.
void executeCommand(const qoks::CommandToStream& command, const CommandTargets& targets,
                    ReplyChannel& replies) {
  const std::string& word = command.word();
  try {
    if (word == "resize") {
      const auto& resize = static_cast<const CommandResizeStreamWindow&>(command);
      // A size below 1 would leave the window with nothing to draw into.
      if (targets.resizeWindow && resize.width() >= 1 && resize.height() >= 1) {
        targets.resizeWindow(resize.width(), resize.height());
      }
    } else if (word == "newposition") {
      const auto& position = static_cast<const CommandNewPositionWindow_&>(command);
      if (targets.moveWindow) targets.moveWindow(position.x(), position.y());
    } else if (word == "hidevideo") {
      const auto& hide = static_cast<const qoks::CommandHideWindow&>(command);
      if (targets.hideWindow) targets.hideWindow(hide.parameter() == "true");
    } else if (word == "hideconsole") {
      // There is no console window to show again: a detached console stays detached.
      const auto& hide = static_cast<const qoks::CommandHideWindow&>(command);
      if (hide.parameter() == "true") targets.detachConsole();
    } else if (word == "getstate") {
      const auto& request = static_cast<const qoks::CommandGetDates&>(command);
      replies.push(makeStateReply(request.targetWindow(), targets.ownWindow, targets.state()));
    } else if (word == "getimage") {
      const auto& request = static_cast<const qoks::CommandGetImage&>(command);
      // A width and height of at least 1 are also what cv::resize needs, since both scale factors
      // are given as 0.
      if (!imageReplyFits(request.width(), request.height())) return;
      const cv::Mat frame = targets.lastFrame();
      if (frame.empty()) return;
      cv::Mat picture;
      cv::resize(frame, picture, cv::Size(request.width(), request.height()), 0, 0,
                 cv::INTER_LINEAR);
      DataMessage message;
      if (makeImageReply(message, request.targetWindow(), picture, word, targets.ownWindow)) {
        replies.push(std::move(message));
      }
    } else if (word == "pausevideo") {
      targets.pause();
    } else if (word == "resumevideo") {
      targets.resume();
    } else if (word == "quit") {
      targets.quit();
    }
  } catch (const std::exception& e) {
    // Also reached by OpenCV's exceptions and by std::bad_function_call, thrown when a hook that
    // must be set is empty.
    std::cerr << "Error execute command " << word << ": " << e.what() << std::endl;
  }
}

void handleCommandMessage(const qoks::platform::ReceivedMessage& message,
                          const CommandTargets& targets, ReplyChannel& replies) {
  const std::optional<std::string> text = commandTextOf(message.bytes());
  if (!text) return;
  const std::unique_ptr<qoks::CommandToStream> command = parseCommand(*text, targets.ownWindow);
  if (command) executeCommand(*command, targets, replies);
}

}  // namespace tessaly
