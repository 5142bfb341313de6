#include "engine/reading/zorvik_object.h"

#include <cmath>
#include <cstdlib>

#include <opencv2/imgcodecs.hpp>

#include "common/image_header.h"
#include "engine/reading/alphabet.h"
#include "engine/reading/bmp_frame.h"
#include "engine/reading/unsure_plates.h"

namespace zorvik {

namespace {

// Whether `object` contains `plate`: their intersection (computed in integers; a width or height
// below 1 counts as none) is exactly the plate's box.
bool contains(const ObjectBox& object, const PlateResult& plate) {
  const int64_t left = std::max<int64_t>(object.x, plate.x);
  const int64_t top = std::max<int64_t>(object.y, plate.y);
  const int64_t right =
      std::min<int64_t>(int64_t{object.x} + object.width, int64_t{plate.x} + plate.width);
  const int64_t bottom =
      std::min<int64_t>(int64_t{object.y} + object.height, int64_t{plate.y} + plate.height);
  const int64_t width = right - left;
  const int64_t height = bottom - top;
  if (width < 1 || height < 1) return false;
  return width == plate.width && height == plate.height;
}

bool isVehicleClass(int32_t classid) { return classid >= 2 && classid <= 5; }

// |dx| / width + |dy| / height from the doubled centres of plate and object, in 32-bit floats.
float linkDistance(const ObjectBox& object, const PlateResult& plate) {
  const int64_t dx = (2 * int64_t{plate.x} + plate.width) - (2 * int64_t{object.x} + object.width);
  const int64_t dy =
      (2 * int64_t{plate.y} + plate.height) - (2 * int64_t{object.y} + object.height);
  return static_cast<float>(std::llabs(dx)) / static_cast<float>(object.width) +
         static_cast<float>(std::llabs(dy)) / static_cast<float>(object.height);
}

}  // namespace

std::vector<std::vector<PlateResult>> filterAndLinkPlates(
    const std::vector<std::vector<PlateResult>>& plates,
    std::vector<std::vector<ObjectBox>>& objects, int32_t minSymbolsPlate,
    int32_t maxSymbolsPlate) {
  std::vector<std::vector<PlateResult>> kept(plates.size());
  for (std::size_t image = 0; image < plates.size(); ++image) {
    auto* imageObjects = image < objects.size() ? &objects[image] : nullptr;
    for (const auto& plate : plates[image]) {
      if (plate.strings.empty()) continue;
      const auto length = static_cast<int64_t>(plate.strings[0].size());
      if (length < minSymbolsPlate || length > maxSymbolsPlate) continue;
      kept[image].push_back(plate);
      if (!imageObjects) continue;
      ObjectBox* winner = nullptr;
      float best = 0.0f;
      for (auto& object : *imageObjects) {
        if (object.imagenum != -1 || !isVehicleClass(object.classid) || !contains(object, plate))
          continue;
        const float distance = linkDistance(object, plate);
        if (!winner || distance < best) {
          winner = &object;
          best = distance;
        }
      }
      if (winner) winner->imagenum = static_cast<int32_t>(kept[image].size() - 1);
    }
  }
  return kept;
}

}  // namespace zorvik

using namespace zorvik;

ZorvikObject::ZorvikObject(const DataConfig& config, const StagesFactory& makeStages,
                           const EngineOptions& options)
    : options_(options) {
  initModels(config, makeStages);
  plateTemplates = PlateTemplates::fromFile(config.templatesfile, *options_.logger);
}

ZorvikObject::ZorvikObject(const DataConfig& config, PlateTemplates templates,
                           const StagesFactory& makeStages, const EngineOptions& options)
    : options_(options) {
  initModels(config, makeStages);
  plateTemplates = std::move(templates);
  plateTemplates.logger = options_.logger;
}

void ZorvikObject::initModels(const DataConfig& config, const StagesFactory& makeStages) {
  batchSize = config.batchSize;
  if (batchSize != 1) {
    startState = 2;
    return;
  }
  stages = makeStages(config, options_);
  if (stages) plateImageWidth = stages->plateImageWidth();
}

int32_t ZorvikObject::getInitError() const {
  if (startState == 2) return ZORVIK_BATCH_SIZE_NOT_ONE;
  if (!stages) return ZORVIK_MODEL_NOT_LOADED;
  if (int32_t status = stages->detectionStatus()) return status;
  if (int32_t status = stages->classificationStatus()) return status;
  if (int32_t status = stages->symbolsStatus()) return status;
  if (plateTemplates.loadFailed) return ZORVIK_TEMPLATES_NOT_LOADED;
  return ZORVIK_OK;
}

