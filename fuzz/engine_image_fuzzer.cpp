// Encoded images through the engine's recognition entry (zorvAddImage, zorvinference and the
// result documents), with the small fixture networks of the engine's tests.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/exports/zorvik.h"
#include "fuzz/fuzz_support.h"

namespace {

ZorvikObject* engine() {
  // Built on the first call and reused for every later input, so the networks are not loaded again
  // each time; whatever state the engine keeps in the handle carries over between inputs.
  static ZorvikObject* handle = [] {
    const std::string models = std::string(QOKS_SOURCE_DIR) + "/engine/testdata/";
    const std::string config = R"({"versionconfig":2,"detectionmodelpath":")" + models +
                               R"(plate_detector.onnx","symbolsdetectmodelpath":")" + models +
                               R"(symbol_detector.onnx","classificationmodelpath":")" + models +
                               R"(symbol_classifier.onnx","templatesfile":")" +
                               std::string(QOKS_SOURCE_DIR) +
                               R"(/data/platetemplates.json","batchSize":1,"mode":1})";
    // ZorvikInit takes a path, so the configuration has to be on disk before the call below.
    const auto path = qoks::fuzz::scratchFolder() / "dataconfig.json";
    qoks::fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(config.data()), config.size());
    int32_t status = -1;
    ZorvikObject* made = ZorvikInit(path.c_str(), &status);
    if (made == nullptr) std::abort();  // the fixture must start
    ZorvikSetting setting;
    setting.templateCountries = {"ru", "kz", "by"};
    setting.mem = true;
    // Refused settings stop the run at once, like a failed start, instead of letting inputs run on
    // a half-configured engine.
    if (!ZorvikSettings(made, setting)) std::abort();
    return made;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounds the work for one input and keeps the size within int32_t for the cast below.
  if (size > 1'000'000) return 0;
  ZorvikObject* handle = engine();
  // The steps go in order: add the image, run inference, then fetch the documents. A refused image
  // or failed inference is an ordinary outcome and ends the input.
  if (zorvAddImage(handle, data, static_cast<int32_t>(size)) != ZORVIK_OK) return 0;
  if (zorvinference(handle) != ZORVIK_OK) return 0;
  // Allocated once with 1,048,576 bytes and shared by the three calls, each of which may overwrite
  // the previous document.
  static std::vector<char> buffer(1 << 20);
  (void)zorvGetResultJSON(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
  (void)zorvGetAddResultJSON(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
  (void)zorvGetResultMemJSON(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
  return 0;
}
