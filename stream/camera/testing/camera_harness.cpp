#include "stream/camera/testing/camera_harness.h"

#include <signal.h>
#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "inference/testing/free_port.h"
#include "stream/render/plate_image_generator.h"

namespace tessaly::testing {

void makeCameraProgramFolder(const fs::path& dir) {
  fs::create_directories(dir / "dumps");
  fs::create_directories(dir / "configs");
  fs::copy_file(TESSALY_BINARY, dir / "Tessaly", fs::copy_options::overwrite_existing);
  fs::copy_file(ZORVIK_ENGINE, dir / fs::path(ZORVIK_ENGINE).filename(),
                fs::copy_options::overwrite_existing);
  fs::copy_file(TESSALY_VIDEO_MODULE, dir / fs::path(TESSALY_VIDEO_MODULE).filename(),
                fs::copy_options::overwrite_existing);
  if (!fs::exists(dir / "data"))
    fs::create_directory_symlink(fs::path(TESSALY_SOURCE_DIR) / "data", dir / "data");
}

CameraDocument cameraDocument(const std::string& source, int32_t inferencePort,
                              int32_t controlPort) {
  CameraDocument d;
  d.common.videoPath = source;
  d.common.videoName = "camera under test";
  d.common.showConsole = true;
  d.common.reconnect = false;
  d.common.fps = 0.0f;
  d.recognition.portServer = inferencePort;
  d.recognition.timeoutServerRecog = 10.0f;
  d.recognition.minConf = 0.3f;
  d.controlPort = controlPort;
  return d;
}

void writeCameraDocument(const fs::path& path, const CameraDocument& document) {
  qoks::ConfigStore store;
  store.setCurrentCamera(document.common, document.recognition, {});
  store.recogSrv.port = document.recognition.portServer;
  store.controlSrv.port = document.controlPort;
  const qoks::Status saved = store.saveCamera(path.string());
  ASSERT_TRUE(saved.ok()) << saved.toString();
}

RealInference::RealInference(const fs::path& dir) {
  quilden::testing::makeProgramFolder(dir, ZORVIK_ENGINE);
  fs::create_directories(dir / "configs");
  const std::string data = std::string(TESSALY_SOURCE_DIR) + "/data/";
  const nlohmann::json engine = {
      {"versionconfig", 2},
      {"detectionmodelpath", data + "models/plate_detector_small.onnx"},
      {"symbolsdetectmodelpath", data + "models/symbol_detector.onnx"},
      {"classificationmodelpath", data + "models/symbol_classifier.onnx"},
      {"templatesfile", data + "platetemplates.json"},
      {"batchSize", 1},
      {"mode", 0}};
  qoks::testing::writeFileBytes(dir / "engine.json", engine.dump());
  for (int attempt = 0; attempt < 5 && !serving_; ++attempt) {
    port_ = quilden::testing::freeLoopbackPort();
    const nlohmann::json document = {{"versionKVS", 1},
                                     {"maxImagesInQueue", 10},
                                     {"gpuObjects", 1},
                                     {"mode", 2},
                                     {"expandedResult", 0},
                                     {"pathToConfigForLibrary", (dir / "engine.json").string()},
                                     {"plateTemplates", {"ru", "kz"}},
                                     {"port", port_}};
    const fs::path config = dir / "configs" / "qz_recog_config_srv.json";
    qoks::testing::writeFileBytes(config, document.dump());
    const fs::path out = dir / ("run" + std::to_string(attempt));
    fs::create_directories(out);
    process_ = std::make_unique<ServerProcess>(
        dir / "Quilden", std::vector<std::string>{config.string(), (dir / "log.txt").string()},
        out);
    serving_ = process_->waitUntilServing(port_);
  }
}

CameraRun::CameraRun(const fs::path& dir, const CameraDocument& document)
    : dir_(dir),
      documentPath_(dir / "configs" / "qz_stream0.json"),
      logPath_(dir / "TessalyLog0.txt") {
  makeCameraProgramFolder(dir);
  writeCameraDocument(documentPath_, document);
}

void CameraRun::start(std::vector<std::string> args) {
  if (args.empty()) args = {documentPath_.string(), (dir_ / "video").string(), logPath_.string()};
  const fs::path out = dir_ / ("run" + std::to_string(runs_++));
  fs::create_directories(out);
  process_ = std::make_unique<ServerProcess>(dir_ / "Tessaly", args, out);
}

std::string CameraRun::log() const { return qoks::testing::readFileBytes(logPath_); }

bool CameraRun::waitForLog(const std::string& text, int count, std::chrono::milliseconds timeout) {
  // A program that has ended writes no more: the wait ends with it.
  (void)qoks::testing::waitUntil(
      [&] { return countOf(log(), text) >= count || !process_->running(); }, timeout);
  return countOf(log(), text) >= count;
}

int CameraRun::terminate() {
  if (process_->running()) (void)process_->signal(SIGTERM);
  return process_->wait(60000);
}

namespace {

// Frames of a vehicle's crossing and of the empty street after it, at 10 frames/s: long enough
// for the votes and the tracker, and a track ends before the next vehicle comes.
constexpr int kCrossingFrames = 30;
constexpr int kGapFrames = 30;

cv::Scalar randomColour(cv::RNG& rng, int low, int high) {
  return cv::Scalar(rng.uniform(low, high), rng.uniform(low, high), rng.uniform(low, high));
}

// Sky, buildings and a road with lane lines.
cv::Mat drawStreet(cv::RNG& rng, cv::Size size) {
  cv::Mat street(size, CV_8UC3);
  const int horizon = size.height * 2 / 5;
  street(cv::Rect(0, 0, size.width, horizon)).setTo(randomColour(rng, 150, 235));
  for (int i = 0; i < 5; ++i) {
    const int x = rng.uniform(0, size.width);
    const int top = rng.uniform(0, horizon);
    cv::rectangle(street, {x, top}, {x + rng.uniform(size.width / 10, size.width / 3), horizon},
                  randomColour(rng, 60, 200), cv::FILLED);
  }
  street(cv::Rect(0, horizon, size.width, size.height - horizon)).setTo(randomColour(rng, 60, 120));
  for (int k = 1; k <= 4; ++k) {
    const int y = horizon + (size.height - horizon) * k / 5;
    cv::line(street, {0, y}, {size.width, y + rng.uniform(-20, 20)}, {220, 220, 220}, 3);
  }
  cv::Mat noise(size, CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
  cv::add(street, noise, street);
  return street;
}

// A car's rear seen from behind: body, window, lights, bumper.
void drawVehicle(cv::Mat& image, cv::Rect box, cv::Scalar body) {
  const int x = box.x, y = box.y, w = box.width, h = box.height;
  cv::rectangle(image, {x, y + h / 4}, {x + w, y + h}, body, cv::FILLED);
  cv::rectangle(image, {x + w / 8, y}, {x + w - w / 8, y + h / 3}, body, cv::FILLED);
  cv::rectangle(image, {x + w / 6, y + h / 20}, {x + w - w / 6, y + h / 3}, {60, 50, 40},
                cv::FILLED);
  cv::rectangle(image, {x + w / 20, y + h / 3}, {x + w / 5, y + h / 2}, {30, 30, 200}, cv::FILLED);
  cv::rectangle(image, {x + w - w / 5, y + h / 3}, {x + w - w / 20, y + h / 2}, {30, 30, 200},
                cv::FILLED);
  cv::rectangle(image, {x, y + h * 3 / 4}, {x + w, y + h * 4 / 5}, {40, 40, 40}, cv::FILLED);
}

}  // namespace

void startWithWindow(CameraRun& run) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string saved = sanitizer != nullptr ? sanitizer : "";
  setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
  run.start();
  if (sanitizer != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

bool writeSquareClip(const fs::path& path, int frames) {
  cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                         {160, 120});
  if (!writer.isOpened()) return false;
  for (int i = 0; i < frames; ++i) {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::rectangle(frame, cv::Rect(5 + i * 4, 40, 30, 30), cv::Scalar(255, 255, 255), cv::FILLED);
    writer.write(frame);
  }
  return true;
}

void writeRoadClip(const fs::path& path, cv::Size size, const std::vector<RoadVehicle>& vehicles) {
  const std::unique_ptr<qoks::render::PlateImageGenerator,
                        decltype(&qoks::render::deletePlateImageGenerator)>
      renderer(qoks::render::initPlateImageGenerator(
                   std::string(TESSALY_SOURCE_DIR) + "/data/platetemplates.json", ""),
               &qoks::render::deletePlateImageGenerator);
  cv::RNG rng(101);
  const cv::Mat street = drawStreet(rng, size);
  cv::Mat blurredStreet;
  cv::GaussianBlur(street, blurredStreet, {0, 0}, 0.7);
  cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, size);
  ASSERT_TRUE(writer.isOpened()) << path;
  for (const RoadVehicle& vehicle : vehicles) {
    const cv::Mat plate =
        qoks::render::drawPlateByTemplate(renderer.get(), vehicle.plate, vehicle.templateName);
    ASSERT_FALSE(plate.empty()) << vehicle.plate << " " << vehicle.templateName;
    const cv::Scalar body = randomColour(rng, 20, 230);
    for (int k = 0; k < kCrossingFrames; ++k) {
      const double t = k / double(kCrossingFrames - 1);
      const int vw = static_cast<int>(size.width * (0.38 + 0.08 * t));
      const int vh = vw * 78 / 100;
      const int vx = (size.width - vw) / 2;
      // From the vehicle's top just inside the picture to its bottom at the picture's bottom.
      const int vy = static_cast<int>(-0.35 * vh + t * (size.height - 0.65 * vh));
      cv::Mat frame = street.clone();
      drawVehicle(frame, {vx, vy, vw, vh}, body);  // shapes are cut at the picture's edges
      const int pw = vw * 42 / 100;
      const int ph = pw * plate.rows / plate.cols;
      const cv::Rect plateBox(vx + (vw - pw) / 2, vy + vh * 58 / 100, pw, ph);
      if (plateBox.y >= 0 && plateBox.y + ph <= size.height) {
        cv::Mat target = frame(plateBox);
        cv::resize(plate, target, {pw, ph}, 0, 0, cv::INTER_AREA);
      }
      cv::GaussianBlur(frame, frame, {0, 0}, 0.7);
      writer.write(frame);
    }
    for (int k = 0; k < kGapFrames; ++k) writer.write(blurredStreet);
  }
}

int countOf(const std::string& haystack, const std::string& text) {
  int count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size()))
    ++count;
  return count;
}

std::string latinPlate(const std::string& cp1251) {
  // CP1251 capitals that read like Latin ones on a plate.
  static const struct {
    unsigned char cyrillic;
    char latin;
  } kAlike[] = {{0xC0, 'A'}, {0xC2, 'B'}, {0xC5, 'E'}, {0xCA, 'K'}, {0xCC, 'M'}, {0xCD, 'H'},
                {0xCE, 'O'}, {0xD0, 'P'}, {0xD1, 'C'}, {0xD2, 'T'}, {0xD3, 'Y'}, {0xD5, 'X'}};
  std::string out = cp1251;
  for (char& c : out) {
    for (const auto& a : kAlike) {
      if (static_cast<unsigned char>(c) == a.cyrillic) c = a.latin;
    }
  }
  return out;
}

cv::Mat decodeImage(const std::string& bytes) {
  return cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
}

}  // namespace tessaly::testing
