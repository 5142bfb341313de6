/*
 * Passes messages between processes over Unix sockets that are found through small title files.
 * create() listens on a socket in endpointDir() and then writes the title file beside it; the find
 * functions scan those files through findRegistered(), while sendCopyData() derives the socket
 * path from the handle alone. The sender writes one packet and waits on the same connection, which
 * receive() hands on inside a ReceivedMessage: acknowledge() answers with one byte, and closing
 * without it means failure. The files are the only registry, and lookups delete entries whose
 * owner has died.
 */
#include "common/platform/message_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "common/platform/process.h"
#include "common/platform/runtime_dir.h"

namespace qoks::platform {
namespace {

// On the wire: dwData (8 bytes), cbData (4 bytes), then cbData bytes; one packet. The
// receiver answers with one byte once the message was handled.
constexpr std::size_t kHeader = 12;
// Only this byte counts as success for the sender; a connection closed without it reads as end of
// file.
constexpr char kAck = 'A';

std::filesystem::path endpointDir() {
  const std::filesystem::path dir = runtimeDir() / "win";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir;
  return dir;
}

std::filesystem::path socketPath(const std::filesystem::path& dir, WindowHandle h) {
  return dir / (windowHandleText(h) + ".sock");
}

std::filesystem::path titlePath(const std::filesystem::path& dir, WindowHandle h) {
  return dir / (windowHandleText(h) + ".title");
}

// The path must fit with its terminating zero, hence >= in the check: where sun_path has 108
// bytes, 107 characters are the most. The check has to come before the memcpy, which copies size()
// + 1 bytes.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Writes "<pid>\n<title>", or "<pid>\t<key>\n<title>" for an endpoint with a key, to the
// title file in one rename, so a scanner never reads half.
Status writeTitleFile(const std::filesystem::path& dir, WindowHandle h, const std::string& key,
                      const std::string& title) {
  const std::filesystem::path final = titlePath(dir, h);
  // The temporary file lies in the same folder so that rename can replace the old one atomically.
  // Its extension is ".new", so findRegistered() passes over it.
  const std::filesystem::path temp = final.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << ::getpid();
    if (!key.empty()) out << '\t' << key;
    out << '\n' << title;
    // A failed open, write or flush all show up here, since the stream keeps its error state.
    if (!out.flush()) return Status::ioError("write window title " + temp.string());
  }
  ::chmod(temp.c_str(), 0600);
  if (::rename(temp.c_str(), final.c_str()) != 0) {
    return Status::fromErrno("rename window title " + temp.string(), errno);
  }
  return {};
}

// A key is one word of letters, digits and '_' (it shares the title file's first line).
bool validKey(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// One registered endpoint as its title file describes it.
struct Registration {
  WindowHandle handle = 0;
  std::string key;
  std::string title;
};

// The first live endpoint (in handle order) that `match` accepts; 0 when none. Entries of
// dead owners are removed on the way.
WindowHandle findRegistered(const std::function<bool(const Registration&)>& match) {
  const std::filesystem::path dir = endpointDir();
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".title") entries.push_back(e.path());
  }
  // Names are 16 zero-padded upper-case hex digits, so sorting them as text gives numeric handle
  // order. Collecting them first also keeps the removals below out of the directory iteration.
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const auto newline = content.find('\n');
    // Without a line end the entry is incomplete; it is skipped but not removed.
    if (newline == std::string::npos) continue;
    char* end = nullptr;
    const pid_t pid = static_cast<pid_t>(std::strtol(content.c_str(), &end, 10));
    Registration registration;
    registration.handle = parseWindowHandle(path.stem().string());
    // The process's own entries need no liveness check.
    if (pid != ::getpid() && !isProcessRunning(pid)) {
      ::unlink(path.c_str());
      ::unlink(socketPath(dir, registration.handle).c_str());
      continue;
    }
    // strtol leaves `end` just past the pid. For "4242\tcam_1\nGate" afterPid is 4 and newline is
    // 10, so the key is the 5 characters from index 5, "cam_1", and the title is "Gate". Without a
    // tab the key stays empty.
    const std::size_t afterPid = static_cast<std::size_t>(end - content.c_str());
    if (afterPid < newline && content[afterPid] == '\t') {
      registration.key = content.substr(afterPid + 1, newline - afterPid - 1);
    }
    registration.title = content.substr(newline + 1);
    if (match(registration)) return registration.handle;
  }
  return 0;
}

