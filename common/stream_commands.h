#pragma once
// Text commands from the manager to a camera program's window: "getimage W H <window>",
// "hidevideo true|false", "hideconsole true|false", "quit" (and the words the camera program
// also accepts: "pausevideo", "resumevideo", "resize", "newposition", "getstate").
// A command text is at most 254 bytes; it travels as a 255-byte zero-terminated buffer.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform/message_endpoint.h"
#include "common/platform/status.h"

namespace qoks {

using platform::WindowHandle;

// The buffer every command text is formatted into and sent as.
inline constexpr std::size_t commandBufferSize = 255;

// A parameter check that failed while a command was built; what() is the exact text
// ("No current parameters", "Not actual parameters.").
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A decimal number from the start of a parameter (leading white space and a sign allowed,
// clamped to 32 bits); 0 when the text does not start with a number.
int32_t commandNumber(const std::string& text);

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

// The key of a camera program's window endpoint: "TessalyWindowID" + the camera id as an
// unsigned decimal. The window's title is the camera's name, which two cameras may share; the
// manager finds a camera's window by this key.
std::string cameraWindowKey(int32_t cameraId);
// Whether `key` is the window key of some camera (cameraWindowKey of an id).
bool isCameraWindowKey(const std::string& key);

// ---- The camera program's replies ("getstate", "getimage") ----
// A reply is written from offset 0 of the camera's reply block, then announced to the
// requesting window with one message carrying the camera id, sent synchronously so that the
// block is not rewritten while the receiver reads it. The block is never removed: a reader
// keeps its view across restarts of the camera program.

// "TessalySharedMemoryID" + the camera id in decimal.
inline constexpr const char* replyBlockPrefix = "TessalySharedMemoryID";
std::string replyBlockName(int32_t cameraId);
// The reply block's size; a longer reply is dropped without an announcement.
inline constexpr std::size_t replyBlockSize = 500000;
// How long an announcement waits for the receiver to handle it.
inline constexpr int replyAnnouncementTimeoutMs = 2000;

// The announcement: dwData 0 and the camera id as the payload (4 bytes, this machine's byte
// order). True when the receiver acknowledged it.
bool announceReply(WindowHandle target, int32_t cameraId, int timeoutMs);
// The camera id of an announcement; none for any other message.
std::optional<int32_t> announcedCameraId(const platform::ReceivedMessage& message);

// A reply as it stands in the block: the text up to its zero byte ("getstate:<HANDLE>:<state>"
// or "getimage:<HANDLE>::<length>"), split at ':' with runs of ':' counting as one, and for
// "getimage" the picture's bytes that follow the zero byte.
struct StreamReply {
  std::string word;
  WindowHandle window = 0;  // the camera program's own window
  std::string value;        // the state name, or the picture's length in decimal
  std::string picture;      // "getimage": the encoded picture
};
// Reads the reply at the start of `block`. Fails when the text has no zero byte within the
// command buffer's size, lacks a token, or announces a picture longer than the block holds.
Result<StreamReply> readStreamReply(const void* block, std::size_t size);

}  // namespace qoks
