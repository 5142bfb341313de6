/*
 * Tests loading with the C math library, which the process already has in memory, so no library of
 * its own is needed. The refusal cases tell a relative path from an absolute one that does not
 * exist.
 */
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
  // The typed pointer picks the double overload of std::cos, whose address dladdr then traces to
  // its file.
  double (*cosine)(double) = &std::cos;
  if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
  // The loader's name may be relative or a symbolic link; canonical makes it absolute.
  return std::filesystem::canonical(info.dli_fname);
}

TEST(DynamicLibrary, LoadsByAbsolutePathAndFindsSymbols) {
  const auto path = mathLibrary();
  ASSERT_TRUE(path.is_absolute()) << path;
  auto opened = DynamicLibrary::open(path);
  ASSERT_TRUE(opened) << opened.status().toString();
  const auto library = std::move(opened).value();
  auto cosine = library->function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->symbol("ZorvikInit"), nullptr);
}

TEST(DynamicLibrary, RefusesRelativeAndMissingFiles) {
  // dlopen itself would search for this bare name, so the refusal must come from the path check.
  const auto relative = DynamicLibrary::open("libm.so.6");
  EXPECT_TRUE(relative.status().is(Status::Code::invalidArgument));
  EXPECT_NE(relative.status().message().find("not an absolute path"), std::string::npos);
  const auto missing = qoks::testing::scratchDir() / "libzorvikCPU.so";
  const auto notThere = DynamicLibrary::open(missing);
  EXPECT_TRUE(notThere.status().is(Status::Code::unavailable));
  EXPECT_NE(notThere.status().message().find(missing.string()), std::string::npos);
}

}  // namespace
}  // namespace qoks::platform
