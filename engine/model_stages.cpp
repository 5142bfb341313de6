// The recognition stages on the three neural networks: plate detection, rectification, symbol
// detection and classification, plate strings.
#include <memory>

#include "engine/data_config.h"
#include "engine/model_runner.h"
#include "engine/plate_strings.h"
#include "engine/recognition_stages.h"
#include "engine/rectify.h"
#include "engine/recut.h"
#include "engine/symbols.h"
#include "engine/zorvik_object.h"

namespace zorvik {

namespace {

// The smallest plate box rectification reads (no limit at zero).
struct PlateSizeLimit {
  int32_t width = 0;
  int32_t height = 0;
};

class ModelStages : public RecognitionStages {
 public:
  ModelStages(const DataConfig& config, const EngineOptions& options)
      : detector_(nativePath(config.detectionmodelpath), config.batchSize, config.mode, options),
        classifier_(nativePath(config.classificationmodelpath), config.mode, options),
        symbols_(nativePath(config.symbolsdetectmodelpath), config.mode, options) {}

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
    const PlateSizeLimit limit{engine.settings.minPlateWidth, engine.settings.minPlateHeight};
    std::vector<std::vector<SymbolSpan>> spans;
    const int32_t status = readBoxes(engine, images, plateDetections, limit, plates, spans);
    if (status != 0) return status;
    // A plate whose symbols stand small in its plate image (its box loose around it) is read
    // again from the box around its symbols, unless it read surely from a box hardly larger
    // (recut.h).
    const std::vector<std::vector<PlateDetection>> recut =
        platesToRecut(plateDetections, plates, spans, images);
    if (recut.empty()) return 0;
    // The tightened box is read whatever its size: the plate's own box passed the size limit.
    std::vector<std::vector<PlateResult>> second;
    std::vector<std::vector<SymbolSpan>> secondSpans;
    const int32_t recutStatus = readBoxes(engine, images, recut, {}, second, secondSpans);
    if (recutStatus != 0) return recutStatus;
    takeRecutReadings(plateDetections, recut, second, plates);
    return 0;
  }

 private:
  // The first reading of the plate boxes: the plates warped to their outline (with
  // correctPlateGeometry), and read again from the straight cut of their box when that reading
  // fits no template wholly. The outline a plate was warped to may be a field inside it (the
  // region field of a Kazakh plate, cut off by its frame line) or may cut its end symbols; the
  // straight cut of the box holds every symbol the box does. The straight reading is taken only
  // when it reads wholly. Plates that read wholly cost nothing more.
  int32_t readBoxes(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                    const std::vector<std::vector<PlateDetection>>& plateDetections,
                    const PlateSizeLimit& limit, std::vector<std::vector<PlateResult>>& plates,
                    std::vector<std::vector<SymbolSpan>>& spans) {
    const bool warp = engine.settings.correctPlateGeometry;
    const int32_t status = readCuts(engine, images, plateDetections, warp, limit, plates, spans);
    if (status != 0 || !warp) return status;
    const std::vector<std::vector<PlateDetection>> again =
        platesToReadAgain(plateDetections, plates);
    if (again.empty()) return 0;
    std::vector<std::vector<PlateResult>> straight;
    std::vector<std::vector<SymbolSpan>> straightSpans;
    const int32_t againStatus =
        readCuts(engine, images, again, false, limit, straight, straightSpans);
    if (againStatus != 0) return againStatus;
    for (const PlateIndex& taken : takeWholeReadings(again, straight, plates))
      spans[taken.image][taken.plate] = straightSpans[taken.image][taken.plate];
    return 0;
  }

  // Rectification (the plates warped to their outline or not), symbols, classes and strings of the
  // plate detections of class 0, and the span of each plate's symbols (parallel to plates).
  int32_t readCuts(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                   const std::vector<std::vector<PlateDetection>>& plateDetections, bool warp,
                   const PlateSizeLimit& limit, std::vector<std::vector<PlateResult>>& plates,
                   std::vector<std::vector<SymbolSpan>>& spans) {
    plates.clear();
    spans.clear();
    const RectifiedPlates rectified = rectifyPlate(images, plateDetections, limit.height,
                                                   limit.width, engine.plateImageWidth, warp);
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
    std::vector<std::vector<PlateResult>> read =
        assemblePlateStrings(options, plateDetections, classified.symbolRefs,
                             classified.probabilities, sets, rectified.detectionIndexes);
    // Each reading at its detection's place (the assembly gives the k-th rectified plate's at k).
    plates.resize(plateDetections.size());
    for (std::size_t i = 0; i < plateDetections.size(); ++i) {
      plates[i].resize(plateDetections[i].size());
      if (i >= rectified.detectionIndexes.size()) continue;
      for (std::size_t k = 0; k < rectified.detectionIndexes[i].size(); ++k)
        plates[i][static_cast<std::size_t>(rectified.detectionIndexes[i][k])] =
            std::move(read[i][k]);
    }
    spans.resize(plateDetections.size());
    for (std::size_t i = 0; i < plateDetections.size(); ++i)
      spans[i].resize(plateDetections[i].size());
    for (const SymbolSet& set : sets) {
      const auto i = static_cast<std::size_t>(set.imageIndex);
      const auto p = static_cast<std::size_t>(set.plateIndex);
      const auto d = static_cast<std::size_t>(rectified.detectionIndexes[i][p]);
      spans[i][d] = symbolSpan(set, rectified.plateImages[i][p].rows, rectified.frames[i][p]);
    }
    return 0;
  }

  PlateDetector detector_;
  SymbolClassifier classifier_;
  SymbolDetector symbols_;
};

}  // namespace

std::unique_ptr<RecognitionStages> createModelStages(const DataConfig& config,
                                                     const EngineOptions& options) {
  return std::make_unique<ModelStages>(config, options);
}

}  // namespace zorvik
