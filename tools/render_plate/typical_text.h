#pragma once
// A typical plate text for a template, made from its structure: letters for 'A', digits for
// '0' and '1', the region in brackets and the lines joined by '*', as recognition reports them.
#include <string>

#include "stream/render/plate_template.h"

namespace qoks::tools {

std::string typicalPlateText(const render::PlateTemplate& t, unsigned seed = 0);

}  // namespace qoks::tools
