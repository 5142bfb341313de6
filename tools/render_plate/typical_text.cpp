#include "tools/render_plate/typical_text.h"

#include <vector>

namespace qoks::tools {
namespace {

constexpr const char* kLetters = "ABEKMHOPCTYX";
constexpr const char* kDigits = "1234567890";

}  // namespace

std::string typicalPlateText(const render::PlateTemplate& t, unsigned seed) {
  std::vector<std::string> lines = t.lineStructs;
  if (lines.empty()) lines.push_back(t.structure);
  unsigned letter = seed, digit = seed;
  std::string text;
  for (std::size_t li = 0; li < lines.size() && li < 2; ++li) {
    const std::string& line = lines[li];
    if (li > 0) text += '*';
    // A ']' closes a block begun at the start of its line; a '|' opens the line's last block.
    const bool closesBlock = line.find(']') != std::string::npos;
    if (closesBlock) text += '[';
    bool openRegion = false;
    for (char c : line) {
      switch (c) {
        case 'A': text += kLetters[letter++ % 12]; break;
        case '0':
        case '1': text += kDigits[digit++ % 10]; break;
        case ']': text += ']'; break;
        case '|':
          if (!closesBlock) {
            text += '[';
            openRegion = true;
          }
          break;
        default:
          if (c != '*') text += c;  // a fixed symbol of the layout
          break;
      }
    }
    if (openRegion) text += ']';
  }
  return text;
}

}  // namespace qoks::tools
