#pragma once
// Start-up of the inference server after the command line: configuration, engine library,
// engines and workers, then the HTTP server.
#include <string>

namespace quilden {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitAlreadyRunning = 1;
// Every failure of start-up: a document that cannot be read (missing, a folder, no permission,
// a read error) or that is not valid, the key setting, the engine library or its functions,
// engine creation, a port already in use; also serving that stops without "/StopServer".
inline constexpr int kExitStartFailed = 3;

// Runs the server described by the document at `configPath` until "/StopServer". Returns
// kExitOk after a clean stop and kExitStartFailed when start-up or serving failed (the reason
// is on standard output and in the log).
int runInferenceServer(const std::string& configPath);

}  // namespace quilden
