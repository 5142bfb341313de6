// render_plate: draws plates with the plate renderer.
//
//   render_plate [--templates FILE] [--fonts DIR] --template NAME --text TEXT -o OUT.png [--boxes
//   OUT.json] render_plate [--templates FILE] [--fonts DIR] --sheet OUT.png [--boxes OUT.json]
//   render_plate [--templates FILE] --list
//
// --plate-font FILE draws with that font file as the plate font (in place of a
// "RoadNumbers2.0.ttf" in the fonts folder), e.g. a condensed face for training plates.
// TEXT is UTF-8 with the recognition's markup ("A123BC[77]", "[01]123*AB"). The default
// templates file is data/platetemplates.json beside the program, the default fonts folder
// "fonts" in the current directory. --boxes writes the box of every drawn symbol and of each
// text line in pixels; for a sheet each plate's boxes are relative to its own top-left corner,
// given as "x" and "y" of the plate in the sheet. A text that its layout refuses (a blank plate)
// is an error for a single plate and a warning on the sheet.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/text.h"
#include "common/text_image.h"
#include "stream/render/plate_image_generator.h"
#include "tools/render_plate/typical_text.h"

namespace {

using qoks::render::PlateImageGenerator;
using qoks::render::PlateLayout;

int usage() {
  std::cerr
      << "usage: render_plate [--templates FILE] [--fonts DIR | --plate-font FILE] --template NAME "
         "--text TEXT -o OUT.png "
         "[--boxes OUT.json]\n"
         "       render_plate [--templates FILE] [--fonts DIR] --sheet OUT.png [--boxes OUT.json]\n"
         "       render_plate [--templates FILE] --list\n";
  return 2;
}

std::filesystem::path programDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::string toPlateText(const std::string& utf8) { return qoks::utf8ToCp1251(utf8); }

std::string fromPlateText(const std::string& cp1251) { return qoks::cp1251ToUtf8(cp1251); }

nlohmann::json rectJson(const cv::Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}};
}

nlohmann::json layoutJson(const std::string& name, const std::string& text, const cv::Mat& plate,
                          const PlateLayout& layout) {
  nlohmann::json j;
  j["template"] = name;
  j["text"] = fromPlateText(text);
  j["width"] = plate.cols;
  j["height"] = plate.rows;
  j["symbols"] = nlohmann::json::array();
  for (const auto& s : layout.symbols) {
    nlohmann::json e = rectJson(s.box);
    e["char"] = fromPlateText(std::string(1, static_cast<char>(s.symbol)));
    e["line"] = s.line;
    e["role"] = s.role == qoks::render::BlockRole::Zone ? "zone" : "text";
    e["font_height"] = s.fontHeight;
    e["drawn_height"] = s.drawnHeight;
    e["clipped"] = s.clipped;
    j["symbols"].push_back(e);
  }
  j["lines"] = nlohmann::json::array();
  for (const auto& l : layout.lines) j["lines"].push_back(rectJson(l));
  return j;
}

bool writePng(const std::string& path, const cv::Mat& image) {
  try {
    if (cv::imwrite(path, image)) return true;
  } catch (const cv::Exception& e) {
    std::cerr << e.what() << "\n";
  }
  std::cerr << "cannot write " << path << "\n";
  return false;
}