// Never negative, because poll() takes a negative value as no limit. Less than one whole
// millisecond left counts as 0.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// poll() that restarts after signals; true when `fd` became ready within timeoutMs.
bool waitReadable(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The time left is worked out anew on each round, so repeated signals cannot stretch the wait.
    // A peer that hangs up also makes poll() return, so "ready" may mean end of file.
    const int rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : remainingMs(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string windowHandleText(WindowHandle handle) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016" PRIX64, handle);
  return buf;
}

WindowHandle parseWindowHandle(std::string_view text) {
  // strtoull needs a terminating zero, which a string_view does not promise.
  const std::string s(text);
  char* end = nullptr;
  // strtoull leaves errno alone on success, so an old ERANGE would otherwise be taken for an
  // overflow. Characters after the digits are ignored.
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 16);
  if (end == s.c_str() || errno == ERANGE) return 0;
  return static_cast<WindowHandle>(v);
}

// ---- ReceivedMessage ----

ReceivedMessage::ReceivedMessage(int connection, std::uint64_t dwData, std::string bytes)
    : connection_(connection), dwData_(dwData), bytes_(std::move(bytes)) {}

// Closing an unacknowledged connection wakes the waiting sender, which then reports failure
// without using up its time-out.
ReceivedMessage::~ReceivedMessage() {
  if (connection_ >= 0) ::close(connection_);
}

ReceivedMessage::ReceivedMessage(ReceivedMessage&& other) noexcept
    : connection_(other.connection_), dwData_(other.dwData_), bytes_(std::move(other.bytes_)) {
  // Just one object may own the descriptor; -1 keeps the moved-from one from closing it.
  other.connection_ = -1;
}

ReceivedMessage& ReceivedMessage::operator=(ReceivedMessage&& other) noexcept {
  if (this != &other) {
    // The message being replaced is dropped here; if it was not acknowledged, its sender sees a
    // failure.
    if (connection_ >= 0) ::close(connection_);
    connection_ = other.connection_;
    dwData_ = other.dwData_;
    bytes_ = std::move(other.bytes_);
    other.connection_ = -1;
  }
  return *this;
}

void ReceivedMessage::acknowledge() {
  // A second call, or one on a moved-from message, does nothing. MSG_NOSIGNAL below matters when
  // the sender has timed out and closed its end: the send then fails without raising SIGPIPE.
  if (connection_ < 0) return;
  ::send(connection_, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(connection_);
  connection_ = -1;
}

// ---- MessageEndpoint ----

MessageEndpoint::MessageEndpoint(WindowHandle handle, int listenFd, std::string key,
                                 std::string title)
    : handle_(handle), listenFd_(listenFd), key_(std::move(key)), title_(std::move(title)) {}

Result<std::unique_ptr<MessageEndpoint>> MessageEndpoint::create(const std::string& title,
                                                                 const std::string& key) {
  if (!validKey(key)) {
    return Status::invalidArgument("window endpoint key \"" + key +
                                   "\": only letters, digits and '_'");
  }
  static std::atomic<std::uint32_t> counter{0};
  const std::filesystem::path dir = endpointDir();
  // The pid sits above a 24-bit counter that starts at 1, so processes alive together get
  // different handles. With pid 4242 (0x1092) the first endpoint is 0x1092000001, written as
  // "0000001092000001".
  const WindowHandle handle =
      (static_cast<WindowHandle>(::getpid()) << 24) | ((counter.fetch_add(1) + 1) & 0xFFFFFF);
  const std::filesystem::path sock = socketPath(dir, handle);
  sockaddr_un addr{};
  if (!fillAddress(sock, addr)) {
    return Status::invalidArgument("window endpoint " + sock.string() + ": path too long");
  }
  // Non-blocking, so that receive() can look for a sender with accept4 and decide for itself how
  // long to wait.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Status::fromErrno("window endpoint socket", errno);
  ::unlink(sock.c_str());  // left behind by a dead process that had our pid
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    // Saved before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    return Status::fromErrno("listen on window endpoint " + sock.string(), error);
  }
  ::chmod(sock.c_str(), 0600);
  // The title file comes last because it makes the endpoint findable: whoever finds it can already
  // connect. If it cannot be written, the socket is taken away again.
  if (Status written = writeTitleFile(dir, handle, key, title); !written.ok()) {
    ::close(fd);
    ::unlink(sock.c_str());
    return written;
  }
  return std::unique_ptr<MessageEndpoint>(new MessageEndpoint(handle, fd, key, title));
}

MessageEndpoint::~MessageEndpoint() {
  // The title goes first, so lookups stop finding the endpoint before its socket disappears.
  const std::filesystem::path dir = endpointDir();
  ::unlink(titlePath(dir, handle_).c_str());
  ::unlink(socketPath(dir, handle_).c_str());
  if (listenFd_ >= 0) ::close(listenFd_);
}

