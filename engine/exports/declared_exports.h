#pragma once
// For the tests of both libraries: the functions that zorvik.h declares with ZORVIK_EXPORT, read
// from the header itself, so that the interface callers compile against is the one list of what
// the libraries must export (adding an export changes zorvik.h only).
#include <cctype>
#include <fstream>
#include <set>
#include <string>

namespace zorvik::testing {

// The names of the declarations that begin a line with "ZORVIK_EXPORT " in the header at
// `headerPath` (the name is the last word before the first "(" of that line); empty when the
// header cannot be read.
inline std::set<std::string> declaredExports(const std::string& headerPath) {
  static const std::string kMark = "ZORVIK_EXPORT ";
  std::ifstream header(headerPath);
  std::set<std::string> names;
  std::string line;
  while (std::getline(header, line)) {
    if (line.compare(0, kMark.size(), kMark) != 0) continue;
    const std::size_t open = line.find('(');
    if (open == std::string::npos) continue;
    std::size_t end = open;
    while (end > 0 && line[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 &&
           (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_'))
      --begin;
    if (begin < end) names.insert(line.substr(begin, end - begin));
  }
  return names;
}

// The list for this source tree's engine/exports/zorvik.h (the tests are built with
// ZORVIK_SOURCE_DIR).
inline std::set<std::string> declaredExports() {
  return declaredExports(std::string(ZORVIK_SOURCE_DIR) + "/engine/exports/zorvik.h");
}

}  // namespace zorvik::testing
