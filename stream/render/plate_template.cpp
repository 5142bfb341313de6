/*
 * Resets, copies and clears plate templates. Clearing empties the texts and lists only, so
 * numbers, colours and flags keep their values until a reset or copy.
 */
#include "stream/render/plate_template.h"

namespace qoks::render {

void initPlateTemplate(PlateTemplate& t) { t = PlateTemplate{}; }

void copyPlateTemplate(PlateTemplate& to, const PlateTemplate& from) {
  if (&to == &from) return;
  to = from;
}

void destroyPlateTemplate(PlateTemplate& t) {
  t.name.clear();
  t.alphabet.clear();
  t.zone.clear();
  t.structure.clear();
  t.mandatory.clear();
  t.order.clear();
  t.lineStructs.clear();
  t.lineHeights.clear();
  t.heightFactors.clear();
  t.fontFace.clear();
}

}  // namespace qoks::render