Status MessageEndpoint::setTitle(const std::string& title) {
  Status written = writeTitleFile(endpointDir(), handle_, key_, title);
  // The member changes only after the file did, so title() agrees with what lookups see.
  if (written.ok()) title_ = title;
  return written;
}

std::optional<ReceivedMessage> MessageEndpoint::receive(int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::vector<char> buffer;  // allocated once a sender is there
  while (true) {
    // Accepting comes before any waiting, so a time-out of 0 still picks up a sender that is
    // already queued. The accepted connection does not inherit the non-blocking flag, hence
    // MSG_DONTWAIT at the recv below.
    const int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // The signal or the sender that gave up concerns this attempt only; the next one may
      // succeed.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
      const int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
      if (wait == 0 || !waitReadable(listenFd_, wait)) return std::nullopt;
      continue;
    }
    // A sender writes its packet right after connecting; do not hang on one that does not.
    buffer.resize(kHeader + kMaxCopyDataBytes + 1);
    // This one-second limit is separate from timeoutMs.
    if (waitReadable(conn, 1000)) {
      const ssize_t n = ::recv(conn, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n >= static_cast<ssize_t>(kHeader)) {
        std::uint64_t dwData = 0;
        std::uint32_t cbData = 0;
        std::memcpy(&dwData, buffer.data(), 8);
        std::memcpy(&cbData, buffer.data() + 8, 4);
        // The spare byte in the buffer exposes oversized packets. The largest valid one is 12 +
        // 65536 = 65548 bytes; a longer one is cut to 65549, which matches no allowed cbData.
        if (cbData <= kMaxCopyDataBytes && static_cast<std::size_t>(n) == kHeader + cbData) {
          // The connection passes to the message and stays open, since the sender is waiting on it
          // for the answer.
          return ReceivedMessage(conn, dwData, std::string(buffer.data() + kHeader, cbData));
        }
      }
    }
    ::close(conn);  // malformed: the sender sees a failure
  }
}

WindowHandle findWindowByTitle(const std::string& title) {
  return findRegistered([&title](const Registration& r) { return r.title == title; });
}

WindowHandle findWindowByTitle(const std::string& title,
                               const std::function<bool(const std::string& key)>& acceptKey) {
  // acceptKey is called only for endpoints whose title already matches.
  return findRegistered(
      [&](const Registration& r) { return r.title == title && acceptKey(r.key); });
}

WindowHandle findWindowByKey(const std::string& key) {
  // Endpoints without a key carry an empty one, so an empty search would match them.
  if (key.empty()) return 0;
  return findRegistered([&key](const Registration& r) { return r.key == key; });
}

pid_t windowOwnerPid(WindowHandle window) {
  if (window == 0) return 0;
  std::ifstream in(titlePath(endpointDir(), window), std::ios::binary);
  long pid = 0;
  // Reading a number stops at the tab or line end, so a key after the pid does no harm.
  if (!(in >> pid) || pid <= 0) return 0;
  return isProcessRunning(static_cast<pid_t>(pid)) ? static_cast<pid_t>(pid) : 0;
}

bool sendCopyData(WindowHandle window, std::uint64_t dwData, std::uint32_t cbData,
                  const void* bytes, int timeoutMs) {
  if (window == 0 || cbData > kMaxCopyDataBytes || (cbData > 0 && bytes == nullptr)) return false;
  sockaddr_un addr{};
  if (!fillAddress(socketPath(endpointDir(), window), addr)) return false;
  // At least 1 ms, because a zero SO_SNDTIMEO means no time-out at all. A value of 1500 becomes 1
  // s and 500000 µs.
  const int ms = std::max(timeoutMs, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // Header and payload go out in a single send, because the receiver takes one packet as one
    // message and checks its length: "quit" makes 12 + 4 = 16 bytes.
    std::vector<char> packet(kHeader + cbData);
    std::memcpy(packet.data(), &dwData, 8);
    std::memcpy(packet.data() + 8, &cbData, 4);
    if (cbData > 0) std::memcpy(packet.data() + kHeader, bytes, cbData);
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(packet.size())) {
      // Connecting and sending have used part of the time; the acknowledgement gets only the rest.
      const int wait = remainingMs(deadline);
      char ack = 0;
      // If the receiver closed without answering, recv returns 0 and the result stays false.
      ok = wait > 0 && waitReadable(fd, wait) && ::recv(fd, &ack, 1, MSG_DONTWAIT) == 1 &&
           ack == kAck;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace qoks::platform
