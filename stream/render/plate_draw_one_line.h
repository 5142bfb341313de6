/*
 * Declares the drawers for plates with one text line, one class for each arrangement of main,
 * region and zone blocks. Each hands its PlateTemplate to the base class and overrides drawPlate,
 * which leaves the drawer unchanged, so one object can draw many texts. Two of them also hold the
 * places where blanks go. A text that a layout does not accept comes back as a blank plate without
 * a border, while some layouts throw std::out_of_range for an accepted text that is too short.
 */
#pragma once
// The one-line plate layouts.
#include <string>
#include <utility>
#include <vector>

#include "stream/render/plate_draw.h"

namespace qoks::render {

// Takes symbol heights from the template's height digits, one by one.
class PlateDrawOneLine : public PlateDraw {
 public:
  explicit PlateDrawOneLine(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Sets the first symbol apart in a framed block.
class PlateDrawTransit : public PlateDraw {
 public:
  explicit PlateDrawTransit(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Reads the text as main part, then region.
class PlateDrawOneLineLeftZone : public PlateDraw {
 public:
  explicit PlateDrawOneLineLeftZone(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Reads the text as region, then main part.
class PlateDrawOneLineRightZone : public PlateDraw {
 public:
  explicit PlateDrawOneLineRightZone(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Needs at least four bytes of text, or drawPlate throws.
class PlateDrawOneLineWithDash : public PlateDraw {
 public:
  explicit PlateDrawOneLineWithDash(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Needs at least one byte of text, or drawPlate throws.
class PlateDrawOneLineWithDashLastSym : public PlateDraw {
 public:
  explicit PlateDrawOneLineWithDashLastSym(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Accepts short texts and leaves the blocks they do not reach empty.
class PlateDrawOneLineTransitBy : public PlateDraw {
 public:
  explicit PlateDrawOneLineTransitBy(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawOneLineWithSpace : public PlateDraw {
 public:
  PlateDrawOneLineWithSpace(PlateTemplate t, int spacePosition)
      : PlateDraw(std::move(t)), spacePosition(spacePosition) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
  // Zero-based byte that the blank follows; -1 puts it in front. A text shorter than spacePosition
  // + 1 bytes throws.
  int spacePosition;
};

class PlateDrawOneLineWithIndexesSpaces : public PlateDraw {
 public:
  PlateDrawOneLineWithIndexesSpaces(PlateTemplate t, std::vector<int> spaceIndexes)
      : PlateDraw(std::move(t)), spaceIndexes(std::move(spaceIndexes)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
  // Zero-based bytes of the original text, strictly ascending; an index past the end adds nothing.
  std::vector<int> spaceIndexes;
};

// Needs both brackets in the text and three height factors.
class PlateDrawOneLineRegionAndZoneLeftTogeter : public PlateDraw {
 public:
  explicit PlateDrawOneLineRegionAndZoneLeftTogeter(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Accepts only a two-digit region in brackets, three digits and three Latin letters.
class PlateDrawOneLineRegionAndZoneLeftTogeterDiffHeighths : public PlateDraw {
 public:
  explicit PlateDrawOneLineRegionAndZoneLeftTogeterDiffHeighths(PlateTemplate t)
      : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

// Uses zoneSize as the width for the last symbol, not for the zone text.
class PlateDrawOneLineRegionAndZoneLeftTogeterRightLastSym : public PlateDraw {
 public:
  explicit PlateDrawOneLineRegionAndZoneLeftTogeterRightLastSym(PlateTemplate t)
      : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

}  // namespace qoks::render
