#pragma once
// The engine behind an engine handle: settings, templates, the image stages, the image batch, the
// results of the last recognition and the result memories, with the recognition driver.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"
#include "engine/reading/data_config.h"
#include "engine/reading/plate_strings.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/recognition_stages.h"
#include "engine/reading/result_memory.h"

namespace zorvik {

// Makes the image stages for a data configuration with the engine's options (createModelStages
// in production).
using StagesFactory =
    std::function<std::unique_ptr<RecognitionStages>(const DataConfig&, const EngineOptions&)>;

// Filters the plates of each image by their symbol count and links each kept plate to the vehicle
// that contains it (driver step 10). Returns the kept plates per image; sets `imagenum` of linked
// objects.
std::vector<std::vector<PlateResult>> filterAndLinkPlates(
    const std::vector<std::vector<PlateResult>>& plates,
    std::vector<std::vector<ObjectBox>>& objects, int32_t minSymbolsPlate, int32_t maxSymbolsPlate);

}  // namespace zorvik

struct ZorvikObject {
  // Builds the engine for ZorvikInit: templates from the file named by `templatesfile`. The
  // engine's log lines go to `options.logger` (the standard error stream by default).
  explicit ZorvikObject(const zorvik::DataConfig& config,
                        const zorvik::StagesFactory& makeStages = zorvik::createModelStages,
                        const zorvik::EngineOptions& options = {});
  // Builds the engine with the given templates (ZorvikInit2 reads them from its text).
  ZorvikObject(const zorvik::DataConfig& config, zorvik::PlateTemplates templates,
               const zorvik::StagesFactory& makeStages = zorvik::createModelStages,
               const zorvik::EngineOptions& options = {});

  ZorvikObject(const ZorvikObject&) = delete;
  ZorvikObject& operator=(const ZorvikObject&) = delete;

  // Start-up status: 16 batch size not 1, the first non-zero holder status (detection,
  // classification, symbols), 8 templates not loaded, else 0.
  int32_t getInitError() const;
  void applySettings(const ZorvikSetting& setting);
  // Decodes an encoded image into the batch: 12 batch full, 11 not decodable, else 0. An
  // uncompressed 24-bit BMP is read without the decoder; a BMP whose header does not fit the bytes
  // is not decodable. The caller's bytes are not kept: they may go away on return.
  int32_t addImage(const unsigned char* bytes, int32_t length);
  // The recognition driver; replaces the results of the last recognition.
  int32_t recognizePlates(std::vector<cv::Mat> images);
  // The numbers report of the selected result memory.
  std::vector<std::vector<MemNumber>> getResultMem() const;

  // The sink of the engine's log lines (its options' logger).
  zorvik::Logger& logger() const { return *options_.logger; }

  // The image stages: they own the plate detector, the symbol classifier and the symbols detector.
  std::unique_ptr<zorvik::RecognitionStages> stages;
  ZorvikSetting settings;
  std::vector<std::vector<PlateResult>> plateResults;
  std::vector<std::vector<ObjectBox>> objectResults;
  std::array<zorvik::ResultMemory, zorvik::ResultMemoryCount> resultMemories;
  zorvik::PlateTemplates plateTemplates;
  float symbolThreshold = zorvik::SymbolThreshold;
  int32_t memoryStream = 0;
  int32_t plateImageWidth = 0;
  int32_t startState = 0;
  std::vector<cv::Mat> imageBatch;
  int32_t batchSize = 1;

 private:
  void initModels(const zorvik::DataConfig& config, const zorvik::StagesFactory& makeStages);

  zorvik::EngineOptions options_;
  // The pixels of the last frame added, kept for the next frame of the same size.
  cv::Mat frameBuffer_;
};
