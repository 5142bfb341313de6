#include "common/crash_dump.h"

#include <atomic>

namespace qoks {
namespace {
std::atomic<int> gLogFd{-1};
}  // namespace

void setCrashLogDescriptor(int fd) { gLogFd.store(fd); }
int crashLogDescriptor() { return gLogFd.load(); }

}  // namespace qoks