void ZorvikObject::applySettings(const ZorvikSetting& setting) {
  settings = setting;
  if (stages) stages->setDetectionThreshold(detectorThreshold(setting.detectConfThresh));
}

int32_t ZorvikObject::addImage(const unsigned char* bytes, int32_t length) {
  if (imageBatch.size() >= static_cast<std::size_t>(std::max(batchSize, 0)))
    return ZORVIK_BATCH_FULL;
  // The decoder refuses an empty buffer by throwing; there is nothing to decode anyway.
  if (bytes == nullptr || length <= 0) return ZORVIK_IMAGE_NOT_DECODED;
  // Formats other than JPEG, PNG and BMP, and pictures beyond the budget, are not decoded at
  // all: a small file can claim a picture of gigabytes.
  if (!qoks::imageWithinBudget(bytes, static_cast<std::size_t>(length)))
    return ZORVIK_IMAGE_NOT_DECODED;
  // A BMP frame goes into the engine's frame buffer, which the batch holds until the recognition
  // is over; while anything else still holds it, the frame gets a buffer of its own.
  switch (readBmpFrame(bytes, length, frameBuffer_)) {
    case BmpRead::read:
      imageBatch.push_back(frameBuffer_);
      return ZORVIK_OK;
    case BmpRead::broken:
      return ZORVIK_IMAGE_NOT_DECODED;
    case BmpRead::notBmp:
    case BmpRead::otherLayout:
      break;
  }
  // Other formats are decoded into a new image: the decoder cannot say whether it wrote into a
  // buffer it was given, so no buffer is reused for them. The caller's bytes are read where they
  // lie.
  const cv::Mat encoded(1, length, CV_8U, const_cast<unsigned char*>(bytes));
  cv::Mat image;
  try {
    image = cv::imdecode(encoded, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    options_.logger->log(std::string("[ZORVIK] ") + e.what());
    image.release();
  }
  if (image.empty()) return ZORVIK_IMAGE_NOT_DECODED;
  imageBatch.push_back(std::move(image));
  return ZORVIK_OK;
}

int32_t ZorvikObject::recognizePlates(std::vector<cv::Mat> images) {
  plateResults.clear();
  objectResults.clear();
  if (images.empty()) return ZORVIK_NO_IMAGES;
  for (const auto& image : images) {
    if (image.type() != CV_8UC3) return ZORVIK_WRONG_IMAGE_TYPE;
  }
  if (!stages) return ZORVIK_MODEL_NOT_LOADED;

  auto detections = stages->detectPlates(images);
  if (detections.empty()) return stages->detectionStatus();

  // Plates go on to be read, those under the camera's threshold only where no sure plate lies
  // (unsure_plates.h); every other detection over the camera's threshold is an object of its
  // image.
  std::vector<std::vector<PlateDetection>> plateDetections(detections.size());
  objectResults.resize(detections.size());
  for (std::size_t image = 0; image < detections.size(); ++image) {
    for (const auto& detection : detections[image]) {
      if (detection.classid == 0) {
        plateDetections[image].push_back(detection);
      } else if (isSureBox(detection.score, settings.detectConfThresh)) {
        objectResults[image].push_back({detection.x, detection.y, detection.width, detection.height,
                                        detection.score, detection.classid, -1});
      }
    }
    dropUnsureBoxesOverSure(plateDetections[image], settings.detectConfThresh);
  }

  std::vector<std::vector<PlateResult>> read;
  if (int32_t status = stages->readPlates(*this, images, plateDetections, read)) return status;
  for (std::size_t image = 0; image < read.size() && image < plateDetections.size(); ++image)
    dropUnsureReadings(read[image], plateDetections[image], settings.detectConfThresh);
  if (!read.empty()) {
    plateResults = filterAndLinkPlates(read, objectResults, settings.minSymbolsPlate,
                                       settings.maxSymbolsPlate);
  }

  if (settings.mem) {
    feedMemory(resultMemories[static_cast<std::size_t>(memoryStream)], plateResults,
               settings.memoryNumberFrames);
  }
  for (auto& plates : plateResults) {
    for (auto& plate : plates) {
      for (auto& text : plate.strings)
        text = convertResultString(text, settings.typeResultNumberStr);
    }
  }
  return ZORVIK_OK;
}

std::vector<std::vector<MemNumber>> ZorvikObject::getResultMem() const {
  return reportMemory(resultMemories[static_cast<std::size_t>(memoryStream)],
                      settings.memoryNumberRepeat, settings.typeResultNumberStr);
}
