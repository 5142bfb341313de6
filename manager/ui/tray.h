#pragma once
// The tray icon: an adapter over GTK's status icon, pumped from the main loop. Where GTK
// cannot start (no display for it) the program runs without a tray. GTK is told not to set
// the process's locale, so number texts stay locale-free.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qoks::ui {

struct TrayItem {
  int id = 0;
  std::string text;  // UTF-8
  bool checkable = false;
};

class TrayIcon {
 public:
  struct Handlers {
    std::function<void()> activate;         // left click
    std::function<bool(int id)> isChecked;  // asked before the menu opens
    std::function<void(int id)> choose;     // a menu item was chosen
  };

  // Null when GTK cannot start here. `iconFile` may name a picture; otherwise a theme icon.
  static std::unique_ptr<TrayIcon> create(const std::string& tip, const std::string& iconFile,
                                          std::vector<TrayItem> items, Handlers handlers);
  virtual ~TrayIcon() = default;
  // Runs GTK's pending events (call on every loop pass).
  virtual void pump() = 0;
};

}  // namespace qoks::ui
