// The recognition stages on the three neural networks: plate detection, rectification, symbol
// detection and classification, plate strings.
#include <memory>

#include "engine/data_config.h"
#include "engine/model_runner.h"
#include "engine/plate_strings.h"
#include "engine/recognition_stages.h"
#include "engine/rectify.h"
#include "engine/symbols.h"
#include "engine/zorvik_object.h"

namespace zorvik {

namespace {

class ModelStages : public RecognitionStages {
 public:
  explicit ModelStages(const DataConfig& config)
      : detector_(nativePath(config.detectionmodelpath), config.batchSize, config.mode),
        classifier_(nativePath(config.classificationmodelpath), config.mode),
        symbols_(nativePath(config.symbolsdetectmodelpath), config.mode) {}

  int32_t detectionStatus() const override { return detector_.status; }
  int32_t classificationStatus() const override { return classifier_.status; }
  int32_t symbolsStatus() const override { return symbols_.status; }
  int32_t plateImageWidth() const override { return symbols_.canvasSize(); }
  void setDetectionThreshold(float threshold) override {
    detector_.model.scoreThreshold = threshold;
  }

  std::vector<std::vector<PlateDetection>> detectPlates(
      const std::vector<cv::Mat>& images) override {
    return detector_.detectPlates(images);
  }

  int32_t readPlates(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                     const std::vector<std::vector<PlateDetection>>& plateDetections,
                     std::vector<std::vector<PlateResult>>& plates) override {
    plates.clear();
    const RectifiedPlates rectified = rectifyPlate(
        images, plateDetections, engine.settings.minPlateHeight, engine.settings.minPlateWidth,
        engine.plateImageWidth, engine.settings.correctPlateGeometry);
    std::vector<SymbolSet> sets = symbols_.detectSymbols(rectified.plateImages);
    // A failed step of the symbols network is final and reported, never a silent "no plates".
    if (symbols_.status != 0) return symbols_.status;
    separateFlaggedSymbols(sets);
    if (sets.empty()) return 0;
    const ClassifiedSymbols classified = classifier_.classifySymbols(rectified.plateImages, sets);
    PlateReadingOptions options;
    options.templates = &engine.plateTemplates;
    options.templateCountries = engine.settings.templateCountries;
    options.expandedResult = engine.settings.expandedResult;
    options.symbolThreshold = engine.symbolThreshold;
    plates = assemblePlateStrings(options, plateDetections, classified.symbolRefs,
                                  classified.probabilities, sets, rectified.detectionIndexes);
    return 0;
  }

 private:
  PlateDetector detector_;
  SymbolClassifier classifier_;
  SymbolDetector symbols_;
};

}  // namespace

std::unique_ptr<RecognitionStages> createModelStages(const DataConfig& config) {
  return std::make_unique<ModelStages>(config);
}

}  // namespace zorvik
