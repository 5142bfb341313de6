#pragma once
// Where the running program lives: every program finds its folders beside its executable.
#include <filesystem>

namespace qoks::platform {

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path programPath();
// The folder that holds the running executable.
std::filesystem::path programDir();

}  // namespace qoks::platform
