#include "common/platform/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/test_support.h"

namespace qoks::platform {
namespace {

// The absolute path of the loaded C math library.
std::filesystem::path mathLibrary() {
  Dl_info info{};
  double (*cosine)(double) = &std::cos;
  if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::canonical(info.dli_fname);
}

TEST(DynamicLibrary, LoadsByAbsolutePathAndFindsSymbols) {
  const auto path = mathLibrary();
  ASSERT_TRUE(path.is_absolute()) << path;
  std::string error;
  auto library = DynamicLibrary::open(path, &error);
  ASSERT_TRUE(library) << error;
  auto cosine = library->function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->symbol("ZorvikInit"), nullptr);
}

TEST(DynamicLibrary, RefusesRelativeAndMissingFiles) {
  std::string error;
  EXPECT_FALSE(DynamicLibrary::open("libm.so.6", &error));
  EXPECT_NE(error.find("not an absolute path"), std::string::npos);
  const auto missing = qoks::testing::scratchDir() / "libzorvikCPU.so";
  EXPECT_FALSE(DynamicLibrary::open(missing, &error));
  EXPECT_NE(error.find(missing.string()), std::string::npos);
}

}  // namespace
}  // namespace qoks::platform
