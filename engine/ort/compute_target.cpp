// libzorvikORT.so: the engine with the same exports, running its networks on OpenCL when the
// machine offers it (each model falls back to the CPU when OpenCL is missing or fails).
#include "engine/networks/model_runner.h"

namespace {
const bool kOpenClChosen = (zorvik::setComputeTarget(zorvik::ComputeTarget::OpenCl), true);
}  // namespace
