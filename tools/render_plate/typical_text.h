#pragma once
// A typical plate text for a drawer, made from its template's structure: letters for 'A', digits
// for '0' and '1', and the markup the drawer reads: the region in brackets and the lines joined
// by '*' for the layouts that split by parts, no markup for those that take the bytes as they
// stand, and one byte per structure position for the four-block layout.
#include <string>

#include "stream/render/plate_draw.h"

namespace qoks::tools {

std::string typicalPlateText(const render::PlateDraw& drawer, unsigned seed = 0);

}  // namespace qoks::tools
