/*
 * Declares a family of drawers that turn a plate text into an image, each by its own override of
 * the const drawPlate inherited from PlateDraw. A constructor hands the template to the base
 * class, so the layout data is fixed when the drawer is created and a draw call brings just the
 * height, the text and the template name. Three of the classes take extra numbers beside the
 * template, which whoever creates the drawer has to supply.
 */
#pragma once
// The two-line plate layouts (each line `height` high, the plate twice that).
#include <string>
#include <utility>
#include <vector>

#include "stream/render/plate_draw.h"

namespace qoks::render {

class PlateDrawTwoLine : public PlateDraw {
 public:
  // Taking the template by value and moving it on leaves a caller's own template untouched;
  // explicit keeps a bare template from converting into a drawer unasked.
  explicit PlateDrawTwoLine(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineLeftZoneAndRegion : public PlateDraw {
 public:
  explicit PlateDrawTwoLineLeftZoneAndRegion(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineZoneRegionTogether : public PlateDraw {
 public:
  explicit PlateDrawTwoLineZoneRegionTogether(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineZoneLeft : public PlateDraw {
 public:
  explicit PlateDrawTwoLineZoneLeft(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineWithDashLastSymZoneLine2 : public PlateDraw {
 public:
  explicit PlateDrawTwoLineWithDashLastSymZoneLine2(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineWithDashLastSymZoneLine1 : public PlateDraw {
 public:
  explicit PlateDrawTwoLineWithDashLastSymZoneLine1(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineZoneLeftWinthSpace1 : public PlateDraw {
 public:
  // The base class is built first and consumes t; the member is then set from the parameter of the
  // same name, so neither step depends on the other.
  PlateDrawTwoLineZoneLeftWinthSpace1(PlateTemplate t, int spacePosition)
      : PlateDraw(std::move(t)), spacePosition(spacePosition) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
  // Belongs to the drawer, not to the template or the text: one drawer uses the same value for
  // each plate. The factory passes 1 for "ambase2".
  int spacePosition;
};

class PlateDrawTwoLineZoneLeftWinthAllSpaces : public PlateDraw {
 public:
  explicit PlateDrawTwoLineZoneLeftWinthAllSpaces(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

class PlateDrawTwoLineShiftPoitionLine2 : public PlateDraw {
 public:
  PlateDrawTwoLineShiftPoitionLine2(PlateTemplate t, float line2Width)
      : PlateDraw(std::move(t)), line2Width(line2Width) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
  // Stored as given by the creator, for example 0.8 for "kgpers_before2016_7a".
  float line2Width;
};

class PlateDrawTwoLineZone2Region1LeftTogeter : public PlateDraw {
 public:
  // Digits come before letters; both are int, so swapped arguments would still compile.
  PlateDrawTwoLineZone2Region1LeftTogeter(PlateTemplate t, int digitCount, int letterCount)
      : PlateDraw(std::move(t)), digitCount(digitCount), letterCount(letterCount) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
  // Set together with letterCount; "kgpers_after2016a" gets 3 and 3.
  int digitCount;
  int letterCount;
};

class PlateDrawTwoLineBlocksSym : public PlateDraw {
 public:
  explicit PlateDrawTwoLineBlocksSym(PlateTemplate t) : PlateDraw(std::move(t)) {}
  cv::Mat drawPlate(int height, const std::string& text,
                    const std::string& templateName) const override;
};

}  // namespace qoks::render
