#pragma once
// Window message endpoints: what a window found by its title and a WM_COPYDATA message are on
// this platform. Each endpoint is an AF_UNIX SOCK_SEQPACKET socket
// <runtime dir>/win/<handle>.sock with <handle>.title beside it (the owner's pid, and the
// endpoint's key after a tab when it has one, on the first line; the UTF-8 title on the
// second). Titles are what a person reads and may repeat; a key names one endpoint for the
// programs that look it up. A sender waits until the receiver has handled the
// message and acknowledged it, or until its time-out.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/status.h"

namespace qoks::platform {

// An opaque window handle; 0 is "no window".
using WindowHandle = std::uint64_t;

// 16 upper-case hex digits with leading zeros ("%016" PRIX64), e.g. "0000000000A10B2C".
std::string windowHandleText(WindowHandle handle);
// Reads a handle written by windowHandleText (base 16); 0 when the text is no number.
WindowHandle parseWindowHandle(std::string_view text);

// The largest payload one message may carry.
inline constexpr std::uint32_t kMaxCopyDataBytes = 64 * 1024;

// One received message. The sender waits until acknowledge() is called; a message destroyed
// without acknowledgement tells the sender it failed.
class ReceivedMessage {
 public:
  ReceivedMessage(int connection, std::uint64_t dwData, std::string bytes);
  ~ReceivedMessage();
  ReceivedMessage(ReceivedMessage&& other) noexcept;
  ReceivedMessage& operator=(ReceivedMessage&& other) noexcept;
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;

  std::uint64_t dwData() const { return dwData_; }
  const std::string& bytes() const { return bytes_; }
  // Tells the sender the message was handled (its sendCopyData returns true).
  void acknowledge();

 private:
  int connection_;
  std::uint64_t dwData_;
  std::string bytes_;
};

class MessageEndpoint {
 public:
  // Creates an endpoint with the given title (UTF-8) and, when `key` is not empty, that key
  // (letters, digits and '_'; findWindowByKey finds it). Fails with the system's ioError when
  // the socket or its title file cannot be made (invalidArgument for a key of other
  // characters, or when the runtime folder's path is too long for a socket address).
  static Result<std::unique_ptr<MessageEndpoint>> create(const std::string& title,
                                                         const std::string& key = {});
  ~MessageEndpoint();  // removes the socket and title files
  MessageEndpoint(const MessageEndpoint&) = delete;
  MessageEndpoint& operator=(const MessageEndpoint&) = delete;

  WindowHandle handle() const { return handle_; }
  const std::string& title() const { return title_; }
  const std::string& key() const { return key_; }
  // Renames the endpoint (its key stays); on failure it keeps its old title.
  [[nodiscard]] Status setTitle(const std::string& title);
  // Descriptor that becomes readable when a sender is waiting (for poll loops).
  int descriptor() const { return listenFd_; }

  // Waits up to timeoutMs (0: just look, negative: no limit) for the next message.
  std::optional<ReceivedMessage> receive(int timeoutMs);

 private:
  MessageEndpoint(WindowHandle handle, int listenFd, std::string key, std::string title);
  WindowHandle handle_;
  int listenFd_;
  std::string key_;
  std::string title_;
};

// The endpoint whose title equals `title` (UTF-8); 0 when none. Entries of dead owners are
// skipped and removed. Several endpoints may share a title: the first in handle order wins.
WindowHandle findWindowByTitle(const std::string& title);
// The same among the endpoints whose key `acceptKey` takes ("" for an endpoint without one).
WindowHandle findWindowByTitle(const std::string& title,
                               const std::function<bool(const std::string& key)>& acceptKey);
// The endpoint created with `key`, whatever its title; 0 when none or `key` is empty.
// Entries of dead owners are skipped and removed.
WindowHandle findWindowByKey(const std::string& key);

// The pid of the process that registered `window` (GetWindowThreadProcessId); 0 when no live
// process has it.
pid_t windowOwnerPid(WindowHandle window);

// Sends one message to `window` and waits up to timeoutMs for the receiver to acknowledge it
// after handling it. cbData bytes are taken from `bytes`. True only on acknowledgement.
bool sendCopyData(WindowHandle window, std::uint64_t dwData, std::uint32_t cbData,
                  const void* bytes, int timeoutMs);

}  // namespace qoks::platform
