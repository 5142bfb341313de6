/*
 * Switches an autostart entry on or off in two steps: the platform layer gives the folder, then
 * the entry is written or removed there. A step that fails writes its line to the error stream and
 * ends in false.
 */
#include "manager/autorun.h"

#include "common/platform/autostart.h"

namespace qoks::manager {

bool setAutorun(const std::string& valueName, const std::filesystem::path& program, bool set,
                std::ostream& errors) {
  const auto folder = platform::autostartFolder(set);
  // Checked before *folder is read, which holds a path only on success.
  if (!folder.ok()) {
    errors << "Failed to open registry key. Error: " << folder.status().message() << std::endl;
    return false;
  }
  if (set) {
    const Status status = platform::writeAutostartEntry(*folder, valueName, program);
    if (!status.ok()) errors << "Failed to set autorun. Error: " << status.message() << std::endl;
    return status.ok();
  }
  const Status status = platform::removeAutostartEntry(*folder, valueName);
  if (!status.ok()) errors << "Failed to remove autorun. Error: " << status.message() << std::endl;
  return status.ok();
}

}  // namespace qoks::manager
