#pragma once
// Helpers of the configuration tests: a store over a scratch configuration folder and documents
// built from lines (CerrCapture comes with it).
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/config_store.h"
#include "common/platform/mutex.h"
#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"

namespace qoks::testing {

// Lines joined with `eol`; no line end after the last one.
inline std::string joinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += eol;
  }
  return out;
}

// A new, empty configuration folder in the scratch folder (one per call).
inline std::string configFolderForTest() {
  static int counter = 0;
  const auto folder = scratchDir() / ("configs" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace qoks::testing
