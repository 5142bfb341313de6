// model_inputs: writes the images the engine gives its symbol networks for one plate box of an
// image, made by the engine's own code: the plate image (rectifier), the symbols detector's
// square canvas (letterbox) and the classifier's canvas of each given symbol box. The training
// tools use it to check that their data is made the same way.
//
//   model_inputs --image IMG --box X,Y,W,H --size S --out PREFIX [--geometry]
//                [--symbol X,Y,W,H,ASPECT,LIGHT]...
//
// Writes PREFIX_plate.png, PREFIX_canvas.png and PREFIX_symbolK.png (K from 0) and prints the
// band of the canvas a free-height symbols detector runs on ("band TOP HEIGHT") and the plate's
// offset on the canvas ("offset N", the last line). Symbol boxes are in plate-image pixels;
// --geometry turns on the rectifier's outline search (off: the scaled crop only).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/reading/rectify.h"
#include "engine/reading/symbols.h"

namespace {

int usage() {
  std::cerr << "usage: model_inputs --image IMG --box X,Y,W,H --size S --out PREFIX [--geometry] "
               "[--symbol X,Y,W,H,ASPECT,LIGHT]...\n";
  return 2;
}

std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::strtod(item.c_str(), nullptr));
  return out;
}

bool write(const std::string& path, const cv::Mat& image) {
  if (!cv::imwrite(path, image)) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string imagePath, out;
  std::vector<double> box;
  std::vector<std::vector<double>> symbols;
  int size = 0;
  bool geometry = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--image" && hasValue) {
      imagePath = argv[++i];
    } else if (a == "--box" && hasValue) {
      box = numbers(argv[++i]);
    } else if (a == "--size" && hasValue) {
      size = std::atoi(argv[++i]);
    } else if (a == "--out" && hasValue) {
      out = argv[++i];
    } else if (a == "--symbol" && hasValue) {
      symbols.push_back(numbers(argv[++i]));
    } else if (a == "--geometry") {
      geometry = true;
    } else {
      return usage();
    }
  }
  if (imagePath.empty() || out.empty() || box.size() != 4 || size <= 0) return usage();
  const cv::Mat image = cv::imread(imagePath, cv::IMREAD_COLOR);
  if (image.empty()) {
    std::cerr << "cannot read " << imagePath << "\n";
    return 1;
  }
  const cv::Rect rect(static_cast<int>(box[0]), static_cast<int>(box[1]), static_cast<int>(box[2]),
                      static_cast<int>(box[3]));
  if ((rect & cv::Rect(0, 0, image.cols, image.rows)) != rect || rect.area() == 0) {
    std::cerr << "the box is not inside the image\n";
    return 1;
  }
  const cv::Mat plate = zorvik::findPlateContour(image, rect, size, geometry);
  if (plate.empty()) {
    std::cerr << "no plate image for this box\n";
    return 1;
  }
  if (plate.rows > size + 1 && plate.cols < size) {
    std::cerr << "the plate image does not fit the canvas\n";
    return 1;
  }
  int32_t offset = 0;
  const cv::Mat canvas = zorvik::letterboxPlate(plate, size, offset);
  if (!write(out + "_plate.png", plate) || !write(out + "_canvas.png", canvas)) return 1;
  cv::Mat grey;
  cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    const auto& s = symbols[k];
    if (s.size() != 6) return usage();
    zorvik::SymbolBox b;
    b.x = static_cast<int32_t>(s[0]);
    b.y = static_cast<int32_t>(s[1]);
    b.width = static_cast<int32_t>(s[2]);
    b.height = static_cast<int32_t>(s[3]);
    b.right = b.x + b.width;
    b.bottom = b.y + b.height;
    b.aspect = static_cast<float>(s[4]);
    if ((cv::Rect(b.x, b.y, b.width, b.height) & cv::Rect(0, 0, grey.cols, grey.rows)) !=
        cv::Rect(b.x, b.y, b.width, b.height)) {
      std::cerr << "symbol box " << k << " is not inside the plate image\n";
      return 1;
    }
    const cv::Mat c = zorvik::makeSymbolCanvas(grey, b, static_cast<int32_t>(s[5]));
    if (!write(out + "_symbol" + std::to_string(k) + ".png", c)) return 1;
  }
  const zorvik::CanvasBand band = zorvik::symbolBand(offset, plate.rows, size, true);
  std::cout << "band " << band.top << " " << band.height << "\n";
  std::cout << "offset " << offset << "\n";
  return 0;
}
