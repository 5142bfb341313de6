// The engine's exported functions: checks in their order, then the engine object.
#include <cstring>
#include <string>

#include "engine/exports/export_guard.h"
#include "engine/exports/zorvik.h"
#include "engine/reading/data_config.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/zorvik_object.h"
#include "engine/tracker/result_documents.h"

using namespace zorvik;

namespace {

// Wraps a ZorvikObject, the engine, in plain functions that take it as a raw handle. A start reads
// or builds a configuration, constructs the engine and hands out the pointer only when its initial
// error is ZORVIK_OK; the caller then owns it until one of the release functions deletes it.
// Images go in either as one list or one by one into the engine's batch, and the results stay in
// the engine, where the getters read them as vectors or as JSON text. Functions taking a handle
// check it for null first, and calls that can throw run inside guardExport with a fallback value.
constexpr char kVersion[] = "2.6.0.0.CPU";

// Building a std::string from a null pointer is undefined, so a null argument is turned into the
// empty text here.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Callers may pass a null status when they don't want the code.
void setStatus(int32_t* status, int32_t value) {
  if (status) *status = value;
}

// Hands out a newly built engine when it started cleanly; otherwise destroys it.
ZorvikObject* startEngine(std::unique_ptr<ZorvikObject> engine, int32_t* status) {
  const int32_t error = engine->getInitError();
  setStatus(status, error);
  // After release() the caller owns the engine. On an error the unique_ptr still holds it and
  // deletes it on return.
  return error == ZORVIK_OK ? engine.release() : nullptr;
}

}  // namespace

extern "C" {

ZorvikObject* ZorvikInit(const char* configPath, int32_t* status) {
  // Stored before the guarded body, so a start that ends early, before it has a status of its own,
  // still reports ZORVIK_NO_HANDLE with its null result.
  setStatus(status, ZORVIK_NO_HANDLE);
  return guardExport<ZorvikObject*>(stderrLogger(), nullptr, [&]() -> ZorvikObject* {
    const DataConfig config = loadDataConfig(textOrEmpty(configPath));
    // A readable configuration that names no detection model is refused in the same way as an
    // invalid one, before any engine is built.
    if (!config.valid || config.detectionmodelpath.empty()) {
      setStatus(status, ZORVIK_CONFIG_INVALID);
      return nullptr;
    }
    return startEngine(std::make_unique<ZorvikObject>(config), status);
  });
}

// Starts without a configuration file: the arguments overwrite the defaults, and the templates
// come as text rather than as a path. Errors in them surface through the engine's initial error in
// startEngine.
ZorvikObject* ZorvikInit2(const char* detectionModelPath, int32_t batchSize,
                          const char* symbolsDetectModelPath, const char* classificationModelPath,
                          const char* templatesText, int32_t* status) {
  setStatus(status, ZORVIK_NO_HANDLE);
  return guardExport<ZorvikObject*>(stderrLogger(), nullptr, [&]() -> ZorvikObject* {
    DataConfig config = initDataConfig();
    config.detectionmodelpath = textOrEmpty(detectionModelPath);
    config.batchSize = batchSize;
    config.classificationmodelpath = textOrEmpty(classificationModelPath);
    config.symbolsdetectmodelpath = textOrEmpty(symbolsDetectModelPath);
    config.valid = true;
    auto templates = PlateTemplates::fromText(textOrEmpty(templatesText));
    return startEngine(std::make_unique<ZorvikObject>(config, std::move(templates)), status);
  });
}

// Takes the address of the caller's handle so that it can be set to null, which makes a second
// call with the same variable do nothing.
void ZorvikRelease(ZorvikObject** handlePointer) {
  if (!handlePointer) return;
  if (*handlePointer) guardExport((*handlePointer)->logger(), [&] { delete *handlePointer; });
  *handlePointer = nullptr;
}

// The handle comes by value, so the caller's own copy keeps the old address and must not be used
// after this returns true.
bool ZorvikReleaseP(ZorvikObject* handle) {
  if (!handle) return false;
  return guardExport(handle->logger(), false, [&] {
    delete handle;
    return true;
  });
}

bool ZorvikSettings(ZorvikObject* handle, ZorvikSetting setting) {
  if (!handle) return false;
  return guardExport(handle->logger(), false, [&] {
    // The check covers the whole setting before any of it is applied, so a refused call leaves the
    // engine's settings as they were.
    if (!settingsInRange(setting)) return false;
    handle->applySettings(setting);
    return true;
  });
}

bool ZorvikSettingsJSON(ZorvikObject* handle, const char* text) {
  if (!handle) return false;
  return guardExport(handle->logger(), false, [&] {
    ZorvikSetting setting;  // fresh defaults, not the engine's current settings
    if (qoks::Status s = parseSettingsJSON(textOrEmpty(text), setting); !s.ok()) {
      handle->logger().log(s.message());
      return false;
    }
    if (!settingsInRange(setting)) return false;
    handle->applySettings(setting);
    return true;
  });
}

int32_t zorvPLate(ZorvikObject* handle, std::vector<cv::Mat> images) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR,
                              [&] { return handle->recognizePlates(std::move(images)); });
}

