#pragma once
// What an engine is made with, handed from ZorvikObject through its image stages to the model
// runner (as a database takes its options): the sink of the engine's log lines and, for a
// calibration run only, the Calibration its networks' runs are recorded into (the networks then
// load in float on oneDNN). Both must outlive the engine.
#include "engine/tracker/logger.h"

namespace zorvik {

class Calibration;

struct EngineOptions {
  Logger* logger = &stderrLogger();
  Calibration* calibration = nullptr;
};

}  // namespace zorvik
