#pragma once
// Test support for the camera program: its program folder, camera documents, the real
// inference server with the real engine, and small helpers to read what the program did.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/config/camera_config.h"
#include "inference/testing/quilden_process.h"

namespace tessaly::testing {

namespace fs = std::filesystem;
using quilden::testing::ServerProcess;

// A program folder with Tessaly, the engine library it links, the shipped data and an empty
// "configs" and "dumps" folder.
void makeCameraProgramFolder(const fs::path& dir);

// A camera document written by the common library's own writer.
struct CameraDocument {
  qoks::CameraCommon common;
  qoks::CameraRecognition recognition;
  int32_t controlPort = 1235;
};
// A document for `source` with the test's usual settings: console shown, no reconnection.
CameraDocument cameraDocument(const std::string& source, int32_t inferencePort,
                              int32_t controlPort);
void writeCameraDocument(const fs::path& path, const CameraDocument& document);

// The inference server with the real engine and the shipped networks (small configuration).
class RealInference {
 public:
  explicit RealInference(const fs::path& dir);
  bool serving() const { return serving_; }
  int port() const { return port_; }
  std::string output() const { return process_ ? process_->output() + process_->errors() : ""; }

 private:
  int port_ = -1;
  bool serving_ = false;
  std::unique_ptr<ServerProcess> process_;
};

// A camera program run: its folder, document, log and process.
class CameraRun {
 public:
  CameraRun(const fs::path& dir, const CameraDocument& document);
  // Starts the program with `args` (the three usual ones when empty).
  void start(std::vector<std::string> args = {});
  ServerProcess& process() { return *process_; }
  std::string log() const;
  // Waits until the log holds `text` at least `count` times; false after `timeout` or when
  // the program ended first.
  bool waitForLog(const std::string& text, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // SIGTERM, then the exit code.
  int terminate();
  const fs::path& folder() const { return dir_; }
  const fs::path& documentPath() const { return documentPath_; }
  const fs::path& logPath() const { return logPath_; }

 private:
  fs::path dir_;
  fs::path documentPath_;
  fs::path logPath_;
  int runs_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

// Starts the program with the leak check off: Mesa's software driver, which the window loads,
// leaks in a module it unloads again, where no leak suppression can name it.
void startWithWindow(CameraRun& run);

// A vehicle of a drawn road clip: its plate text in the renderer's markup ("A123EX[77]") and
// the plate's template.
struct RoadVehicle {
  std::string plate;
  std::string templateName;
};
// Draws a clip at 10 frames/s (Motion JPEG in AVI): the vehicles drive one after the other from
// the top of the picture towards the camera and leave at the bottom (crossing the middle line
// top to bottom), each in view for 3 s with 3 s of empty street after it; the plates are drawn
// by the project's renderer, the street and vehicles by plain shapes from a fixed seed.
void writeRoadClip(const fs::path& path, cv::Size size, const std::vector<RoadVehicle>& vehicles);

// Writes a short clip (Motion JPEG in AVI, 160x120 at 10 frames/s) of a square moving right;
// false when the writer could not open the file.
bool writeSquareClip(const fs::path& path, int frames);

// How often `text` stands in `haystack`.
int countOf(const std::string& haystack, const std::string& text);
// A CP1251 plate text with its Cyrillic letters that look like Latin ones written in Latin.
std::string latinPlate(const std::string& cp1251);
// The picture of a BMP file's bytes.
cv::Mat decodeImage(const std::string& bytes);

}  // namespace tessaly::testing
