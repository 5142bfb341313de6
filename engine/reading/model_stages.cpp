// The recognition stages on the three neural networks: plate detection, rectification, symbol
// detection and classification, plate strings.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "engine/networks/model_runner.h"
#include "engine/reading/data_config.h"
#include "engine/reading/plate_strings.h"
#include "engine/reading/recognition_stages.h"
#include "engine/reading/rectify.h"
#include "engine/reading/recut.h"
#include "engine/reading/symbols.h"
#include "engine/reading/unsure_plates.h"
#include "engine/reading/zorvik_object.h"

namespace zorvik {

namespace {

// The smallest plate box rectification reads (no limit at zero).
struct PlateSizeLimit {
  int32_t width = 0;
  int32_t height = 0;
};

// One plate box on its way through the stages: the box read, the plate image rectification cut
// from it, the reading of its symbols and where those symbols lie.
struct PlateRecord {
  std::size_t image = 0;  // its source image in the batch
  PlateDetection box;
  PlateImage cut;  // no image when rectification left the box out
  PlateResult reading;
  SymbolSpan span;
  // Every reading of the plate's cuts that fits a template wholly (its own and those of its second
  // cuts), for takeAgreedReading.
  std::vector<PlateResult> wholeReadings;
};

// Gives `plate` the whole readings of `again`, a second cut of it.
void keepWholeReadings(PlateRecord& again, PlateRecord& plate) {
  std::move(again.wholeReadings.begin(), again.wholeReadings.end(),
            std::back_inserter(plate.wholeReadings));
  again.wholeReadings.clear();
}

// The pixel rectangle of a detected box.
cv::Rect boxOf(const PlateDetection& detected) {
  return {detected.x, detected.y, detected.width, detected.height};
}

// A new record for a second reading of `plate`, from `box` in the same image.
PlateRecord readAgainAt(const PlateRecord& plate, const PlateDetection& box) {
  PlateRecord again;
  again.image = plate.image;
  again.box = box;
  return again;
}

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
    std::vector<PlateRecord> records;
    for (std::size_t i = 0; i < plateDetections.size() && i < images.size(); ++i)
      for (const PlateDetection& box : plateDetections[i])
        records.push_back({i, box, {}, {}, {}, {}});
    const PlateSizeLimit limit{engine.settings.minPlateWidth, engine.settings.minPlateHeight};
    if (const int32_t status = readBoxes(engine, images, limit, records)) return status;
    if (const int32_t status = readTightenedBoxes(engine, images, records)) return status;
    // Last, each plate takes the reading its cuts agree on, where that is not the one it kept, and
    // a sure box's plate that kept a reading of no template a cut's whole reading of more symbols.
    for (PlateRecord& plate : records) {
      takeAgreedReading(plate.box, plate.wholeReadings, plate.reading);
      if (isSureBox(plate.box.score, engine.settings.detectConfThresh))
        takeWholeReading(plate.box, plate.wholeReadings, engine.settings.minSymbolsPlate,
                         plate.reading);
    }
    // Per image, one entry per plate detection, in the detections' order; no entries at all when
    // rectification cut no plate.
    plates.clear();
    const auto wasCut = [](const PlateRecord& plate) { return !plate.cut.image.empty(); };
    if (std::none_of(records.begin(), records.end(), wasCut)) return 0;
    plates.resize(plateDetections.size());
    for (PlateRecord& plate : records) plates[plate.image].push_back(std::move(plate.reading));
    return 0;
  }

