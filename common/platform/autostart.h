#pragma once
// Auto-start with the desktop session: an XDG autostart entry
// "<config>/autostart/<name>.desktop", where <config> is $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config.
#include <filesystem>
#include <string>

#include "common/platform/status.h"

namespace qoks::platform {

// The autostart folder; created (with its parents) when `create`. Fails when neither
// variable gives a folder, or when it cannot be created.
Result<std::filesystem::path> autostartFolder(bool create);

// Writes the entry `name` (its file's base name and its shown name) that starts `program`
// with no arguments. The file is replaced in one step (written beside it, then renamed), so
// a reader never sees half an entry.
Status writeAutostartEntry(const std::filesystem::path& folder, const std::string& name,
                           const std::filesystem::path& program);

// Removes the entry; an entry that is not there counts as removed.
Status removeAutostartEntry(const std::filesystem::path& folder, const std::string& name);

// The "Exec" value that starts `program`: the path in double quotes, with '"', '`', '$' and
// '\' escaped and '%' doubled, as desktop entries want it. Fails for a path that holds a
// control character (a line break would end the entry's line).
Result<std::string> desktopExecValue(const std::filesystem::path& program);

}  // namespace qoks::platform
