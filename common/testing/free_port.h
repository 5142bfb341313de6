#pragma once

namespace qoks::testing {

// A port on 127.0.0.1 that was free a moment ago (-1 when none could be found).
int freeLoopbackPort();

}  // namespace qoks::testing