int32_t zorvAddImage(ZorvikObject* handle, const unsigned char* bytes, int32_t length) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR,
                              [&] { return handle->addImage(bytes, length); });
}

int32_t zorvinference(ZorvikObject* handle) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR, [&] {
    // The batch must hold exactly batchSize images; an incomplete one is kept, so the caller can
    // add the rest and call again. The max with 0 keeps a negative size such as -1 from turning
    // into a huge unsigned count.
    if (handle->imageBatch.size() != static_cast<std::size_t>(std::max(handle->batchSize, 0))) {
      return static_cast<int32_t>(ZORVIK_BATCH_INCOMPLETE);
    }
    std::vector<cv::Mat> images = handle->imageBatch;
    int32_t status = ZORVIK_INTERNAL_ERROR;
    try {
      status = handle->recognizePlates(std::move(images));
    } catch (...) {
      // The batch is emptied on an exception as well as after a returned status, so the next batch
      // starts from nothing and a retry needs its images added again.
      handle->imageBatch.clear();
      throw;
    }
    handle->imageBatch.clear();
    return status;
  });
}

// Returns a copy, so later recognitions don't change what the caller holds. An empty list can also
// mean a null handle.
std::vector<std::vector<PlateResult>> zorvGetResult(ZorvikObject* handle) {
  if (!handle) return {};
  return guardExport<std::vector<std::vector<PlateResult>>>(handle->logger(), {},
                                                            [&] { return handle->plateResults; });
}

std::vector<std::vector<ObjectBox>> zorvGetAddResult(ZorvikObject* handle) {
  if (!handle) return {};
  return guardExport<std::vector<std::vector<ObjectBox>>>(handle->logger(), {},
                                                          [&] { return handle->objectResults; });
}

int32_t zorvGetResultJSON(ZorvikObject* handle, char* buffer, int32_t size) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR, [&] {
    // The text is written afresh from the stored results on each call, so a caller whose buffer
    // was too small can ask again with a larger one without repeating the recognition.
    return copyToBuffer(writeNumberResult(handle->plateResults), buffer, size);
  });
}

int32_t zorvGetAddResultJSON(ZorvikObject* handle, char* buffer, int32_t size) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR, [&] {
    return copyToBuffer(writeObjectResult(handle->objectResults), buffer, size);
  });
}

std::vector<std::vector<MemNumber>> zorvGetResultMem(ZorvikObject* handle) {
  if (!handle) return {};
  return guardExport<std::vector<std::vector<MemNumber>>>(handle->logger(), {},
                                                          [&] { return handle->getResultMem(); });
}

int32_t zorvGetResultMemJSON(ZorvikObject* handle, char* buffer, int32_t size) {
  if (!handle) return ZORVIK_NO_HANDLE;
  return guardExport<int32_t>(handle->logger(), ZORVIK_INTERNAL_ERROR, [&] {
    return copyToBuffer(writeNumbersDocument(handle->getResultMem()), buffer, size);
  });
}

int32_t zorvSetMemStream(ZorvikObject* handle, int32_t index) {
  if (!handle) return ZORVIK_NO_HANDLE;
  // As an unsigned number -1 becomes 4294967295, so this one comparison refuses negative indexes
  // as well as those at or past ResultMemoryCount.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(ResultMemoryCount))
    return ZORVIK_MEMORY_INDEX_INVALID;
  handle->memoryStream = index;
  return ZORVIK_OK;
}

bool ZorvikVersion(char* buffer, int32_t size) {
  // sizeof counts the closing zero: 11 characters need a size of 12. The cast keeps the comparison
  // signed, so a negative size is refused too.
  if (!buffer || size < static_cast<int32_t>(sizeof kVersion)) return false;
  std::memcpy(buffer, kVersion, sizeof kVersion);
  return true;
}

}  // extern "C"
