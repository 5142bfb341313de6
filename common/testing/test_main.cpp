// Entry point of every test executable. Each test process gets its own scratch folder and,
// inside it, its own runtime folder for named locks, blocks and message endpoints, so that
// tests run in parallel never see each other's objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);

  std::string tmpl = (std::filesystem::temp_directory_path() / "qoks-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path scratch = tmpl;
  const std::filesystem::path runtime = scratch / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("QOKS_TEST_SCRATCH", scratch.c_str(), 1);
  setenv("QOKS_RUNTIME_DIR", runtime.c_str(), 1);

  const int rc = RUN_ALL_TESTS();

  if (rc == 0 && std::getenv("QOKS_KEEP_SCRATCH") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  return rc;
}
