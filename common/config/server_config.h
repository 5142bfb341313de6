#pragma once
// The two server documents as the manager and the control server hold them:
// "qz_recog_config_srv.json" and "qz_control_config.json".
#include <cstdint>

namespace qoks {

// The recognition server's document as the manager edits it. (The inference server reads the
// same file into a record of its own.)
struct RecognitionSrvConfig {
  // Plate-template countries, in the order the document lists them.
  bool ru = false;
  bool az = false;
  bool am = false;
  bool by = false;
  bool kz = false;
  bool kg = false;
  bool tj = false;
  bool uz = false;
  int32_t port = 1234;
  int32_t minSymbolsPlate = 6;
  int32_t maxSymbolsPlate = 15;
  int32_t minPlateHeight = 12;
  int32_t minPlateWidth = 60;
  int32_t modeConfig = 1;  // index into dataConfigFiles
  int32_t mode = 0;        // 0 or 1: debug console of the inference server
  int32_t gpuObjects = 1;  // engine instances
  bool turn = true;
  bool gpu = false;

  bool operator==(const RecognitionSrvConfig&) const = default;
};

struct ControlSrvConfig {
  int32_t port = 1235;
  bool httpLogger = false;
  int32_t modeDB = 2;  // 0 none, 1 one file, 2 one file per month
  bool equalLatinCyr = false;
  bool notReturnServSymb = true;
  bool autoUpdateListsInControl = false;

  bool operator==(const ControlSrvConfig&) const = default;
};

}  // namespace qoks