 private:
  // A plate whose symbols stand small in its plate image (its box loose around it) is read again
  // from the box around its symbols, unless it read surely from a box hardly larger (recut.h). The
  // tightened box is read whatever its size: the plate's own box passed the size limit. An unsure
  // box read with little confidence is read no more (readsAgain), here or in readBoxes.
  int32_t readTightenedBoxes(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                             std::vector<PlateRecord>& records) {
    std::vector<PlateRecord*> loose;
    std::vector<PlateRecord> tightened;
    for (PlateRecord& plate : records) {
      if (!readsAgain(plate.box, plate.reading, engine.settings.detectConfThresh)) continue;
      const cv::Mat& image = images[plate.image];
      const cv::Rect box = recutBox(plate.box, plate.reading, plate.span, image.cols, image.rows);
      if (box.empty()) continue;
      loose.push_back(&plate);
      tightened.push_back(
          readAgainAt(plate, {plate.box.score, box.x, box.y, box.width, box.height, 0}));
    }
    if (tightened.empty()) return 0;
    if (const int32_t status = readBoxes(engine, images, {}, tightened)) return status;
    for (std::size_t k = 0; k < loose.size(); ++k) {
      keepWholeReadings(tightened[k], *loose[k]);
      takeRecutReading(loose[k]->box, tightened[k].reading, tightened[k].span, loose[k]->reading,
                       loose[k]->span);
    }
    return 0;
  }

  // The first reading of the plate boxes: the plates warped to their outline (with
  // correctPlateGeometry), and read again from the straight cut of their box when that reading
  // fits no template wholly or an unsurely read end symbol stands at an end of the warped image
  // (readsStraightAgain). The outline a plate was warped to may be a field inside it (the region
  // field of a Kazakh plate, cut off by its frame line) or may cut its end symbols; the straight
  // cut of the box holds every symbol the box does. A straight reading is taken when it reads
  // wholly and the first does not, or when it holds the end symbol the first cut cut off (either
  // fitting a template or neither; prefersSecondCutReading). Then a plate whose cut shows its box
  // may stop short of the plate (widenedEnd: a reading that fits with its symbols up to the cut's
  // end, or a reading that fits no template) is read again from its box widened at that end, and
  // that reading is taken only when it is the plate's reading with a sure end symbol more
  // (prefersWidenedReading: junk read wholly from a wider box would be reported). Plates that read
  // wholly clear of their plate image's ends cost nothing more.
  int32_t readBoxes(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                    const PlateSizeLimit& limit, std::vector<PlateRecord>& records) {
    const bool warp = engine.settings.correctPlateGeometry;
    const int32_t status = readCuts(engine, images, warp, limit, records);
    if (status != 0 || !warp) return status;
    std::vector<PlateRecord*> again;
    std::vector<PlateRecord> straight;
    const float cameraThreshold = engine.settings.detectConfThresh;
    for (PlateRecord& plate : records) {
      if (!readsAgain(plate.box, plate.reading, cameraThreshold) ||
          !readsStraightAgain(plate.reading, plate.span, plate.cut.image.cols))
        continue;
      again.push_back(&plate);
      straight.push_back(readAgainAt(plate, plate.box));
    }
    if (const int32_t againStatus =
            readSecondCuts(engine, images, false, limit, again, straight, prefersSecondCutReading))
      return againStatus;
    // The span widenedEnd judges a plate by: its own, but for a plate that kept a warped reading
    // fitting no template, that of its straight reading.
    std::vector<const SymbolSpan*> straightSpans(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) straightSpans[k] = &records[k].span;
    for (std::size_t k = 0; k < again.size(); ++k)
      if (again[k]->span.frame.warped && !readsWholly(again[k]->reading))
        straightSpans[static_cast<std::size_t>(again[k] - records.data())] = &straight[k].span;
    std::vector<PlateRecord*> cutShort;
    std::vector<PlateRecord> widened;
    for (std::size_t k = 0; k < records.size(); ++k) {
      PlateRecord& plate = records[k];
      if (plate.cut.image.empty() || !readsAgain(plate.box, plate.reading, cameraThreshold))
        continue;
      const bool lacksLetter = mayLackLeadingLetter(plate.reading, engine.plateTemplates,
                                                    engine.settings.templateCountries);
      const bool lacksRegion =
          mayLackRegion(plate.reading, engine.plateTemplates, engine.settings.templateCountries);
      const std::optional<PlateEnd> end = widenedEnd(
          plate.reading, *straightSpans[k], plate.cut.image.cols, lacksLetter, lacksRegion);
      if (!end) continue;
      const cv::Rect box = boxOf(plate.box);
      const cv::Rect wider = widenedReadBox(box, images[plate.image].cols, *end);
      if (wider == box) continue;
      cutShort.push_back(&plate);
      widened.push_back(readAgainAt(plate, {plate.box.score, wider.x, wider.y, wider.width,
                                            wider.height, plate.box.classid}));
    }
    return readSecondCuts(engine, images, warp, limit, cutShort, widened, prefersWidenedReading);
  }

