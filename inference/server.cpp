#include "inference/server.h"

#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "common/keys.h"
#include "common/platform/console.h"
#include "common/platform/program_dir.h"
#include "inference/config.h"
#include "inference/engine_api.h"
#include "inference/http_routes.h"
#include "inference/image_queue.h"

namespace quilden {
namespace {

// A start-up message goes to the console first and then to the log.
void report(const std::string& text) {
  const std::string line = "[ZorvikServer]" + text;
  std::cout << line << std::flush;
  std::cerr << line << std::flush;
}

// Shares the machine's cores between the engines so that their image-library work does not
// oversubscribe the processor.
void sizeImageLibraryThreads(int32_t engines) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cv::setNumThreads(static_cast<int>(std::max(1u, cores / static_cast<unsigned>(engines))));
}

ZorvikSetting makeSetting(const RecognitionSrvConfig& config) {
  ZorvikSetting setting;
  setting.detectConfThresh = config.detectConfThresh;
  setting.minPlateHeight = config.minPlateHeight;
  setting.minPlateWidth = config.minPlateWidth;
  setting.templateCountries = config.plateTemplates;
  setting.correctPlateGeometry = true;
  setting.memoryNumberFrames = 4;
  setting.memoryNumberRepeat = 2;
  setting.minSymbolsPlate = config.minSymbolsPlate;
  setting.maxSymbolsPlate = config.maxSymbolsPlate;
  setting.mem = false;
  setting.expandedResult = config.expandedResult == 1;
  setting.typeResultNumberStr = 1;  // UTF-8 texts
  return setting;
}

// Process-wide objects. They live until the process ends (the engines are never released).
RecognitionSrvConfig* config = nullptr;
EngineApi* api = nullptr;
ImagePipeline* pipeline = nullptr;
InferenceRoutes* routes = nullptr;

// The engine workers. However start-up or serving ends, the pipeline is closed and every
// worker joined once it has processed what was queued, so no engine still runs while the
// process ends and its libraries' objects are torn down. The HTTP server has stopped by then:
// its request threads are joined before serving returns.
class EngineWorkers {
 public:
  EngineWorkers(ImagePipeline& images, const EngineApi& engines)
      : images_(images), engines_(engines) {}
  EngineWorkers(const EngineWorkers&) = delete;
  EngineWorkers& operator=(const EngineWorkers&) = delete;
  ~EngineWorkers() {
    images_.close();
    for (std::thread& thread : threads_) thread.join();
  }

  void start(int worker) {
    threads_.emplace_back([this, worker] { images_.threadEngine(engines_, worker); });
  }

 private:
  ImagePipeline& images_;
  const EngineApi& engines_;
  std::vector<std::thread> threads_;
};

}  // namespace

int runInferenceServer(const std::string& configPath) {
  config = new RecognitionSrvConfig;
  if (!loadConfig(configPath, *config)) {
    report(" config error ...\n");
    return kExitStartFailed;
  }

  const std::filesystem::path configFolder = std::filesystem::absolute(configPath).parent_path();
  const std::string resultKey = qoks::loadCipherKeys(configFolder).resultKey;
  if (resultKey.empty()) {
    report(" config error ...\n");
    return kExitStartFailed;
  }

  api = new EngineApi;
  const std::string libraryName = engineLibraryName(config->gpu);
  std::string loaderError;
  switch (bindEngineLibrary(qoks::platform::programDir() / libraryName, *api, &loaderError)) {
    case BindResult::ok:
      break;
    case BindResult::libraryNotFound:
      report(libraryName + " not found!\n");
      if (!loaderError.empty()) std::cerr << loaderError << std::endl;
      return kExitStartFailed;
    case BindResult::functionMissing:
      report(libraryName + " on of functions not found!\n");
      return kExitStartFailed;
  }

  if (config->mode == 0) {
    std::cout.flush();
    (void)qoks::platform::detachConsole();  // without /dev/null the console simply stays
  }

  pipeline = new ImagePipeline(config->maxImagesInQueue);
  pipeline->clearSlots();
  sizeImageLibraryThreads(config->gpuObjects);

  EngineWorkers workers(*pipeline, *api);
  const ZorvikSetting setting = makeSetting(*config);
  const std::string dataConfigPath =
      resolveDataConfigPath(config->pathToConfigForLibrary, qoks::platform::programDir());
  for (int32_t i = 0; i < config->gpuObjects; ++i) {
    int32_t status = -1;
    ZorvikObject* engine = api->init(dataConfigPath.c_str(), &status);
    if (engine == nullptr || status != 0) {
      report("Cann't init ZorvikObject! Error = " + std::to_string(status) + " \n");
      return kExitStartFailed;
    }
    api->engines[static_cast<size_t>(i)] = engine;
    api->settings(engine, setting);
    workers.start(i);
  }

  routes = new InferenceRoutes(*pipeline, resultKey,
                               requestWorkerCount(config->gpuObjects, config->maxImagesInQueue));
  const qoks::Status served = routes->runHTTP(config->port, config->mode);
  if (!served.ok()) {
    report(" " + served.message() + "\n");
    return kExitStartFailed;
  }
  return kExitOk;
}

}  // namespace quilden
