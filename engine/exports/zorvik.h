#pragma once
// Public interface of the recognition engine library libzorvikCPU.so.
//
// The library offers its whole service through plain (unmangled) functions over two opaque
// handles: the engine (`ZorvikObject`) and the trajectory tracker (`Trajectory`). The
// record-level functions pass records, lists, texts and images by value in their standard
// library and OpenCV form, so the library and its callers must be built with the same compiler
// and the same OpenCV. The JSON-level functions exchange zero-terminated texts and caller
// buffers only.
//
// One handle is used by one thread at a time; different handles share no mutable state.
// No function lets an exception reach its caller.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#define ZORVIK_EXPORT __attribute__((visibility("default")))

// Opaque handles.
struct ZorvikObject;  // the engine
struct Trajectory;    // the trajectory tracker

// Status codes of the int-valued functions.
enum ZorvikStatus : int32_t {
  ZORVIK_OK = 0,
  // The handle is null; also the initial value of the start status and an out-of-range index of
  // ZorvikGetLineIntersection.
  ZORVIK_NO_HANDLE = -1,
  // The plate detector failed a step: 2 the number of images is not the batch size, 3 inference,
  // 4 reading the output. The detector keeps the status: every later recognition gives it again.
  // The same codes report a failed step of the symbols detector.
  ZORVIK_WRONG_IMAGE_COUNT = 2,
  ZORVIK_INFERENCE_FAILED = 3,
  ZORVIK_OUTPUT_FAILED = 4,
  // ZorvikInit: data configuration not valid (or not a regular file) or no detection model.
  ZORVIK_CONFIG_INVALID = 5,
  ZORVIK_NO_IMAGES = 6,         // recognition called without images
  ZORVIK_WRONG_IMAGE_TYPE = 7,  // an image is not 8-bit with 3 channels
  // ZorvikInit: the plate templates file did not load; ZorvikInit2: the templates text is not
  // empty and does not load.
  ZORVIK_TEMPLATES_NOT_LOADED = 8,
  // zorvAddImage: the bytes are no JPEG, PNG or BMP image of at most 50 megapixels, or do not
  // decode.
  ZORVIK_IMAGE_NOT_DECODED = 11,
  ZORVIK_BATCH_FULL = 12,            // zorvAddImage: the image batch is full
  ZORVIK_BATCH_INCOMPLETE = 13,      // zorvinference: buffered images differ from the batch size
  ZORVIK_BUFFER_TOO_SMALL = 14,      // the caller's buffer is smaller than the text's length + 1
  ZORVIK_MODEL_NOT_LOADED = 15,      // a neural-network model did not load
  ZORVIK_BATCH_SIZE_NOT_ONE = 16,    // the data configuration's batchSize is not 1
  ZORVIK_LINE_REJECTED = 18,         // ZorvikCreateLineIntersection: vertical or steeper than 3.0
  ZORVIK_MEMORY_INDEX_INVALID = 20,  // zorvSetMemStream: the index is not below 100
  ZORVIK_INTERNAL_ERROR = 30,        // an unexpected error inside the library (logged)
};

// Recognition settings. The JSON key of each field is its name (ZorvikSettingsJSON);
// correctPlateGeometry has no key.
struct ZorvikSetting {
  float detectConfThresh = 0.25f;  // score threshold of plate detection (boxes under it are
                                   // reported only when read surely: unsure_plates.h)
  int32_t minPlateHeight = 12;     // plate size filter of rectification
  int32_t minPlateWidth = 50;
  std::vector<std::string>
      templateCountries;             // zones whose templates are matched ("ru", "kz", ...)
  bool correctPlateGeometry = true;  // contour refinement of rectification
  int32_t memoryNumberFrames = 4;    // result memory depth
  int32_t memoryNumberRepeat = 2;    // result memory vote
  int32_t minSymbolsPlate = 6;       // symbol-count filter, inclusive
  int32_t maxSymbolsPlate = 15;
  bool mem = false;                 // result memory on or off
  bool expandedResult = false;      // markers and brackets in plate texts
  int32_t typeResultNumberStr = 3;  // form of the Cyrillic letters in reported texts:
                                    // 0 "&0411", 1 UTF-8, 3 "?", any other code page 1251
};

// One read plate. The four lists have the same length (one or two readings); entry i of each
// belongs to reading i.
struct PlateResult {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::string> strings;    // the readings
  std::vector<std::string> templates;  // template name of each reading, "none" when none applies
  std::vector<std::string> zones;      // zone (country) of each reading, empty when none
  std::vector<float> confidence;       // one per reading
  float score = 0.0f;                  // detection score of the plate box
};

// One detected object (vehicle).
struct ObjectBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float score = 0.0f;
  int32_t classid = 0;    // detector class: 1 person, 2 car, 3 motorcycle, 4 bus, 5 truck
  int32_t imagenum = -1;  // index of the linked plate in the same image's PlateResult list, or -1
};

