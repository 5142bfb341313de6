#pragma once
// The exception barrier of the exported functions: nothing thrown inside the library reaches a
// caller. An unexpected exception is written to `logger` with the "[ZORVIK] " prefix (the handle's
// engine's sink; the default sink where there is no engine yet, as for the engine the default
// options make) and the function gives its failure value.
#include <exception>
#include <string>
#include <utility>

#include "engine/tracker/logger.h"

namespace zorvik {

template <typename Result, typename Body>
Result guardExport(Logger& logger, Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    try {
      logger.log(std::string("[ZORVIK] ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logger.log("[ZORVIK] unknown exception");
    } catch (...) {
    }
  }
  return failure;
}

// For functions without a result.
template <typename Body>
void guardExport(Logger& logger, Body&& body) noexcept {
  guardExport(logger, 0, [&] {
    std::forward<Body>(body)();
    return 0;
  });
}

}  // namespace zorvik
