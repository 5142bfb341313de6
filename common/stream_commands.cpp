#include "common/stream_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qoks {

namespace {

// What a 255-byte buffer keeps of a text.
std::string fitBuffer(std::string text) {
    if (text.size() > commandBufferSize - 1) text.resize(commandBufferSize - 1);
    return text;
}

// A decimal number from the start of the text (leading white space and a sign allowed);
// 0 when the text does not start with a number.
int32_t leadingInt(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t sendHide(const StreamWindowLink& link, const std::string& flag, const char* word) {
    if (link.window == 0) return 1;
    if (flag != "true" && flag != "false") return 3;
    const CommandHideWindow command(flag, word);
    return sendCommandText(link.window, command.text(), link.timeoutMs) ? 0 : 2;
}

}  // namespace

CommandToStream::CommandToStream(std::string paramText, std::string word)
    : paramText_(std::move(paramText)), word_(std::move(word)) {
    std::size_t start = 0;
    while (start <= paramText_.size()) {
        std::size_t blank = paramText_.find(' ', start);
        if (blank == std::string::npos) blank = paramText_.size();
        if (blank > start) params_.push_back(paramText_.substr(start, blank - start));
        start = blank + 1;
    }
}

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
    width_ = leadingInt(params_[0]);
    height_ = leadingInt(params_[1]);
}

std::string CommandGetImage::requestText() const {
    return fitBuffer(word_ + " " + std::to_string(width_) + " " + std::to_string(height_));
}

bool sendCommandText(WindowHandle window, const std::string& text, int timeoutMs) {
    // The text and its terminating zero must fit the buffer; a longer one is refused, not cut.
    if (text.size() > commandBufferSize - 1) return false;
    char buffer[commandBufferSize] = {};
    std::memcpy(buffer, text.data(), text.size());
    if (window == 0) return false;
    return platform::sendCopyData(window, 0, static_cast<std::uint32_t>(commandBufferSize), buffer, timeoutMs);
}

int32_t sendHideVideo(const StreamWindowLink& link, const std::string& flag) {
    return sendHide(link, flag, "hidevideo");
}

int32_t sendHideConsole(const StreamWindowLink& link, const std::string& flag) {
    return sendHide(link, flag, "hideconsole");
}

}  // namespace qoks
