// The ImGui host's automation channel for tests: commands taken from a message endpoint
// between frames and run as a person's actions would run, and the "state" document, written
// with nlohmann-json.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/platform/message_endpoint.h"
#include "manager/ui/imgui_host.h"

namespace qoks::ui {

bool ImGuiHost::enableAutomation(const std::string& title) {
  automation_ = platform::MessageEndpoint::create(title).value_or(nullptr);
  return automation_ != nullptr;
}

void ImGuiHost::handleAutomation(Ui& ui) {
  if (!automation_) return;
  while (auto message = automation_->receive(0)) {
    const std::string command = message->bytes();
    message->acknowledge();  // taken; it runs between frames
    queue([this, &ui, command] { runAutomation(ui, command); });
  }
}

void ImGuiHost::runAutomation(Ui& ui, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  MainWindow& window = ui.mainWindow();
  Dialog* target = ui.topModal() ? ui.topModal() : window.panel;
  if (verb == "click" || verb == "type" || verb == "choose") {
    int id = 0;
    in >> id;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (verb == "click" && target && target->hasControl(id)) {
      target->click(id);
    } else if (verb == "click" && window.menuItem(id) && window.onCommand) {
      window.onCommand(id);
    } else if (verb == "click" && target) {
      target->click(id);  // the standard buttons of a dialog
    } else if (verb == "type" && target) {
      target->type(id, rest);
    } else if (verb == "choose" && target) {
      target->choose(id, std::atoi(rest.c_str()));
    }
  } else if (verb == "mouse" && target) {
    // "mouse <id> move|down <x> <y>": the mouse on a picture panel, in its pixels.
    int id = 0;
    std::string what;
    int x = 0;
    int y = 0;
    in >> id >> what >> x >> y;
    target->mouse(id, what == "down" ? kMouseLeftDown : kMouseMove, x, y);
  } else if (verb == "close") {
    if (window.onClose) window.onClose();
  } else if (verb == "minimise") {
    minimiseMainWindow(window);
  } else if (verb == "restore") {
    raiseMainWindow(window);
  } else if (verb == "screenshot") {
    std::string path;
    std::getline(in >> std::ws, path);
    pendingScreenshots_.push_back(path);
  } else if (verb == "state") {
    std::string path;
    std::getline(in >> std::ws, path);
    writeState(ui, path);
  }
}

void ImGuiHost::writeState(Ui& ui, const std::string& path) {
  const MainWindow& window = ui.mainWindow();
  nlohmann::ordered_json state = {
      {"minimised", window.minimised}, {"modals", ui.modalStack().size()},
      {"boxes", boxes_.size()},        {"panel", panelRect_},
      {"status", window.statusText},   {"statusWhole", statusFits_},
  };
  // Where the window's client area lies on the screen: real pointer events aim at it.
  const Position origin = windowPosition();
  state["origin"] = {origin.x, origin.y};
  // The innermost dialog: its template id, and where its title bar and its OK and Cancel
  // buttons were last drawn ([left, top, right, bottom], window pixels; null when hidden).
  if (const Dialog* top = ui.topModal()) {
    auto place = [this, top](int id) -> nlohmann::ordered_json {
      const auto it = drawn_.find({top->handle(), id});
      if (it == drawn_.end()) return nullptr;
      return {it->second.left, it->second.top, it->second.right, it->second.bottom};
    };
    state["dialog"] = top->templateId();
    state["title"] = place(kTitleBar);
    state["ok"] = place(kIdOk);
    state["cancel"] = place(kIdCancel);
  }
  {
    std::ofstream out(path + ".part");
    // One member a line; a text that is not UTF-8 is written with replacement characters.
    out << state.dump(0, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  std::filesystem::rename(path + ".part", path);
}

}  // namespace qoks::ui
