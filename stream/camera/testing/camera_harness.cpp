#include "stream/camera/testing/camera_harness.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "inference/testing/free_port.h"

namespace tessaly::testing {

void makeCameraProgramFolder(const fs::path& dir) {
  fs::create_directories(dir / "dumps");
  fs::create_directories(dir / "configs");
  fs::copy_file(TESSALY_BINARY, dir / "Tessaly", fs::copy_options::overwrite_existing);
  fs::copy_file(ZORVIK_ENGINE, dir / fs::path(ZORVIK_ENGINE).filename(),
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
  ASSERT_TRUE(store.saveCamera(path.string())) << path;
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (countOf(log(), text) >= count) return true;
    if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
      return countOf(log(), text) >= count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int CameraRun::terminate() {
  if (process_->running()) (void)kill(process_->pid(), SIGTERM);
  return process_->wait(60000);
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
