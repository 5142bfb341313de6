#pragma once
// Whole-file writes that never leave half a file behind.
#include <filesystem>
#include <string_view>

#include "common/platform/status.h"

namespace qoks::platform {

// Writes `bytes` as the new content of `path`: into "<path>.saving" beside it (the same folder,
// so the rename cannot cross file systems), flushed to disk, then renamed over `path`. A reader
// sees the old file or the new one, never a mix, and a failed write leaves the old file as it
// was and no temporary file behind. The temporary name is fixed, so the caller must hold
// whatever lock keeps other writers of the same file out (a document's lock). A new file gets
// the usual permissions (0666 less the umask); a replaced file keeps its permission bits. The
// failure names the path that failed: the system's ioError (notFound for a missing folder).
[[nodiscard]] Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qoks::platform
