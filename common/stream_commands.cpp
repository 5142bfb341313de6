/*
 * Builds command texts for a camera program's window, sends them as fixed-size buffers, and reads
 * what the program answers. A command object splits its parameters once when constructed, text()
 * later formats the word with the parsed values, and sendCommandText delivers the result. Answers
 * take another route: a small message carries the camera id, and readStreamReply parses the block
 * that holds the reply itself. Nothing here keeps state between calls.
 */
#include "common/stream_commands.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qoks {

namespace {

constexpr std::string_view kCameraWindowKeyPrefix = "TessalyWindowID";

// What a 255-byte buffer keeps of a text.
std::string fitBuffer(std::string text) {
  if (text.size() > commandBufferSize - 1) text.resize(commandBufferSize - 1);
  return text;
}

// The window is checked before the flag, so a missing window gives 1 even when the flag is bad
// too. Past the flag check the text is exactly one parameter, so the CommandHideWindow constructor
// cannot throw here.
int32_t sendHide(const StreamWindowLink& link, const std::string& flag, const char* word) {
  if (link.window == 0) return 1;
  if (flag != "true" && flag != "false") return 3;
  const CommandHideWindow command(flag, word);
  return sendCommandText(link.window, command.text(), link.timeoutMs) ? 0 : 2;
}

// The pieces of `text` between the separators; empty pieces are dropped.
std::vector<std::string> splitDroppingEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The last piece has no separator after it, so the end of the text stands in for one; start then
  // becomes size + 1 and ends the loop. Split at ':', "a::6" gives "a" and "6".
  while (start <= text.size()) {
    std::size_t at = text.find(separator, start);
    if (at == std::string::npos) at = text.size();
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

}  // namespace

int32_t commandNumber(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  // strtol itself saturates at the limits of long, so a number too long even for that still ends
  // up clamped here: "99999999999" gives 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// params_ is split from the member paramText_, since the argument has been moved from by then;
// this relies on paramText_ being declared before params_.
CommandToStream::CommandToStream(std::string paramText, std::string word)
    : paramText_(std::move(paramText)),
      word_(std::move(word)),
      params_(splitDroppingEmpty(paramText_, ' ')) {}

std::string CommandToStream::text() const { return fitBuffer(word_); }

std::string CommandNotParams::text() const { return fitBuffer(word_); }

CommandHideWindow::CommandHideWindow(std::string paramText, std::string word)
    : CommandToStream(std::move(paramText), std::move(word)) {
  if (params_.size() != 1) throw CommandError("No current parameters");
  parameter_ = params_[0];
}

std::string CommandHideWindow::text() const { return fitBuffer(word_ + " " + parameter_); }

CommandGetDates::CommandGetDates(std::string paramText, std::string word, WindowHandle replyWindow)
    : CommandToStream(std::move(paramText), std::move(word)), replyWindow_(replyWindow) {
  if (!params_.empty()) targetWindow_ = platform::parseWindowHandle(params_.back());
}

std::string CommandGetDates::text() const {
  return fitBuffer(requestText() + " " + platform::windowHandleText(replyWindow_));
}

CommandGetImage::CommandGetImage(std::string paramText, std::string word, WindowHandle replyWindow)
    : CommandGetDates(std::move(paramText), std::move(word), replyWindow) {
  if (params_.size() < 2) throw CommandError("Not actual parameters.");
  width_ = commandNumber(params_[0]);
  height_ = commandNumber(params_[1]);
}

std::string CommandGetImage::requestText() const {
  return fitBuffer(word_ + " " + std::to_string(width_) + " " + std::to_string(height_));
}

bool sendCommandText(WindowHandle window, const std::string& text, int timeoutMs) {
  // The text and its terminating zero must fit the buffer; a longer one is refused, not cut.
  if (text.size() > commandBufferSize - 1) return false;
  // The buffer is zero-filled and goes out at its full size, so the text ends in a zero and no
  // stray stack bytes follow it.
  char buffer[commandBufferSize] = {};
  std::memcpy(buffer, text.data(), text.size());
  if (window == 0) return false;
  return platform::sendCopyData(window, 0, static_cast<std::uint32_t>(commandBufferSize), buffer,
                                timeoutMs);
}

int32_t sendHideVideo(const StreamWindowLink& link, const std::string& flag) {
  return sendHide(link, flag, "hidevideo");
}

int32_t sendHideConsole(const StreamWindowLink& link, const std::string& flag) {
  return sendHide(link, flag, "hideconsole");
}

std::string cameraWindowKey(int32_t cameraId) {
  return std::string(kCameraWindowKeyPrefix) + std::to_string(static_cast<uint32_t>(cameraId));
}

bool isCameraWindowKey(const std::string& key) {
  if (key.size() <= kCameraWindowKeyPrefix.size() || !key.starts_with(kCameraWindowKeyPrefix))
    return false;
  const std::string_view digits = std::string_view(key).substr(kCameraWindowKeyPrefix.size());
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Rebuilding the key from the parsed id rejects spellings that from_chars accepts but
  // cameraWindowKey never writes: "012" parses to 12, which rebuilds as "12". Ids above the signed
  // range survive the casts both ways.
  return error == std::errc() && end == digits.data() + digits.size() &&
         cameraWindowKey(static_cast<int32_t>(id)) == key;
}

std::string replyBlockName(int32_t cameraId) { return replyBlockPrefix + std::to_string(cameraId); }

bool announceReply(WindowHandle target, int32_t cameraId, int timeoutMs) {
  return platform::sendCopyData(target, 0, sizeof cameraId, &cameraId, timeoutMs);
}

std::optional<int32_t> announcedCameraId(const platform::ReceivedMessage& message) {
  int32_t id = 0;
  // A command text arrives as 255 bytes, so its size alone tells it from the 4-byte id.
  if (message.dwData() != 0 || message.bytes().size() != sizeof id) return std::nullopt;
  std::memcpy(&id, message.bytes().data(), sizeof id);
  return id;
}

Result<StreamReply> readStreamReply(const void* block, std::size_t size) {
  const char* bytes = static_cast<const char*>(block);
  const std::size_t limit = std::min(size, commandBufferSize);
  const char* end = static_cast<const char*>(std::memchr(bytes, 0, limit));
  if (end == nullptr) return Status::corruption("reply text without its end within the buffer");
  const std::string text(bytes, end);
  // Dropping empty pieces lets the "::" of a picture reply still put the length in tokens[2].
  const std::vector<std::string> tokens = splitDroppingEmpty(text, ':');
  if (tokens.size() < 3) return Status::corruption("reply text \"" + text + "\" lacks a token");
  StreamReply reply;
  reply.word = tokens[0];
  reply.window = platform::parseWindowHandle(tokens[1]);
  reply.value = tokens[2];
  if (reply.word == "getimage") {
    char* last = nullptr;
    errno = 0;
    const unsigned long long length = std::strtoull(reply.value.c_str(), &last, 10);
    const std::size_t offset = text.size() + 1;
    // The text's zero was found inside the block, so offset is at most size and the subtraction
    // cannot wrap. In a 39-byte block that starts with a 28-character text, offset is 29 and up to
    // 10 picture bytes are accepted.
    if (errno != 0 || last == reply.value.c_str() || *last != 0 || length > size - offset) {
      return Status::corruption("reply picture length \"" + reply.value + "\" out of the block");
    }
    reply.picture.assign(bytes + offset, static_cast<std::size_t>(length));
  }
  return reply;
}

}  // namespace qoks
