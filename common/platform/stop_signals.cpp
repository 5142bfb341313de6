/*
 * Records the first SIGINT or SIGTERM in a flag for the program to poll, and prints an optional
 * message on SIGINT.
 */
#include "common/platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace qoks::platform {

namespace {

volatile sig_atomic_t gStopSignal = 0;
const char* gInterruptMessage = nullptr;

void onStopSignal(int signalNumber) {
  // A later signal does not replace the first: SIGTERM followed by SIGINT still reads as SIGTERM.
  if (gStopSignal == 0) gStopSignal = signalNumber;
  if (signalNumber == SIGINT && gInterruptMessage != nullptr) {
    // Only async-signal-safe calls here.
    ssize_t ignored = ::write(STDOUT_FILENO, gInterruptMessage, std::strlen(gInterruptMessage));
    ignored = ::write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
  }
}

}  // namespace

void installStopSignals(const char* interruptMessage) {
  // Set before the handlers are installed, so a signal that arrives at once finds the message.
  gInterruptMessage = interruptMessage;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Many interrupted system calls resume instead of failing with EINTR, so a loop blocked in one
  // may see the request only after it returns.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopSignalReceived() { return gStopSignal; }

}  // namespace qoks::platform
