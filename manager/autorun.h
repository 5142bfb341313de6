#pragma once
// The manager's auto-start switch: the desktop session's autostart entry named after the
// program ("Loskett.desktop"), which starts the manager at its full path when the user logs on.
#include <filesystem>
#include <ostream>
#include <string>

namespace qoks::manager {

// The manager's program name, which names its autostart entry.
inline constexpr char kProgramName[] = "Loskett";

// Sets (`set`) or removes the autostart entry `valueName` that starts `program`. True on
// success; removing an entry that does not exist is a success. A failure writes one line to
// `errors` (the log receives the error stream): "Failed to open registry key. Error: " when
// the autostart folder cannot be found or made, "Failed to set autorun. Error: " or "Failed
// to remove autorun. Error: ", each followed by what failed.
bool setAutorun(const std::string& valueName, const std::filesystem::path& program, bool set,
                std::ostream& errors);

}  // namespace qoks::manager
