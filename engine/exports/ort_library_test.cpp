// The second library: the same interface over the same core, loaded the way the inference server
// loads it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/exports/declared_exports.h"
#include "engine/exports/zorvik.h"

namespace {

// The test reads the model files from the source tree, so it needs ZORVIK_SOURCE_DIR at build
// time.
std::string fixture(const char* name) {
  return std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + name;
}

TEST(OrtLibrary, LoadsAndStartsAnEngine) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's names out of the global scope.
  void* library = dlopen(ZORVIK_ORT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The header has no function type for ZorvikInit2, so its signature is taken from the
  // declaration.
  auto init2 = reinterpret_cast<decltype(&ZorvikInit2)>(dlsym(library, "ZorvikInit2"));
  auto release = reinterpret_cast<ZorvikReleaseFn>(dlsym(library, "ZorvikRelease"));
  auto inference = reinterpret_cast<ZorvInferenceFn>(dlsym(library, "zorvinference"));
  ASSERT_TRUE(init2 && release && inference);
  const std::set<std::string> exported = zorvik::testing::declaredExports();
  // An unreadable header gives an empty set, and the loop below would then pass without checking
  // anything.
  ASSERT_TRUE(exported.count("ZorvikInit2")) << "the header's declarations were not read";
  for (const std::string& name : exported) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  // -5 is none of the ZorvikStatus codes, so the 0 expected below proves that the call wrote the
  // status.
  int32_t status = -5;
  ZorvikObject* engine =
      init2(fixture("plate_detector.onnx").c_str(), 1, fixture("symbol_detector.onnx").c_str(),
            fixture("symbol_classifier.onnx").c_str(), "", &status);
  EXPECT_EQ(status, 0);  // OpenCL where present, the CPU otherwise
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(inference(engine), 13);  // nothing buffered
  // Must come before dlclose, which may unmap the code that release runs.
  release(&engine);
  EXPECT_EQ(engine, nullptr);
  dlclose(library);
}

}  // namespace
