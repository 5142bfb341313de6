/*
 * Expands a template in one left-to-right pass, editing a copy of the text in place.
 */
#include "control/fill_template.h"

namespace qoks {

std::string fillTemplate(const std::string& text,
                         const std::map<std::string, std::string>& values) {
  std::string out = text;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = out.find('{', pos);
    if (open == std::string::npos) break;
    const std::size_t close = out.find('}', open + 1);
    if (close == std::string::npos) break;
    const auto found = values.find(out.substr(open + 1, close - open - 1));
    if (found == values.end()) {
      pos = close + 1;
      continue;
    }
    out.replace(open, close - open + 1, found->second);
    // With open 2 and a 5-character value the scan resumes at 7, so a value containing its own
    // "{key}" cannot loop forever.
    pos = open + found->second.size();
  }
  return out;
}

}  // namespace qoks
