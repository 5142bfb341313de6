#pragma once
// The process's console and standard streams.
#include "common/platform/status.h"

namespace qoks::platform {

// Detaches the program from its console: /dev/null goes onto the standard output and the
// standard error, so later console output is dropped (the log keeps everything that goes
// through the log buffer). The system's ioError when /dev/null cannot be opened or put in
// place; the streams are then as they were.
[[nodiscard]] Status detachConsole();

// A peer that closed its end of a socket or pipe must not end the program: writes then fail
// with EPIPE instead of raising SIGPIPE.
void ignoreBrokenPipes();

}  // namespace qoks::platform