  // Reads the second cuts `second` of the plates `first` (one each) and gives each plate its second
  // reading where `prefers` says so; the plate keeps the box it was detected with.
  int32_t readSecondCuts(const ZorvikObject& engine, const std::vector<cv::Mat>& images, bool warp,
                         const PlateSizeLimit& limit, const std::vector<PlateRecord*>& first,
                         std::vector<PlateRecord>& second,
                         bool (*prefers)(const PlateResult&, const PlateResult&,
                                         const SymbolSpan&)) {
    if (second.empty()) return 0;
    if (const int32_t status = readCuts(engine, images, warp, limit, second)) return status;
    for (std::size_t k = 0; k < first.size(); ++k) {
      keepWholeReadings(second[k], *first[k]);
      if (!prefers(first[k]->reading, second[k].reading, second[k].span)) continue;
      first[k]->reading = std::move(second[k].reading);
      placeAtDetection(first[k]->reading, first[k]->box);
      first[k]->span = second[k].span;
    }
    return 0;
  }

  // Rectification (the plates warped to their outline or not), symbols, classes and strings of
  // each plate record, and the span of its symbols. Boxes rectification leaves out read nothing.
  int32_t readCuts(const ZorvikObject& engine, const std::vector<cv::Mat>& images, bool warp,
                   const PlateSizeLimit& limit, std::vector<PlateRecord>& records) {
    // The networks read the plate images of every record cut, as one batch in the records' order.
    std::vector<PlateRecord*> cut;
    std::vector<cv::Mat> plateImages;
    std::vector<PlateDetection> boxes;
    for (PlateRecord& plate : records) {
      const cv::Mat& image = images[plate.image];
      if (!isReadableBox(plate.box, image, limit.height, limit.width)) continue;
      const cv::Rect box = boxOf(plate.box);
      plate.cut = cutPlateImage(image, box, engine.plateImageWidth, warp);
      if (plate.cut.image.empty()) continue;  // a size below one pixel: the box is left out
      cut.push_back(&plate);
      plateImages.push_back(plate.cut.image);
      boxes.push_back(plate.box);
    }
    const std::vector<std::vector<cv::Mat>> batch{std::move(plateImages)};
    std::vector<SymbolSet> sets = symbols_.detectSymbols(batch);
    // A failed step of the symbols network is final and reported, never a silent "no plates".
    if (symbols_.status != 0) return symbols_.status;
    separateFlaggedSymbols(sets);
    if (sets.empty()) return 0;
    const ClassifiedSymbols classified = classifier_.classifySymbols(batch, sets);
    PlateReadingOptions options;
    options.templates = &engine.plateTemplates;
    options.templateCountries = engine.settings.templateCountries;
    options.expandedResult = engine.settings.expandedResult;
    options.symbolThreshold = engine.symbolThreshold;
    std::vector<int32_t> order(cut.size());
    for (std::size_t k = 0; k < cut.size(); ++k) order[k] = static_cast<int32_t>(k);
    std::vector<std::vector<PlateResult>> read = assemblePlateStrings(
        options, {boxes}, classified.symbolRefs, classified.probabilities, sets, {order});
    // Each set's plateIndex is its plate's place in the batch.
    for (const SymbolSet& set : sets) {
      const auto k = static_cast<std::size_t>(set.plateIndex);
      PlateRecord& plate = *cut[k];
      plate.reading = std::move(read[0][k]);
      plate.span = symbolSpan(set, plate.cut.image.rows, plate.cut.frame);
      readEndScores(plate.span, set, classified);
      if (readsWholly(plate.reading)) plate.wholeReadings.push_back(plate.reading);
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
