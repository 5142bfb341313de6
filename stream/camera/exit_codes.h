#pragma once
// The camera program's exit codes: what the manager, system_run and the tests read from it.
namespace tessaly {

enum ExitCode : int {
  kExitOk = 0,  // stopped otherwise (window closed, stop signal)
  kExitQuitOrDuplicate = 1,
  kExitMissingArguments = 2,
  kExitUnreadableDocument = 3,
  kExitGaveUp = 4,  // the stream gave up connecting
};

}  // namespace tessaly
