#pragma once
// Start-up of the inference server after the command line: configuration, engine library,
// engines and workers, then the HTTP server.
#include <string>

namespace quilden {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitAlreadyRunning = 1;
inline constexpr int kExitStartFailed = 3;
// A document that cannot be read (missing, a folder, no permission, a read error) or that is
// not valid ends the program as a normal end does, after "config error ..." on the console and
// in the log with the reader's reason: the manager reports every end in the first seconds
// after a start as an early end, whatever its code.
inline constexpr int kExitDocumentNotLoaded = kExitOk;

// Runs the server described by the document at `configPath` until "/StopServer". Returns
// kExitOk after a clean stop, kExitDocumentNotLoaded when the document could not be loaded and
// kExitStartFailed when the rest of start-up or serving failed (the reason is on standard
// output and in the log).
int runInferenceServer(const std::string& configPath);

}  // namespace quilden
