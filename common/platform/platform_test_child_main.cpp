// Helper program of the platform tests: each mode plays one side of a cross-process case.
//   exit <code>                          ends with <code>
//   sleep <ms> [marks...]                sleeps, then ends with 0
//   args <out file> <args...>            writes its folder, its stdout target and its args
//   fds <out file>                       writes the numbers of the descriptors it started with
//   hold-lock <name> <ready file> <release file> <done file>
//                                        takes the lock, announces it, waits for <release
//                                        file>, writes <done file>, releases and ends
//   hold-lock-forever <name> <ready file>  takes the lock, announces it, waits to be killed
//   try-lock <name>                      ends with 0 when the lock was free, 1 when held
//   block <name> <size> <ready file>     writes a pattern into a new block, waits to be killed
//   endpoint <title>                     answers each message with one back to the handle the
//                                        message names, with "re:" before its text; "quit"
//                                        ends it
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/message_endpoint.h"
#include "common/platform/named_mutex.h"
#include "common/platform/shared_block.h"

using namespace qoks::platform;

namespace {

void touch(const std::string& path) { std::ofstream(path) << "ready"; }

// Descriptors above this are not looked for (the tests open a handful).
constexpr int kHighestDescriptorLooked = 4096;

// How often a holder looks for the test's word to let go.
constexpr int kReleasePollMs = 5;

[[noreturn]] void waitToBeKilled() {
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "sleep" && argc >= 3) {  // later arguments only mark the process
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "args" && argc >= 3) {
    std::ofstream out(argv[2]);
    out << std::filesystem::current_path().string() << '\n';
    out << std::filesystem::read_symlink("/proc/self/fd/1").string() << '\n';
    for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    std::cout << "to stdout" << std::endl;
    return 0;
  }
  if (mode == "fds" && argc == 3) {
    // Looked at before anything here opens one of its own.
    std::vector<int> open;
    for (int fd = 0; fd < kHighestDescriptorLooked; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) open.push_back(fd);
    }
    std::ofstream out(argv[2]);
    for (const int fd : open) out << fd << '\n';
    return 0;
  }
  if ((mode == "hold-lock" && argc == 6) || (mode == "hold-lock-forever" && argc == 4)) {
    NamedMutex mutex(argv[2]);
    if (!mutex.lock()) return 2;
    touch(argv[3]);
    if (mode == "hold-lock-forever") waitToBeKilled();
    // Held until the test says so (it then has a thread waiting for the lock).
    while (!std::filesystem::exists(argv[4])) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kReleasePollMs));
    }
    touch(argv[5]);
    mutex.unlock();
    return 0;
  }
  if (mode == "try-lock" && argc == 3) {
    NamedMutex mutex(argv[2]);
    return mutex.tryLock() ? 0 : 1;
  }
  if (mode == "block" && argc == 5) {
    const std::size_t size = std::strtoul(argv[3], nullptr, 10);
    auto block =
        SharedBlock::create(argv[2], size, SharedBlock::Existing::replace).value_or(nullptr);
    if (!block) return 2;
    auto* bytes = static_cast<unsigned char*>(block->data());
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i % 251);
    touch(argv[4]);
    waitToBeKilled();
  }
  if (mode == "endpoint" && argc == 3) {
    auto endpoint = MessageEndpoint::create(argv[2]).value_or(nullptr);
    if (!endpoint) return 2;
    while (true) {
      auto message = endpoint->receive(-1);
      if (!message) return 3;
      const std::string text = message->bytes();
      message->acknowledge();
      if (text == "quit") return 0;
      // "<reply handle> <text>"
      const auto blank = text.find(' ');
      const WindowHandle reply = parseWindowHandle(text.substr(0, blank));
      const std::string answer = "re:" + text.substr(blank + 1);
      sendCopyData(reply, endpoint->handle(), static_cast<std::uint32_t>(answer.size()),
                   answer.data(), 5000);
    }
  }
  std::cerr << "bad arguments" << std::endl;
  return 100;
}
