#pragma once
// The zone factories: each knows a fixed list of template names and makes their drawers.
#include <memory>
#include <string>

#include "stream/render/plate_draw.h"
#include "stream/render/plate_template.h"

namespace qoks::render {

// Sets the drawing defaults of every template (the face included).
void setDrawingDefaults(PlateTemplate& t, const std::string& fontFace);

std::shared_ptr<PlateDraw> createPlateDrawRus(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawKz(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawUz(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawTj(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawAz(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawBy(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawAm(PlateTemplate t, const std::string& fontFace);
std::shared_ptr<PlateDraw> createPlateDrawKg(PlateTemplate t, const std::string& fontFace);

}  // namespace qoks::render
