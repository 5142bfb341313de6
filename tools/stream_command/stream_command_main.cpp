// stream_command: sends one command to a camera program as the manager does and shows the
// reply.
//   stream_command [--save FILE] [--send-timeout MS] [--reply-timeout MS] <title> <command text>
// The command text goes as it stands; for "getstate" and "getimage" this tool's own window
// handle is appended (the window the reply is announced to), and the tool waits for the
// announcement, prints the reply's text and, with --save, writes the picture to FILE.
// Exit codes: 0 done, 1 usage, 2 no window with that title, 3 the command was not
// acknowledged, 4 no reply within the time-out, 5 the reply could not be read or saved.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include "common/platform/message_endpoint.h"
#include "common/platform/shared_block.h"
#include "common/stream_commands.h"

namespace {

using qoks::platform::MessageEndpoint;
using qoks::platform::SharedBlock;

enum ExitCode : int {
  kExitDone = 0,
  kExitUsage = 1,
  kExitNoWindow = 2,
  kExitNotAcknowledged = 3,
  kExitNoReply = 4,
  kExitBadReply = 5,
};

// The manager's own time-out for a command is 200 ms; an operator's machine may be slower.
constexpr int kDefaultSendTimeoutMs = 2000;
// The camera's announcement follows the command at once; this leaves room for a busy machine.
constexpr int kDefaultReplyTimeoutMs = 5000;

int usage() {
  std::fputs(
      "usage: stream_command [--save FILE] [--send-timeout MS] [--reply-timeout MS] <title> "
      "<command text>\n",
      stderr);
  return kExitUsage;
}

bool parseMs(const char* text, int& ms) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || value < 0 || value > 600000) return false;
  ms = static_cast<int>(value);
  return true;
}

// Waits for the announcement and reads the reply it announces (before acknowledging it, so
// the camera does not rewrite the block meanwhile).
int receiveReply(MessageEndpoint& endpoint, int timeoutMs, const std::string& savePath) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    auto message = endpoint.receive(static_cast<int>(left));
    if (!message) break;
    const std::optional<int32_t> cameraId = qoks::announcedCameraId(*message);
    if (!cameraId) {
      message->acknowledge();
      continue;
    }
    auto opened = SharedBlock::openReadOnly(qoks::replyBlockName(*cameraId), qoks::replyBlockSize);
    if (!opened) {
      std::fprintf(stderr, "cannot open the reply block: %s\n", opened.status().toString().c_str());
      return kExitBadReply;
    }
    const std::unique_ptr<SharedBlock> block = std::move(opened).value();
    auto reply = qoks::readStreamReply(std::as_const(*block).data(), block->size());
    message->acknowledge();
    if (!reply.ok()) {
      std::fprintf(stderr, "%s\n", reply.status().toString().c_str());
      return kExitBadReply;
    }
    const qoks::StreamReply& r = reply.value();
    std::printf("camera %d: %s:%s:%s%s\n", *cameraId, r.word.c_str(),
                qoks::platform::windowHandleText(r.window).c_str(), r.word == "getimage" ? ":" : "",
                r.value.c_str());
    if (!savePath.empty()) {
      std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
      out.write(r.picture.data(), static_cast<std::streamsize>(r.picture.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", savePath.c_str());
        return kExitBadReply;
      }
    }
    return kExitDone;
  }
  std::fputs("no reply\n", stderr);
  return kExitNoReply;
}

}  // namespace

int main(int argc, char** argv) {
  std::string savePath;
  int sendTimeoutMs = kDefaultSendTimeoutMs;
  int replyTimeoutMs = kDefaultReplyTimeoutMs;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; at += 2) {
    const std::string option = argv[at];
    if (at + 1 >= argc) return usage();
    if (option == "--save") {
      savePath = argv[at + 1];
    } else if (option == "--send-timeout") {
      if (!parseMs(argv[at + 1], sendTimeoutMs)) return usage();
    } else if (option == "--reply-timeout") {
      if (!parseMs(argv[at + 1], replyTimeoutMs)) return usage();
    } else {
      return usage();
    }
  }
  if (argc - at != 2) return usage();
  const std::string title = argv[at];
  std::string text = argv[at + 1];

  const qoks::platform::WindowHandle window = qoks::platform::findWindowByTitle(title);
  if (window == 0) {
    std::fprintf(stderr, "no window titled \"%s\"\n", title.c_str());
    return kExitNoWindow;
  }
  const std::string word = text.substr(0, text.find(' '));
  const bool answered = word == "getstate" || word == "getimage";
  std::unique_ptr<MessageEndpoint> endpoint;
  if (answered) {
    auto created = MessageEndpoint::create("stream_command " + std::to_string(::getpid()));
    if (!created) {
      std::fprintf(stderr, "create window endpoint: %s\n", created.status().toString().c_str());
      return kExitBadReply;
    }
    endpoint = std::move(created).value();
    text += " " + qoks::platform::windowHandleText(endpoint->handle());
  }
  if (!qoks::sendCommandText(window, text, sendTimeoutMs)) {
    std::fprintf(stderr, "\"%s\" was not acknowledged\n", text.c_str());
    return kExitNotAcknowledged;
  }
  if (!answered) return kExitDone;
  return receiveReply(*endpoint, replyTimeoutMs, savePath);
}
