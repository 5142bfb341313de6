#pragma once
// Orderly stop by signal: after installStopSignals(), SIGINT and SIGTERM no longer end the
// process at once; they raise a stop request that the program's own loop reads, so that it
// can end its threads and finish its files before it returns.

namespace qoks::platform {

// `interruptMessage` (may be null) is written with an end of line to standard output when
// SIGINT arrives; it must outlive the program.
void installStopSignals(const char* interruptMessage);

// The number of the first stop signal received, 0 while none came.
int stopSignalReceived();

}  // namespace qoks::platform