bool writeJson(const std::string& path, const nlohmann::json& j) {
  std::ofstream out(path);
  out << j.dump(1) << "\n";
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

// Every template on one sheet, each with its name above it, in rows up to 1600 pixels wide.
int writeSheet(const PlateImageGenerator& gen, const std::string& out,
               const std::string& boxesPath) {
  constexpr int kSheetWidth = 1600, kGap = 12, kLabel = 22;
  struct Cell {
    std::string name, text;
    cv::Mat plate;
    PlateLayout layout;
    int x = 0, y = 0;
  };
  std::vector<Cell> cells;
  for (const auto& [name, drawer] : gen.drawers) {
    Cell c;
    c.name = name;
    c.text = qoks::tools::typicalPlateText(*drawer);
    try {
      c.plate = qoks::render::drawPlateByTemplate(&gen, c.text, name, c.layout);
    } catch (const std::exception& e) {
      std::cerr << name << ": " << e.what() << "\n";
      continue;
    }
    if (c.plate.empty()) continue;
    if (c.layout.symbols.empty())
      std::cerr << name << ": \"" << c.text << "\" draws a blank plate\n";
    cells.push_back(std::move(c));
  }
  int x = kGap, y = kGap, rowHeight = 0;
  for (Cell& c : cells) {
    if (x > kGap && x + c.plate.cols + kGap > kSheetWidth) {
      x = kGap;
      y += rowHeight + kGap;
      rowHeight = 0;
    }
    c.x = x;
    c.y = y + kLabel;
    x += std::max(c.plate.cols, 200) + kGap;
    rowHeight = std::max(rowHeight, c.plate.rows + kLabel);
  }
  cv::Mat sheet(y + rowHeight + kGap, kSheetWidth, CV_8UC3, cv::Scalar(96, 96, 96));
  nlohmann::json plates = nlohmann::json::array();
  for (const Cell& c : cells) {
    c.plate.copyTo(sheet(cv::Rect(c.x, c.y, c.plate.cols, c.plate.rows)));
    const std::string label = c.name + "  " + c.text;
    qoks::drawTextToImage(
        sheet(cv::Rect(c.x, c.y - kLabel, std::min(kSheetWidth - c.x, 600), kLabel)), "arial", -15,
        label, cv::Point(0, 2), 0xFFFFFF, 0x202020, 0, nullptr);
    nlohmann::json j = layoutJson(c.name, c.text, c.plate, c.layout);
    j["x"] = c.x;
    j["y"] = c.y;
    plates.push_back(j);
  }
  if (!writePng(out, sheet)) return 1;
  if (!boxesPath.empty() && !writeJson(boxesPath, {{"plates", plates}})) return 1;
  std::cout << cells.size() << " plates on " << out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string templates = (programDir() / "data" / "platetemplates.json").string();
  std::string fonts = "fonts", plateFont, name, text, out, sheet, boxes;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--templates") {
      ok = value(templates);
    } else if (a == "--fonts") {
      ok = value(fonts);
    } else if (a == "--plate-font") {
      ok = value(plateFont);
    } else if (a == "--template") {
      ok = value(name);
    } else if (a == "--text") {
      ok = value(text);
    } else if (a == "-o" || a == "--out") {
      ok = value(out);
    } else if (a == "--sheet") {
      ok = value(sheet);
    } else if (a == "--boxes") {
      ok = value(boxes);
    } else if (a == "--list") {
      list = true;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  if (!list && sheet.empty() && (name.empty() || out.empty())) return usage();

  // The generator takes its plate font from a fonts folder: give it one holding just that file.
  std::filesystem::path fontFolder;
  if (!plateFont.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(plateFont, ec)) {
      std::cerr << "no font file " << plateFont << "\n";
      return 1;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "render-plate-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::cerr << "cannot make a temporary folder\n";
      return 1;
    }
    fontFolder = tmpl;
    std::filesystem::create_symlink(std::filesystem::absolute(plateFont),
                                    fontFolder / "RoadNumbers2.0.ttf", ec);
    if (ec) {
      std::cerr << "cannot use " << plateFont << ": " << ec.message() << "\n";
      std::filesystem::remove_all(fontFolder, ec);
      return 1;
    }
    fonts = fontFolder.string();
  }
  PlateImageGenerator* gen = qoks::render::initPlateImageGenerator(templates, fonts);
  int rc = 0;
  if (list) {
    for (const auto& [n, d] : gen->drawers)
      std::cout << n << "\t" << qoks::tools::typicalPlateText(*d) << "\n";
  } else if (!sheet.empty()) {
    rc = writeSheet(*gen, sheet, boxes);
  } else {
    try {
      PlateLayout layout;
      const std::string plateText = toPlateText(text);
      const cv::Mat plate = qoks::render::drawPlateByTemplate(gen, plateText, name, layout);
      if (plate.empty()) {
        std::cerr << "no drawer for template \"" << name << "\"\n";
        rc = 1;
      } else if (layout.symbols.empty()) {
        // The layout refused the text (wrong symbol count or form) and drew a blank plate.
        std::cerr << "\"" << text << "\" does not fit template \"" << name << "\": nothing drawn\n";
        rc = 1;
      } else if (!writePng(out, plate) ||
                 (!boxes.empty() &&
                  !writeJson(boxes, layoutJson(name, plateText, plate, layout)))) {
        rc = 1;
      }
    } catch (const std::exception& e) {
      std::cerr << "cannot draw \"" << text << "\": " << e.what() << "\n";
      rc = 1;
    }
  }
  qoks::render::deletePlateImageGenerator(gen);
  if (!fontFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(fontFolder, ec);
  }
  return rc;
}
