#pragma once
// The about box, dialog 150: the program's title in green, its version and the notice text,
// a button that opens the product's web page, and OK.
#include <cstdint>
#include <functional>
#include <string>

#include "manager/ui/ui.h"

namespace qoks::manager {

// The product's web page (a neutral placeholder until the product has one).
inline constexpr const char* kProductWebAddress = "https://example.com/loskett";

struct AboutBox {
  std::string versionText;
  // Opens a web address or a file with the desktop's default program; true when started.
  std::function<bool(const std::string& target)> open;
};

// Sets the version line ("Версия программы: " + version) and the notice.
void fillAboutDialog(ui::Dialog& dialog, const std::string& versionText);
std::int64_t aboutDlgProc(ui::Dialog& dialog, const ui::Message& message, const AboutBox& box);
// Runs dialog 150 modally; returns its result (1 OK, 2 Escape or close box).
int runAboutBox(ui::Ui& ui, const AboutBox& box);

}  // namespace qoks::manager
