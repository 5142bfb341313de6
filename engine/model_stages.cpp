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
    const bool warp = engine.settings.correctPlateGeometry;
    const int32_t status = readCuts(engine, images, plateDetections, warp, plates);
    if (status != 0 || !warp) return status;
    // The outline a plate was warped to may be a field inside it (the region field of a Kazakh
    // plate, cut off by its frame line) or may cut its end symbols; the straight cut of the box
    // holds every symbol the box does. A plate that reads no template wholly is read again from it,
    // and that reading is taken only when it does. Plates that read wholly cost nothing more.
    const std::vector<std::vector<PlateDetection>> again =
        platesToReadAgain(plateDetections, plates);
    if (again.empty()) return 0;
    std::vector<std::vector<PlateResult>> straight;
    const int32_t againStatus = readCuts(engine, images, again, false, straight);
    if (againStatus != 0) return againStatus;
    takeWholeReadings(again, straight, plates);
    return 0;
  }

 private:
  // Rectification (the plates warped to their outline or not), symbols, classes and strings of the
  // plate detections of class 0.
  int32_t readCuts(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                   const std::vector<std::vector<PlateDetection>>& plateDetections, bool warp,
                   std::vector<std::vector<PlateResult>>& plates) {
    plates.clear();
    const RectifiedPlates rectified =
        rectifyPlate(images, plateDetections, engine.settings.minPlateHeight,
                     engine.settings.minPlateWidth, engine.plateImageWidth, warp);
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

  PlateDetector detector_;
  SymbolClassifier classifier_;
  SymbolDetector symbols_;
};

}  // namespace

std::unique_ptr<RecognitionStages> createModelStages(const DataConfig& config) {
  return std::make_unique<ModelStages>(config);
}

}  // namespace zorvik
