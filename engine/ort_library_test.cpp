// The second library: the same interface over the same core, loaded the way the inference server
// loads it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/zorvik.h"

namespace {

// Builds on the source directory set at compile time, so the test does not depend on where it is
// run from.
std::string fixture(const char* name) {
  return std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + name;
}

TEST(OrtLibrary, LoadsAndStartsAnEngine) {
  // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
  // call. RTLD_LOCAL keeps the library's names out of the global scope, which is why they are
  // fetched by dlsym.
  void* library = dlopen(ZORVIK_ORT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The decltype takes the signature from the header without evaluating the name, so it adds no
  // link dependency on that function.
  auto init2 = reinterpret_cast<decltype(&ZorvikInit2)>(dlsym(library, "ZorvikInit2"));
  auto release = reinterpret_cast<ZorvikReleaseFn>(dlsym(library, "ZorvikRelease"));
  auto inference = reinterpret_cast<ZorvInferenceFn>(dlsym(library, "zorvinference"));
  // Fatal, because these three are called below.
  ASSERT_TRUE(init2 && release && inference);
  // Names are looked up unmangled, and a missing one does not stop the loop, so one run reports
  // them all.
  for (const char* name : {"ZorvikInit",
                           "ZorvikInit2",
                           "ZorvikRelease",
                           "ZorvikReleaseP",
                           "ZorvikSettings",
                           "ZorvikSettingsJSON",
                           "zorvPLate",
                           "zorvAddImage",
                           "zorvinference",
                           "zorvGetResult",
                           "zorvGetAddResult",
                           "zorvGetResultJSON",
                           "zorvGetAddResultJSON",
                           "zorvGetResultMem",
                           "zorvGetResultMemJSON",
                           "zorvSetMemStream",
                           "ZorvikTrajectory",
                           "ZorvikTrajectoryRelease",
                           "ZorvikTrajectoryProcess",
                           "ZorvikTrajectoryProcessJSON",
                           "ZorvikTrajectoryGetResult",
                           "ZorvikTrajectoryGetResultJSON",
                           "ZorvikCreateLineIntersection",
                           "ZorvikGetLineIntersection",
                           "ZorvikVersion"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // Starts at a value other than 0, so the check below shows that the call wrote it.
  int32_t status = -5;
  ZorvikObject* engine =
      init2(fixture("plate_detector.onnx").c_str(), 1, fixture("symbol_detector.onnx").c_str(),
            fixture("symbol_classifier.onnx").c_str(), "", &status);
  EXPECT_EQ(status, 0);  // OpenCL where present, the CPU otherwise
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(inference(engine), 13);  // nothing buffered
  // Must precede dlclose, since the release code lives in the library; it also clears the caller's
  // pointer.
  release(&engine);
  EXPECT_EQ(engine, nullptr);
  dlclose(library);
}

}  // namespace
