/*
 * Copies whole files to and from strings in binary mode, so no byte is translated; each stream
 * closes on return, so a file just written can be read back at once.
 */
#include "common/testing/files.h"

#include <fstream>
#include <iterator>

namespace qoks::testing {

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qoks::testing