// One observation of a track: plate box position, the observation's weight and its time in
// milliseconds since the tracker was created.
struct PositionSample {
  int32_t x = 0;
  int32_t y = 0;
  int32_t weight = 0;
  int32_t timeMs = 0;
};

// One reported track.
struct TrajectoryResult {
  std::vector<PositionSample> points;
  std::string strNumber;
  std::string templateNumber;
  std::string zone;
  int32_t weights = 0;
  int32_t ID = 0;
};

// One number confirmed by the result memory.
struct MemNumber {
  std::string string;
  std::string template_;  // JSON key "template" (a C++ keyword)
  std::string zone;
};

extern "C" {

// Start and release.
ZORVIK_EXPORT ZorvikObject* ZorvikInit(const char* configPath, int32_t* status);
ZORVIK_EXPORT ZorvikObject* ZorvikInit2(const char* detectionModelPath, int32_t batchSize,
                                        const char* symbolsDetectModelPath,
                                        const char* classificationModelPath,
                                        const char* templatesText, int32_t* status);
ZORVIK_EXPORT void ZorvikRelease(ZorvikObject** handlePointer);
ZORVIK_EXPORT bool ZorvikReleaseP(ZorvikObject* handle);

// Settings. False, with the engine's settings unchanged, when a setting is outside its range
// (detectConfThresh in (0, 1], plate sizes 0 to 10000, memory depth and vote 0 to 100, symbol
// counts 0 to 64, at most 64 template countries of at most 32 bytes each) or the text is no
// settings document.
ZORVIK_EXPORT bool ZorvikSettings(ZorvikObject* handle, ZorvikSetting setting);
ZORVIK_EXPORT bool ZorvikSettingsJSON(ZorvikObject* handle, const char* text);

// Recognition.
ZORVIK_EXPORT int32_t zorvPLate(ZorvikObject* handle, std::vector<cv::Mat> images);
ZORVIK_EXPORT int32_t zorvAddImage(ZorvikObject* handle, const unsigned char* bytes,
                                   int32_t length);
ZORVIK_EXPORT int32_t zorvinference(ZorvikObject* handle);

// Results of the last recognition.
ZORVIK_EXPORT std::vector<std::vector<PlateResult>> zorvGetResult(ZorvikObject* handle);
ZORVIK_EXPORT std::vector<std::vector<ObjectBox>> zorvGetAddResult(ZorvikObject* handle);
ZORVIK_EXPORT int32_t zorvGetResultJSON(ZorvikObject* handle, char* buffer, int32_t size);
ZORVIK_EXPORT int32_t zorvGetAddResultJSON(ZorvikObject* handle, char* buffer, int32_t size);

// Result memory.
ZORVIK_EXPORT std::vector<std::vector<MemNumber>> zorvGetResultMem(ZorvikObject* handle);
ZORVIK_EXPORT int32_t zorvGetResultMemJSON(ZorvikObject* handle, char* buffer, int32_t size);
ZORVIK_EXPORT int32_t zorvSetMemStream(ZorvikObject* handle, int32_t index);

// Trajectory tracker.
ZORVIK_EXPORT Trajectory* ZorvikTrajectory(int32_t frameHeight, int32_t frameWidth,
                                           int32_t maxAgeMs, int32_t maxFrameGap,
                                           int32_t useFrameCount);
ZORVIK_EXPORT bool ZorvikTrajectoryRelease(Trajectory* tracker);
ZORVIK_EXPORT bool ZorvikTrajectoryProcess(Trajectory* tracker, std::vector<PlateResult> plates,
                                           std::vector<ObjectBox> objects);
ZORVIK_EXPORT bool ZorvikTrajectoryProcessJSON(Trajectory* tracker, const char* numberText,
                                               const char* objectText);
ZORVIK_EXPORT std::vector<TrajectoryResult> ZorvikTrajectoryGetResult(Trajectory* tracker);
ZORVIK_EXPORT int32_t ZorvikTrajectoryGetResultJSON(Trajectory* tracker, char* buffer,
                                                    int32_t size);

// Line pair of a tracker.
ZORVIK_EXPORT int32_t ZorvikCreateLineIntersection(Trajectory* tracker, int32_t x1, int32_t y1,
                                                   int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                                   int32_t x4, int32_t y4);
ZORVIK_EXPORT int32_t ZorvikGetLineIntersection(Trajectory* tracker, int32_t index);

// Version text "2.6.0.0.CPU"; needs a buffer of at least 12 bytes.
ZORVIK_EXPORT bool ZorvikVersion(char* buffer, int32_t size);

}  // extern "C"

// Function types for callers that bind the library at run time (dlopen/dlsym).
using ZorvikInitFn = decltype(&ZorvikInit);
using ZorvikReleaseFn = decltype(&ZorvikRelease);
using ZorvikSettingsFn = decltype(&ZorvikSettings);
using ZorvAddImageFn = decltype(&zorvAddImage);
using ZorvInferenceFn = decltype(&zorvinference);
using ZorvGetResultJSONFn = decltype(&zorvGetResultJSON);
using ZorvGetAddResultJSONFn = decltype(&zorvGetAddResultJSON);
