#pragma once
// The plate image generator: reads the plate template file once, keeps one drawer per template
// name and draws clean synthetic plates on request.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "stream/render/plate_draw.h"
#include "stream/render/plate_template.h"

namespace qoks::render {

struct PlateImageGenerator {
  std::string fontFace = "arial";
  std::filesystem::path fontPath;  // the private font file when one was added
  std::map<std::string, std::shared_ptr<PlateDraw>> drawers;
};

// A new generator: the plate font "RoadNumbers2.0.ttf" from `fontsFolder` when present, else
// "arial"; then the templates of `templatesPath`. A failed reading is reported on the error
// stream and leaves the templates read so far.
PlateImageGenerator* initPlateImageGenerator(const std::string& templatesPath,
                                             const std::filesystem::path& fontsFolder);
// Reads the template file into the generator's drawers; false on any failure.
bool loadPlateTemplates(PlateImageGenerator& generator, const std::string& templatesPath);
// The drawer's picture of `plateText` at line height 80, or an empty image for an unknown name.
// Drawer exceptions pass to the caller.
cv::Mat drawPlateByTemplate(const PlateImageGenerator* generator, const std::string& plateText,
                            const std::string& templateName);
// The same, also filling `layout` with the box of every drawn symbol and of each text line.
cv::Mat drawPlateByTemplate(const PlateImageGenerator* generator, const std::string& plateText,
                            const std::string& templateName, PlateLayout& layout);
// Removes the private font the generator added and frees it; null does nothing.
void deletePlateImageGenerator(PlateImageGenerator* generator);

// The drawer for a template by its name (zone factories), or null when no factory knows it.
std::shared_ptr<PlateDraw> createPlateDraw(const std::string& fontFace, PlateTemplate t);

// The line height the generator draws with.
inline constexpr int kPlateLineHeight = 80;

}  // namespace qoks::render
