#pragma once
// Text commands from the manager to a camera program's window: "getimage W H <window>",
// "hidevideo true|false", "hideconsole true|false", "quit" (and the words the camera program
// also accepts: "pausevideo", "resumevideo", "resize", "newposition", "getstate").
// A command text is at most 254 bytes; it travels as a 255-byte zero-terminated buffer.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform/message_endpoint.h"

namespace qoks {

using platform::WindowHandle;

// The buffer every command text is formatted into and sent as.
inline constexpr std::size_t commandBufferSize = 255;

// A parameter check that failed while a command was built; what() is the exact text
// ("No current parameters", "Not actual parameters.").
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CommandToStream {
public:
    // The parameter text is split at every blank (byte 32 only); empty pieces are dropped.
    CommandToStream(std::string paramText, std::string word);
    virtual ~CommandToStream() = default;

    // The command's text; here the word alone.
    virtual std::string text() const;

    const std::string& paramText() const { return paramText_; }
    const std::string& word() const { return word_; }
    const std::vector<std::string>& params() const { return params_; }

protected:
    std::string paramText_;
    std::string word_;
    std::vector<std::string> params_;
};

// A command without parameters ("quit", "pausevideo", "resumevideo").
class CommandNotParams : public CommandToStream {
public:
    using CommandToStream::CommandToStream;
    std::string text() const override;
};

// "hidevideo"/"hideconsole" with exactly one parameter; else throws "No current parameters".
class CommandHideWindow : public CommandToStream {
public:
    CommandHideWindow(std::string paramText, std::string word);
    std::string text() const override;  // "<word> <parameter>"
    const std::string& parameter() const { return parameter_; }

private:
    std::string parameter_;
};

// A request answered to a window: the text is requestText(), a blank and the reply window as
// 16 upper-case hex digits. The target window is read from the last parameter, when there is one.
class CommandGetDates : public CommandToStream {
public:
    CommandGetDates(std::string paramText, std::string word, WindowHandle replyWindow);
    std::string text() const override;
    virtual std::string requestText() const = 0;

    WindowHandle replyWindow() const { return replyWindow_; }
    WindowHandle targetWindow() const { return targetWindow_; }

protected:
    WindowHandle replyWindow_ = 0;
    WindowHandle targetWindow_ = 0;
};

// "getimage <width> <height> <window>"; fewer than two parameters throws "Not actual parameters.".
class CommandGetImage : public CommandGetDates {
public:
    CommandGetImage(std::string paramText, std::string word, WindowHandle replyWindow);
    std::string requestText() const override;  // "<word> <width> <height>"

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// The manager's link to one camera program's window.
struct StreamWindowLink {
    WindowHandle window = 0;  // 0 while the window is not found
    std::string text;
    int32_t timeoutMs = 200;
};

// Sends the text as a 255-byte zero-terminated buffer and waits up to timeoutMs for the window
// to handle it. False for a null window, a text longer than 254 bytes, a time-out or a failed
// delivery.
bool sendCommandText(WindowHandle window, const std::string& text, int timeoutMs);

// "hidevideo <flag>" / "hideconsole <flag>" to the link's window: 0 sent, 1 no window,
// 2 sending failed, 3 the flag is neither "true" nor "false".
int32_t sendHideVideo(const StreamWindowLink& link, const std::string& flag);
int32_t sendHideConsole(const StreamWindowLink& link, const std::string& flag);

}  // namespace qoks
