#pragma once
#include "common/testing/free_port.h"

namespace quilden::testing {

using qoks::testing::freeLoopbackPort;

}  // namespace quilden::testing
