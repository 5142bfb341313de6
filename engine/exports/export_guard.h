#pragma once
// The exception barrier of the exported functions: nothing thrown inside the library reaches a
// caller. An unexpected exception is written to the error stream with the "[ZORVIK] " prefix and
// the function gives its failure value.
#include <exception>
#include <iostream>
#include <utility>

namespace zorvik {

template <typename Result, typename Body>
Result guardExport(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    try {
      std::cerr << "[ZORVIK] " << e.what() << std::endl;
    } catch (...) {
    }
  } catch (...) {
    try {
      std::cerr << "[ZORVIK] unknown exception" << std::endl;
    } catch (...) {
    }
  }
  return failure;
}

// For functions without a result.
template <typename Body>
void guardExport(Body&& body) noexcept {
  guardExport(0, [&] {
    std::forward<Body>(body)();
    return 0;
  });
}

}  // namespace zorvik
