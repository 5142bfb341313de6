#pragma once
// Crash reports. After installCrashHandlers(), a fatal signal (SIGABRT, SIGSEGV, SIGFPE,
// SIGILL, SIGBUS) or std::terminate writes a text report (signal, fault address, thread,
// backtrace, memory map) to the dump path, logs what happened and ends the process with exit
// code 1. The "dumps" folder is not created: without it no report is written.
#include <csignal>
#include <string>

namespace qoks {

// The report file, e.g. "<program dir>/dumps/QuildenDump.dmp". Set before installing.
void setDumpPath(const std::string& path);
const char* dumpPath();

// Where the handlers' messages go: a descriptor of the log file (the LogBuffer registers
// its own file when it opens); -1 sends them to standard error.
void setCrashLogDescriptor(int fd);
int crashLogDescriptor();

// Installs the terminate handler and the signal handlers (on an alternate stack).
void installCrashHandlers();

// Writes the report to `path`. `info` (may be null) is the signal's information. Logs
// "Creating dump without exception context (terminate handler)", or
// "Creating dump-file error: <path>" when the file cannot be created.
void writeCrashDump(const char* path, const siginfo_t* info);

// The handlers themselves (each ends the process with exit code 1).
[[noreturn]] void crashTerminateHandler();
void crashSignalHandler(int signalNumber, siginfo_t* info, void* context);

}  // namespace qoks
