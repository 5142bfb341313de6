#include "common/testing/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qoks::testing {

std::filesystem::path scratchDir() {
  const char* dir = std::getenv("QOKS_TEST_SCRATCH");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qoks::testing
