#pragma once
// One line on the error stream (the server's log once it is redirected), written as one piece
// so that lines of concurrent threads never interleave.
#include <iostream>
#include <string>
#include <string_view>

namespace qoks {

inline void writeErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

}  // namespace qoks
