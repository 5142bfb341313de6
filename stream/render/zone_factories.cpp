/*
 * Turns a plate template into the drawer that renders it, by looking the template's name up in
 * per-zone tables of layout kinds and drawing parameters. Each zone factory builds its table once
 * and passes it to fromTable, which sets the defaults, lays the matching row's values over them
 * and has makeDrawer choose the drawer class. createPlateDraw tries the zones in a fixed order and
 * returns the first drawer it gets. A name that no table holds gives a null pointer, so callers
 * must test the result. The tables are constant once built, and each call works on its own copy of
 * the template.
 */
#include "stream/render/zone_factories.h"

#include <optional>
#include <vector>

#include "stream/render/plate_draw_one_line.h"
#include "stream/render/plate_draw_two_line.h"
#include "stream/render/plate_image_generator.h"

namespace qoks::render {
namespace {

// Selects the drawer class in makeDrawer. A new value needs a case there, otherwise its rows end
// in a null drawer and their names look unknown. Some kinds also take extra constructor arguments
// from the row: a space position, space indexes, a second-line width, or digit and letter counts.
enum class Kind {
  OneLine,
  Transit,
  OneLineLeftZone,
  OneLineRightZone,
  OneLineWithDash,
  OneLineWithDashLastSym,
  OneLineTransitBy,
  OneLineWithSpace,
  OneLineWithIndexesSpaces,
  OneLineRegionAndZoneLeftTogeter,
  OneLineRegionAndZoneLeftTogeterDiffHeighths,
  OneLineRegionAndZoneLeftTogeterRightLastSym,
  TwoLine,
  TwoLineLeftZoneAndRegion,
  TwoLineZoneRegionTogether,
  TwoLineZoneLeft,
  TwoLineWithDashLastSymZoneLine2,
  TwoLineWithDashLastSymZoneLine1,
  TwoLineZoneLeftWinthSpace1,
  TwoLineZoneLeftWinthAllSpaces,
  TwoLineShiftPoitionLine2,
  TwoLineZone2Region1LeftTogeter,
  TwoLineBlocksSym,
};

// One row of a zone factory's table. Unset values keep the drawing defaults.
struct Entry {
  // Must equal the template's name exactly, case included. The rows point at string literals,
  // which live as long as the program, so the row does not own the text.
  const char* name;
  Kind kind;
  // Appended to the template's heightFactors. The number of values depends on the row and ranges
  // from one ({0.93f} in kzbase1_1993) to five (the two-line rows with a left zone in the kz
  // table), so keep the length when changing a row.
  std::vector<float> factors;
  // Optional, because zero is a real setting here: a zoneSize of 0.0f replaces the default 0.15,
  // while an empty one leaves 0.15 in place.
  std::optional<float> aspectRatio;
  std::optional<float> zoneSize;
  std::optional<float> block2Size;
  std::optional<float> line2BlockSize;
  std::optional<Colour> background;
  std::optional<Colour> border;
  std::optional<Colour> symbol;
  std::optional<Colour> zone;
  // The two flags can only switch a feature on; false leaves the default, which is also false.
  bool zoneOnTop = false;
  bool line1AlignTop = false;
  // The fields from here on go to the constructors of particular kinds and do not enter the
  // template. For other kinds makeDrawer ignores them, so setting them there has no effect.
  int spacePosition = 0;
  std::vector<int> spaceIndexes;
  float line2Width = 0.0f;
  int digitCount = 0;
  int letterCount = 0;
};

// Stands for "keep the default" where row() needs a later positional argument. These constants,
// like the factor lists below, are read when a table is first built, so no factory may be called
// before this file's globals are initialised.
const std::nullopt_t none = std::nullopt;
// The order is blue, green, red: kRed has 255 in third place, and kYellow is green plus red.
const Colour kBlack(0, 0, 0, 0);
const Colour kWhite(255, 255, 255, 0);
const Colour kRed(0, 0, 255, 0);
const Colour kBlue(255, 0, 0, 0);
const Colour kYellow(0, 255, 255, 0);
const Colour kGreen(0, 255, 0, 0);

// Shorthands for the common colour sets.
Entry inverted(Entry e, const Colour& background) {
  // Sets background, border and symbols together. The region background has no field in a row, so
  // it keeps the default white even on a black or red plate.
  e.background = background;
  e.border = kWhite;
  e.symbol = kWhite;
  return e;
}
// Takes and returns the row by value, like the other helpers here, so that calls can be nested
// around row() inside a table. Border and symbols stay at their defaults, black.
Entry withBackground(Entry e, const Colour& background) {
  e.background = background;
  return e;
}
Entry onTop(Entry e) {
  e.zoneOnTop = true;
  return e;
}
Entry spaces(Entry e, std::vector<int> indexes) {
  e.spaceIndexes = std::move(indexes);
  return e;
}

// Mind the order of the trailing numbers: aspect ratio, zone size, block2Size, line2BlockSize. For
// kzmoto_2012 the arguments 0.85f, 0.38f, none, 0.43f give aspect 0.85, zone size 0.38, block2Size
// still at the default 0.19 and line2BlockSize 0.43.
Entry row(const char* name, Kind kind, std::vector<float> factors, std::optional<float> aspect,
          std::optional<float> zoneSize = std::nullopt, std::optional<float> block2 = std::nullopt,
          std::optional<float> line2Block = std::nullopt) {
  Entry e{};
  e.name = name;
  e.kind = kind;
  e.factors = std::move(factors);
  e.aspectRatio = aspect;
  e.zoneSize = zoneSize;
  e.block2Size = block2;
  e.line2BlockSize = line2Block;
  return e;
}

const std::vector<float> kRus1{0.927f, 0.707f};
// Also used by the 1993 two-line rows of the kz table, so a change here reaches beyond the rus
// plates.
const std::vector<float> kRus2{0.927f, 0.927f, 0.927f, 0.707f};

// Rows that pass none as the aspect, such as trailer_2 or retro_24, are drawn at the default 0.22.
// For base_1A the arguments 0.7f, none, 0.4f change the aspect and block2Size, while the zone size
// stays 0.15 and line2BlockSize stays 0.38.
std::vector<Entry> rusTable() {
  return {
      row("base_1", Kind::OneLine, kRus1, 0.21f),
      row("base_1A", Kind::TwoLine, kRus2, 0.7f, none, 0.4f),
      withBackground(row("public_1B", Kind::OneLine, kRus1, none), kYellow),
      row("trailer_2", Kind::OneLine, kRus1, none),
      row("motorbiketractor_3_4", Kind::TwoLine, kRus2, 0.7f, none, 0.4f),
      row("moto_4A", Kind::TwoLine, {0.927f, 0.707f, 0.927f}, 0.7f, none, 0.4f),
      onTop(row("moto_4B", Kind::TwoLine, kRus2, 0.7f, none, 0.4f)),
      inverted(row("army_5", Kind::OneLine, kRus1, 0.21f), kBlack),
      inverted(row("army_6", Kind::OneLine, kRus1, 0.21f), kBlack),
      onTop(inverted(row("army_7_8", Kind::TwoLine, kRus2, 0.7f, none, 0.4f), kBlack)),
      inverted(row("diplomat_9", Kind::OneLine, kRus1, 0.21f), kRed),
      inverted(row("diplomat_10", Kind::OneLine, {0.85f, 0.707f}, 0.21f), kRed),
      onTop(inverted(row("diplomat_11", Kind::TwoLine, kRus2, 0.7f, none, 0.4f), kRed)),
      row("transit_15", Kind::OneLine, kRus1, 0.21f),
      row("transit_16_17_18", Kind::TwoLine, {0.927f, 0.707f, 0.927f}, 0.7f, none, 0.4f),
      row("transit_19", Kind::Transit, {0.9f, 0.9f, 0.707f}, 0.21f),
      inverted(row("police_20", Kind::OneLine, kRus1, 0.26f), kBlue),
      inverted(row("police_21", Kind::OneLine, kRus1, 0.27f), kBlue),
      onTop(inverted(row("police_22", Kind::TwoLine, kRus2, 0.7f, none, 0.4f), kBlue)),
      row("retro_23", Kind::Transit, {0.9f, 0.9f, 0.707f}, 0.21f),
      row("retro_24", Kind::TwoLineBlocksSym, kRus2, none, none, 0.2f, 0.3f),
      onTop(row("retro_25", Kind::TwoLineBlocksSym, kRus2, none, none, 0.4f)),
      row("sport_26", Kind::Transit, {0.927f, 0.927f, 0.707f}, 0.2f),
      row("sport_27", Kind::TwoLineBlocksSym, kRus2, none, none, 0.2f, 0.3f),
      onTop(row("sport_28", Kind::TwoLineBlocksSym, kRus2, none, none, 0.2f, 0.3f)),
  };
}

std::vector<Entry> amTable() {
  Entry space1 =
      row("ambase2", Kind::TwoLineZoneLeftWinthSpace1, {0.55f, 0.99f, 0.99f}, 0.55f, 0.25f, 0.0f);
  // Set by hand because row() has no parameter for it; makeDrawer hands it to the drawer's
  // constructor. The two trailer rows below differ only in their space indexes, {2, 3} against {1,
  // 2}.
  space1.spacePosition = 1;
  return {
      row("ambase1", Kind::OneLineLeftZone, {0.55f, 0.99f}, 0.2f, 0.15f, 0.0f),
      row("ambase1a", Kind::OneLineLeftZone, {0.55f, 0.99f}, 0.2f, 0.15f, 0.0f),
      space1,
      spaces(row("amtrailer1", Kind::OneLineWithIndexesSpaces, {0.55f, 0.99f}, 0.205f, 0.16f, 0.0f),
             {2, 3}),
      spaces(
          row("amtrailer1a", Kind::OneLineWithIndexesSpaces, {0.55f, 0.99f}, 0.205f, 0.16f, 0.0f),
          {1, 2}),
  };
}

// The one-line row sets block2Size to zero explicitly, while the two-line row leaves it out and so
// gets the default 0.19.
std::vector<Entry> azTable() {
  return {
      row("azbase1", Kind::OneLineWithDash, {0.45f, 0.99f}, 0.19f, 0.11f, 0.0f),
      row("azbase2", Kind::TwoLineZoneLeft, {0.45f, 0.97f, 0.97f}, 0.55f, 0.2f),
  };
}

std::vector<Entry> byTable() {
  const std::vector<float> one{0.45f, 0.99f};
  const std::vector<float> two{0.45f, 0.97f, 0.97f};
  const std::vector<float> police2{0.99f, 0.5f, 0.9f, 0.8f};
  Entry base1 = row("bybase1_2004", Kind::OneLineWithDashLastSym, one, 0.195f, 0.12f, 0.0f);
  // The zone colour is not among the drawing defaults. Rows that leave it unset keep whatever
  // zoneColor the incoming template carries.
  base1.zone = kGreen;
  Entry base1el = row("bybase1el_2020", Kind::OneLineWithDashLastSym, one, 0.19f, 0.12f, 0.0f);
  // Green border and symbols on the default white background; inverted() would not fit, as it
  // makes both white.
  base1el.border = kGreen;
  base1el.symbol = kGreen;
  Entry base2el = row("bybase2el_2020", Kind::TwoLineWithDashLastSymZoneLine2, two, 0.67f, 0.23f);
  base2el.border = kGreen;
  base2el.symbol = kGreen;
  Entry truck1 = row("bytruckbus1_2004", Kind::OneLineWithDashLastSym, one, 0.2f, 0.12f, 0.0f);
  truck1.zone = kGreen;
  Entry truck1el =
      row("bytruckbus1el_2004", Kind::OneLineWithDashLastSym, one, 0.195f, 0.12f, 0.0f);
  // Only the symbols turn green; the border stays black.
  truck1el.symbol = kGreen;
  Entry dip1 = withBackground(
      row("bydiplomat1_2004", Kind::OneLineWithDashLastSym, one, 0.2f, 0.0f, 0.0f), kRed);
  // Set separately instead of through inverted(), which would also turn the border white. Here the
  // border stays black.
  dip1.symbol = kWhite;
  Entry dip2 = withBackground(
      row("bydiplomat2_2004", Kind::TwoLineWithDashLastSymZoneLine2, two, 0.8f, 0.0f), kRed);
  dip2.symbol = kWhite;
  Entry police1 = spaces(withBackground(row("bypolice1", Kind::OneLineWithIndexesSpaces,
                                            {0.55f, 0.99f}, 0.246f, 0.0f, 0.0f),
                                        kRed),
                         {3});
  police1.symbol = kWhite;
  Entry police1a = spaces(withBackground(row("bypolice1a", Kind::OneLineWithIndexesSpaces,
                                             {0.55f, 0.99f}, 0.246f, 0.0f, 0.0f),
                                         kRed),
                          {1});
  police1a.symbol = kWhite;
  return {
      base1,
      base1el,
      base2el,
      truck1,
      truck1el,
      row("bytruckbus2_2004", Kind::TwoLineWithDashLastSymZoneLine1, two, 0.7f, 0.23f),
      row("bytrailer1_2004", Kind::OneLineWithDashLastSym, one, 0.2f, 0.12f, 0.0f),
      row("bybase2_2004", Kind::TwoLineWithDashLastSymZoneLine2, two, 0.7f, 0.23f),
      dip1,
      dip2,
      row("bytransit1_2004", Kind::OneLineTransitBy, {0.99f}, 0.2f, 0.0f, 0.0f),
      spaces(withBackground(row("bypublic1_2004", Kind::OneLineWithIndexesSpaces, {0.55f, 0.99f},
                                0.19f, 0.0f, 0.0f),
                            kYellow),
             {0, 3}),
      spaces(withBackground(row("bypublic1a_2004", Kind::OneLineWithIndexesSpaces, {0.55f, 0.99f},
                                0.185f, 0.0f, 0.0f),
                            kYellow),
             {0, 3}),
      police1,
      police1a,
      inverted(row("bypolice2", Kind::TwoLine, police2, 0.83f, none, 0.0f), kRed),
      inverted(row("bypolice2a", Kind::TwoLine, police2, 0.83f, none, 0.0f), kRed),
  };
}

// Rows with a zone size of 0.0f switch off the default 0.15 on purpose; replacing the zero with
// none would bring the 0.15 back.
std::vector<Entry> kgTable() {
  const std::vector<float> idx{0.55f, 0.99f};
  const std::vector<float> two99{0.99f, 0.99f};
  const std::vector<float> mvd{0.99f, 0.93f};
  const std::vector<float> region{0.3f, 0.6f, 0.99f};
  const std::vector<float> moto2{0.65f, 0.99f, 0.4f, 0.9f};
  const std::vector<float> police2{0.99f, 0.5f, 0.9f, 0.8f};
  Entry with32 = row("kgorg_before2016_32", Kind::OneLineWithSpace, {0.99f}, 0.28f, 0.0f, 0.0f);
  with32.spacePosition = 2;
  Entry with42 = row("kgorg_before2016_42", Kind::OneLineWithSpace, {0.99f}, 0.24f, 0.0f, 0.0f);
  with42.spacePosition = 3;
  // Builds the rows that differ only in name, aspect and second-line width; zone size and
  // block2Size are zero for all of them. The width travels in line2Width to the drawer's
  // constructor, not in the template.
  auto shift = [&](const char* name, float aspect, float width) {
    Entry e = row(name, Kind::TwoLineShiftPoitionLine2, two99, aspect, 0.0f, 0.0f);
    e.line2Width = width;
    return e;
  };
  // The digit and letter counts go to the drawer's constructor, 3 and 2 for kgorg_after2016_moto,
  // 3 and 3 for kgpers_after2016a. line2BlockSize is left at its default 0.38.
  auto moto = [&](const char* name, float aspect, int digits, int letters) {
    Entry e = row(name, Kind::TwoLineZone2Region1LeftTogeter, moto2, aspect, 0.38f, 0.38f);
    e.digitCount = digits;
    e.letterCount = letters;
    return e;
  };
  return {
      with32,
      with42,
      spaces(
          row("kgorg_before2016_trailer", Kind::OneLineWithIndexesSpaces, idx, 0.205f, 0.0f, 0.0f),
          {3}),
      row("kgorg_before2016_32a", Kind::TwoLineZoneLeftWinthAllSpaces, two99, 0.8f, 0.0f, 0.0f),
      shift("kgorg_before2016_42a", 0.8f, 0.7f),
      shift("kgpers_before2016_6a", 0.8f, 0.7f),
      row("kgorg_after2016", Kind::OneLineRegionAndZoneLeftTogeter, region, 0.27f, 0.0f, 0.19f),
      withBackground(row("kgforeign_after2016", Kind::OneLineRegionAndZoneLeftTogeter, region,
                         0.25f, 0.0f, 0.2f),
                     kYellow),
      moto("kgorg_after2016_moto", 0.75f, 3, 2),
      spaces(row("kgpers_before2016_6", Kind::OneLineWithIndexesSpaces, idx, 0.23f, 0.0f, 0.0f),
             {0, 4}),
      spaces(row("kgpers_before2016_7", Kind::OneLineWithIndexesSpaces, idx, 0.22f, 0.0f, 0.0f),
             {0, 4}),
      shift("kgpers_before2016_7a", 0.78f, 0.8f),
      row("kgpers_after2016", Kind::OneLineRegionAndZoneLeftTogeterDiffHeighths,
          {0.3f, 0.6f, 0.99f, 0.87f}, 0.23f, 0.0f, 0.19f),
      moto("kgpers_after2016a", 0.55f, 3, 3),
      row("kgmoto_before2016_33", Kind::TwoLine, police2, 0.83f, none, 0.0f),
      row("kgmoto_before2016_43", Kind::TwoLine, police2, 0.8f, none, 0.0f),
      spaces(inverted(row("kgdipoon", Kind::OneLineWithIndexesSpaces, two99, 0.23f, 0.0f, 0.0f),
                      kBlue),
             {0, 2}),
      spaces(row("kgmvd", Kind::OneLineWithIndexesSpaces, mvd, 0.21f, 0.0f, 0.0f), {2, 5}),
      spaces(row("kgmchs", Kind::OneLineWithIndexesSpaces, mvd, 0.23f, 0.0f, 0.0f), {3}),
      spaces(row("kgamypro", Kind::OneLineWithIndexesSpaces, mvd, 0.24f, 0.0f, 0.0f), {1, 4}),
      spaces(row("kgpro", Kind::OneLineWithIndexesSpaces, mvd, 0.24f, 0.0f, 0.0f), {1, 4}),
      spaces(
          inverted(row("kgamy", Kind::OneLineWithIndexesSpaces, mvd, 0.245f, 0.0f, 0.0f), kBlack),
          {3}),
      inverted(row("kgamy2", Kind::TwoLine, police2, 0.83f, none, 0.0f), kBlack),
      row("kgtransit", Kind::OneLineRegionAndZoneLeftTogeterRightLastSym,
          {0.3f, 0.6f, 0.99f, 0.99f}, 0.19f, 0.18f, 0.2f),
  };
}

std::vector<Entry> kzTable() {
  const std::vector<float> leftZone{0.45f, 0.99f, 0.99f};
  const std::vector<float> twoZone{0.45f, 0.95f, 0.78f, 0.7f, 0.95f};
  // Passes none for the zone size and so gets 0.15, unlike kzbase1_2012 with 0.11 and
  // kzbase1_2012_org with 0.16.
  Entry police1 =
      row("kzpolice1_2012", Kind::OneLineLeftZone, {0.45f, 0.98f, 0.98f}, 0.2f, none, 0.22f);
  police1.border = kBlue;
  police1.symbol = kBlue;
  Entry police2 = row("kzpolice2_2012", Kind::TwoLineLeftZoneAndRegion,
                      {0.45f, 0.92f, 0.8f, 0.92f, 0.92f}, 0.82f, 0.38f, 0.22f, 0.43f);
  police2.border = kBlue;
  police2.symbol = kBlue;
  Entry norez2 = withBackground(row("kznorez2_2012", Kind::TwoLineLeftZoneAndRegion,
                                    {0.45f, 0.68f, 0.78f, 0.93f, 0.93f}, 0.8f, 0.28f, 0.0f),
                                kYellow);
  // No other row in these tables sets this flag, so use this template to check a change to top
  // alignment.
  norez2.line1AlignTop = true;
  return {
      row("kzbase1_2012", Kind::OneLineLeftZone, leftZone, 0.19f, 0.11f, 0.19f),
      row("kzbase1_2012_org", Kind::OneLineLeftZone, leftZone, 0.2f, 0.16f, 0.22f),
      row("kzbase2_2012", Kind::TwoLineLeftZoneAndRegion, twoZone, 0.75f, 0.38f),
      row("kzbase2_2012_org", Kind::TwoLineLeftZoneAndRegion, twoZone, 0.75f, 0.38f),
      row("kzbase1_1993", Kind::OneLine, {0.93f}, 0.21f, none, 0.0f),
      row("kzbase1_1993_org", Kind::OneLine, {0.93f}, 0.3f, none, 0.0f),
      row("kzbase2_1993", Kind::TwoLine, kRus2, 0.8f, none, 0.0f),
      row("kzbase2_1993_org", Kind::TwoLine, kRus2, 0.82f, none, 0.0f),
      police1,
      police2,
      row("kzmoto_2012", Kind::TwoLineLeftZoneAndRegion, twoZone, 0.85f, 0.38f, none, 0.43f),
      row("kztrailer2_2012", Kind::TwoLineLeftZoneAndRegion, {0.45f, 0.9f, 0.78f, 0.9f, 0.9f},
          0.58f, 0.37f, none, 0.36f),
      row("kztrailer1_2012", Kind::OneLineLeftZone, {0.45f, 0.93f, 0.93f}, 0.19f, none, 0.21f),
      row("kzmototrail_1993", Kind::TwoLine, kRus2, 0.96f, none, 0.0f),
      withBackground(
          row("kznorez1_2012", Kind::OneLineLeftZone, {0.45f, 0.92f}, 0.22f, 0.16f, 0.0f), kYellow),
      withBackground(
          row("kznorez1_2016", Kind::OneLineLeftZone, {0.45f, 0.92f, 0.92f}, 0.21f, 0.16f, 0.24f),
          kYellow),
      norez2,
      withBackground(row("kznorez2_2016", Kind::TwoLineLeftZoneAndRegion,
                         {0.45f, 0.92f, 0.78f, 0.92f, 0.92f}, 0.8f, 0.28f, 0.25f),
                     kYellow),
      inverted(
          row("kzpolice1_2015", Kind::OneLineLeftZone, {0.45f, 0.9f, 0.9f}, 0.25f, 0.16f, 0.28f),
          Colour(55, 33, 0, 0)),
      inverted(row("kzdip1_2012", Kind::OneLineLeftZone, {0.45f, 0.92f, 0.92f}, 0.23f, 0.16f, 0.0f),
               kRed),
  };
}

// tjbase1 and tjbase1a carry the same values but need a row each, because the lookup compares
// whole names.
std::vector<Entry> tjTable() {
  const std::vector<float> one{0.45f, 0.99f, 0.99f};
  const std::vector<float> two{0.45f, 0.95f, 0.95f, 0.95f};
  return {
      row("tjbase1", Kind::OneLineLeftZone, one, 0.2f, 0.11f, 0.0f),
      row("tjbase1a", Kind::OneLineLeftZone, one, 0.2f, 0.11f, 0.0f),
      row("tjbase2", Kind::TwoLineLeftZoneAndRegion, two, 0.62f, 0.26f, 0.0f, 0.26f),
      withBackground(row("tjpublic1", Kind::OneLineLeftZone, one, 0.21f, 0.11f, 0.0f), kYellow),
      row("tjbase1_org", Kind::OneLineLeftZone, one, 0.22f, 0.11f, 0.0f),
      row("tjtrailer2", Kind::TwoLineLeftZoneAndRegion, two, 0.7f, 0.21f, 0.0f, 0.21f),
      row("tjmoto2", Kind::TwoLineLeftZoneAndRegion, two, 0.85f, 0.21f, 0.0f, 0.0f),
      inverted(row("tjpolice1", Kind::OneLineLeftZone, one, 0.22f, 0.11f, 0.0f), kBlue),
  };
}

std::vector<Entry> uzTable() {
  Entry one =
      row("uzbase1_2008", Kind::OneLineRightZone, {0.927f, 0.927f, 0.45f}, 0.19f, 0.15f, 0.21f);
  one.zone = Colour(255, 255, 0, 0);
  // Copied after the zone colour is set, so the copy carries it too. Later edits to the first row
  // reach both names, as long as they stand above this line.
  Entry oneOrg = one;
  oneOrg.name = "uzbase1_2008_org";
  Entry two = row("uzbase2_2008_org", Kind::TwoLineZoneRegionTogether,
                  {0.927f, 0.927f, 0.927f, 0.8f, 0.45f}, 0.7f, 0.19f, none, 0.3f);
  two.zone = Colour(255, 255, 0, 0);
  Entry trailer = two;
  trailer.name = "uztrailer2_2008";
  return {one, oneOrg, two, trailer};
}

// Takes the template by value and moves it into the drawer, which saves copying its strings and
// lists again. The row itself is only read, since it belongs to a table shared by all calls.
std::shared_ptr<PlateDraw> makeDrawer(const Entry& e, PlateTemplate t) {
  // There is no default case, so a compiler with enum warnings on can point out a Kind that has no
  // case here.
  switch (e.kind) {
    case Kind::OneLine:
      return std::make_shared<PlateDrawOneLine>(std::move(t));
    case Kind::Transit:
      return std::make_shared<PlateDrawTransit>(std::move(t));
    case Kind::OneLineLeftZone:
      return std::make_shared<PlateDrawOneLineLeftZone>(std::move(t));
    case Kind::OneLineRightZone:
      return std::make_shared<PlateDrawOneLineRightZone>(std::move(t));
    case Kind::OneLineWithDash:
      return std::make_shared<PlateDrawOneLineWithDash>(std::move(t));
    case Kind::OneLineWithDashLastSym:
      return std::make_shared<PlateDrawOneLineWithDashLastSym>(std::move(t));
    case Kind::OneLineTransitBy:
      return std::make_shared<PlateDrawOneLineTransitBy>(std::move(t));
    case Kind::OneLineWithSpace:
      return std::make_shared<PlateDrawOneLineWithSpace>(std::move(t), e.spacePosition);
    case Kind::OneLineWithIndexesSpaces:
      return std::make_shared<PlateDrawOneLineWithIndexesSpaces>(std::move(t), e.spaceIndexes);
    case Kind::OneLineRegionAndZoneLeftTogeter:
      return std::make_shared<PlateDrawOneLineRegionAndZoneLeftTogeter>(std::move(t));
    case Kind::OneLineRegionAndZoneLeftTogeterDiffHeighths:
      return std::make_shared<PlateDrawOneLineRegionAndZoneLeftTogeterDiffHeighths>(std::move(t));
    case Kind::OneLineRegionAndZoneLeftTogeterRightLastSym:
      return std::make_shared<PlateDrawOneLineRegionAndZoneLeftTogeterRightLastSym>(std::move(t));
    case Kind::TwoLine:
      return std::make_shared<PlateDrawTwoLine>(std::move(t));
    case Kind::TwoLineLeftZoneAndRegion:
      return std::make_shared<PlateDrawTwoLineLeftZoneAndRegion>(std::move(t));
    case Kind::TwoLineZoneRegionTogether:
      return std::make_shared<PlateDrawTwoLineZoneRegionTogether>(std::move(t));
    case Kind::TwoLineZoneLeft:
      return std::make_shared<PlateDrawTwoLineZoneLeft>(std::move(t));
    case Kind::TwoLineWithDashLastSymZoneLine2:
      return std::make_shared<PlateDrawTwoLineWithDashLastSymZoneLine2>(std::move(t));
    case Kind::TwoLineWithDashLastSymZoneLine1:
      return std::make_shared<PlateDrawTwoLineWithDashLastSymZoneLine1>(std::move(t));
    case Kind::TwoLineZoneLeftWinthSpace1:
      return std::make_shared<PlateDrawTwoLineZoneLeftWinthSpace1>(std::move(t), e.spacePosition);
    case Kind::TwoLineZoneLeftWinthAllSpaces:
      return std::make_shared<PlateDrawTwoLineZoneLeftWinthAllSpaces>(std::move(t));
    case Kind::TwoLineShiftPoitionLine2:
      return std::make_shared<PlateDrawTwoLineShiftPoitionLine2>(std::move(t), e.line2Width);
    case Kind::TwoLineZone2Region1LeftTogeter:
      return std::make_shared<PlateDrawTwoLineZone2Region1LeftTogeter>(std::move(t), e.digitCount,
                                                                       e.letterCount);
    case Kind::TwoLineBlocksSym:
      return std::make_shared<PlateDrawTwoLineBlocksSym>(std::move(t));
  }
  // Reached only for a value without a case; fromTable passes the null on to its caller.
  return nullptr;
}

// Steps shared by every zone factory: defaults, name lookup, the row's values, the drawer.
std::shared_ptr<PlateDraw> fromTable(const std::vector<Entry>& table, PlateTemplate t,
                                     const std::string& fontFace) {
  // Must come before the row is applied, because it would overwrite the row's values.
  setDrawingDefaults(t, fontFace);
  for (const Entry& e : table) {
    // The first row with the name wins, and the loop never goes on after a match.
    if (t.name != e.name) continue;
    // Appended, not assigned: factors already in the incoming template would stay in front and
    // shift the positions of the row's values.
    t.heightFactors.insert(t.heightFactors.end(), e.factors.begin(), e.factors.end());
    // These tests ask whether a value is present, not whether it is nonzero. For kzpolice1_2012
    // the aspect becomes 0.2 and block2Size 0.22, border and symbols turn blue, while zone size
    // 0.15, line2BlockSize 0.38 and the white background remain from the defaults.
    if (e.aspectRatio) t.aspectRatio = *e.aspectRatio;
    if (e.zoneSize) t.zoneSize = *e.zoneSize;
    if (e.block2Size) t.block2Size = *e.block2Size;
    if (e.line2BlockSize) t.line2BlockSize = *e.line2BlockSize;
    if (e.background) t.backgroundColor = *e.background;
    if (e.border) t.borderColor = *e.border;
    if (e.symbol) t.symbolColor = *e.symbol;
    if (e.zone) t.zoneColor = *e.zone;
    if (e.zoneOnTop) t.zoneOnTop = true;
    if (e.line1AlignTop) t.line1AlignTop = true;
    // The template is moved from here on, so nothing below may read it. Moving inside the loop
    // works because the function returns in the same pass.
    std::shared_ptr<PlateDraw> drawer = makeDrawer(e, std::move(t));
    // A row cannot express a region background, so this one template gets it through the drawer.
    // The name is taken from the row because t has been moved, and wrapped in a string so that
    // characters are compared, not pointers.
    if (drawer && std::string(e.name) == "transit_15") drawer->setRegionBackgroundColor(kYellow);
    return drawer;
  }
  // An unknown name is an ordinary outcome: the null tells createPlateDraw to try the next zone.
  return nullptr;
}

}  // namespace

// Leaves the name, the texts, heightFactors and zoneColor as they came. A changed number here
// alters the plates of every row that leaves that value unset.
void setDrawingDefaults(PlateTemplate& t, const std::string& fontFace) {
  t.fontFace = fontFace;
  t.backgroundColor = kWhite;
  t.regionBackgroundColor = kWhite;
  t.borderColor = kBlack;
  t.symbolColor = kBlack;
  t.zoneOnTop = false;
  t.line1AlignTop = false;
  t.block2Size = 0.19f;
  t.line2BlockSize = 0.38f;
  t.aspectRatio = 0.22f;
  t.zoneSize = 0.15f;
}

std::shared_ptr<PlateDraw> createPlateDrawRus(PlateTemplate t, const std::string& fontFace) {
  // Built on the first call and shared by later ones; C++ makes this initialisation happen once
  // even when threads race. The other zone factories work the same way.
  static const std::vector<Entry> table = rusTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawKz(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = kzTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawUz(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = uzTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawTj(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = tjTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawAz(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = azTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawBy(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = byTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawAm(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = amTable();
  return fromTable(table, std::move(t), fontFace);
}
std::shared_ptr<PlateDraw> createPlateDrawKg(PlateTemplate t, const std::string& fontFace) {
  static const std::vector<Entry> table = kgTable();
  return fromTable(table, std::move(t), fontFace);
}

// Only the template's name decides the drawer; its zone field is not consulted.
std::shared_ptr<PlateDraw> createPlateDraw(const std::string& fontFace, PlateTemplate t) {
  // fromTable sets the same defaults again on its own copy, so a direct call to a zone factory
  // starts from the same values as this route.
  setDrawingDefaults(t, fontFace);
  using Factory = std::shared_ptr<PlateDraw> (*)(PlateTemplate, const std::string&);
  // Tried from left to right. The names in the tables do not overlap, so the order only affects
  // how many rows are compared; a name added to two tables would go to the earlier zone.
  static constexpr Factory factories[] = {createPlateDrawRus, createPlateDrawKz, createPlateDrawUz,
                                          createPlateDrawTj,  createPlateDrawAz, createPlateDrawBy,
                                          createPlateDrawAm,  createPlateDrawKg};
  for (Factory f : factories) {
    // Passes a copy, because a factory that finds no match must leave the template intact for the
    // next one. For uzbase2_2008_org the rus and kz factories return null and the third, uz, makes
    // the drawer.
    if (std::shared_ptr<PlateDraw> d = f(t, fontFace)) return d;
  }
  return nullptr;
}

}  // namespace qoks::render
