#pragma once
// The camera program's link with the manager: the command texts that arrive at its window,
// how they are parsed and carried out, and the reply channel that answers "getstate" and
// "getimage" through the camera's reply block (common/stream_commands.h holds the block's
// name, size and announcement).
//
// Commands (exact, case-sensitive words):
//   | word          | parameters                         | effect | | "resize"      | exactly two:
//   width, height         | resize the video window                 | | "newposition" | exactly
//   two: x, y                  | move the video window                   | | "hidevideo"   |
//   exactly one                        | "true" hides the window, else shows it  | | "hideconsole"
//   | exactly one                        | "true" detaches the console for good    | | "getstate"
//   | last: the manager's window         | reply with the stream state             | | "getimage"
//   | width, height, last: the window    | reply with the last frame as BMP        | | "pausevideo"
//   | none needed                        | pause capture                           | |
//   "resumevideo" | none needed                        | resume capture (only when paused)       |
//   | "quit"        | none needed                        | end the program with exit code 1 |
// A wrong parameter count writes "No current parameters" ("Not actual parameters." for
// "getimage") to the error stream and runs nothing; any other word is ignored silently.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "common/platform/message_endpoint.h"
#include "common/platform/mutex.h"
#include "common/platform/shared_block.h"
#include "common/stream_commands.h"
#include "stream/camera/console_print.h"
#include "stream/camera/video_stream.h"
#include "stream/camera/window_control.h"

namespace tessaly {

using qoks::platform::WindowHandle;

// ---- Parsing ----

// Removes blanks, tabs, line feeds, vertical tabs, form feeds and carriage returns from both
// ends.
void trimCommandText(std::string& text);

// The command text of a received message: the bytes before the first zero byte, which must
// stand within the received bytes and the 255-byte command buffer. None otherwise (the
// message is no command).
std::optional<std::string> commandTextOf(const std::string& bytes);

// "resize <width> <height>": exactly two parameters, read as decimal numbers (text that is no
// number gives 0); otherwise throws "No current parameters".
class CommandResizeStreamWindow : public qoks::CommandToStream {
 public:
  CommandResizeStreamWindow(std::string paramText, std::string word);
  std::string text() const override;  // "<word> <width> <height>"
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// "newposition <x> <y>", read as "resize" reads its size.
class CommandNewPositionWindow_ : public qoks::CommandToStream {
 public:
  CommandNewPositionWindow_(std::string paramText, std::string word);
  std::string text() const override;  // "<word> <x> <y>"
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// "getstate <window>": answered to the window in the last parameter.
class CommandGetState : public qoks::CommandGetDates {
 public:
  using qoks::CommandGetDates::CommandGetDates;
  std::string requestText() const override { return word_; }
};

// A "hidevideo"/"hideconsole" command (exactly one parameter, else throws).
std::unique_ptr<qoks::CommandHideWindow> makeHideWindowCommand(const std::string& word,
                                                               const std::string& paramText);

// Trims the text, splits it at the first blank into the word and the parameter text and builds
// the word's command; `ownWindow` is the reply window of "getstate" and "getimage". None for an
// unknown word, and for a parameter error, whose text then goes to the error stream.
std::unique_ptr<qoks::CommandToStream> parseCommand(std::string text, WindowHandle ownWindow);

// ---- Replies ----

// One reply waiting to be sent: the window to announce it to and the bytes for the block.
struct DataMessage {
  WindowHandle target = 0;
  std::string data;
};

// "getstate:<HANDLE>:<state name>" and its zero byte.
DataMessage makeStateReply(WindowHandle target, WindowHandle ownWindow, StreamState state);

// The size of the BMP file of a width x height colour picture: 54 header bytes and rows of
// 3 bytes a pixel padded to 4 bytes.
std::size_t bmpFileSize(int32_t width, int32_t height);
// The length of a "getimage" reply around a BMP of `bmpLength` bytes: the text
// "getimage:<HANDLE>::<length>", its zero byte, the BMP and room for a ten-digit length.
std::size_t imageReplyLength(std::size_t bmpLength);
// Whether a width x height picture's reply fits the reply block (408 x 408 does, 409 x 409
// does not); false for a size below 1.
bool imageReplyFits(int32_t width, int32_t height);

// Fills `message` with the "getimage" reply of `picture` (encoded as BMP); false when it
// cannot be encoded.
bool makeImageReply(DataMessage& message, WindowHandle target, const cv::Mat& picture,
                    const std::string& word, WindowHandle ownWindow);

// The reply block and the thread that writes each reply into it and announces it, one after
// another in the order queued. A reply longer than the block is dropped without an
// announcement; an announcement that fails (no such window, no answer within the time-out)
// is not repeated.
class ReplyChannel {
 public:
  // Creates (or reuses) the block "TessalySharedMemoryID<cameraId>". When it cannot be made,
  // logs ERROR "Error create file mapping" and drops every reply; the program runs on.
  ReplyChannel(int32_t cameraId, int announceTimeoutMs, std::shared_ptr<ConsolePrint> console);
  // Stops the thread; replies still queued are dropped. The block stays for its readers.
  ~ReplyChannel();
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  void push(DataMessage message);
  bool hasBlock() const { return block_ != nullptr; }

 private:
  void threadReply();
  void sendReply(const DataMessage& message);

  const int32_t cameraId_;
  const int announceTimeoutMs_;
  std::unique_ptr<qoks::platform::SharedBlock> block_;  // the reply thread writes it
  qoks::Mutex queueMutex_;
  qoks::CondVar queued_{&queueMutex_};
  std::deque<DataMessage> queue_ QOKS_GUARDED_BY(queueMutex_);
  bool stopping_ QOKS_GUARDED_BY(queueMutex_) = false;
  std::thread thread_;
};

// ---- Execution ----

// What the commands act on. Window hooks left empty make their commands no-ops (no video
// window); the others must be set.
struct CommandTargets {
  WindowHandle ownWindow = 0;
  std::function<StreamState()> state;
  std::function<cv::Mat()> lastFrame;  // empty before the first frame
  std::function<void()> pause;
  std::function<void()> resume;  // only resumes a paused stream
  std::function<void()> quit;
  std::function<void()> detachConsole;
  std::function<void(int32_t width, int32_t height)> resizeWindow;  // also saves the size
  std::function<void(int32_t x, int32_t y)> moveWindow;
  std::function<void(bool hide)> hideWindow;
};

// Points the window commands at `window`, with its handle as the program's own window:
// "resize" and "newposition" only when it shows video, "hidevideo" always. The hooks call the
// window directly, so a command must run on the window thread (through runOnWindowThread).
void bindWindowCommands(CommandTargets& targets, WindowControl& window);

// Carries out one command. "getimage" answers only with a frame and a size whose reply fits
// the block; a size below 1 or a reply too big is refused before any resizing. A failing
// command is logged and never ends the program.
void executeCommand(const qoks::CommandToStream& command, const CommandTargets& targets,
                    ReplyChannel& replies);

// A received message from start to end: text, parse, execute. The caller acknowledges it.
void handleCommandMessage(const qoks::platform::ReceivedMessage& message,
                          const CommandTargets& targets, ReplyChannel& replies);

}  // namespace tessaly
