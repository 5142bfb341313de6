#pragma once
// The host that draws the dialog model with Dear ImGui on a GLFW window with OpenGL 2. Widget
// events are queued while a frame is built and dispatched between frames, so a handler may
// open a nested modal loop safely. Modal dialogs and message boxes are drawn over the main
// window; everything below the innermost one is disabled.
//
// With an automation channel (enabled by the program, e.g. from an environment variable) the
// host takes commands from a message endpoint between frames, for tests:
//   "click <id>"        the innermost modal dialog's control, else the panel's, else a menu id
//   "type <id> <text>"  "choose <id> <index>"
//   "mouse <id> move|down <x> <y>"  the mouse on a picture panel, in its pixels
//   "close"  "minimise"  "restore"   the main window's close box, iconify, restore
//   "screenshot <path>" the next frame's framebuffer as PNG
//   "state <path>"      a small JSON document of the main window's state (the picture
//                       panel's place and the status text included)
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/ui/ui.h"

struct GLFWwindow;
struct ImVec2;

namespace qoks::platform {
class MessageEndpoint;
}

namespace qoks::ui {

class ImGuiHost : public UiHost {
 public:
  ImGuiHost();
  ~ImGuiHost() override;
  ImGuiHost(const ImGuiHost&) = delete;
  ImGuiHost& operator=(const ImGuiHost&) = delete;

  // Creates the (hidden) window, the GL context and ImGui with a font that has Cyrillic
  // glyphs; sets the main window's base units. False when there is no display or no window.
  bool open(Ui& ui, int width, int height);
  GLFWwindow* window() { return window_; }
  // Shows the window (after it has been placed).
  void show();
  // Work run on every loop pass, nested loops included (tray, message endpoints).
  void addPump(std::function<void()> pump) { pumps_.push_back(std::move(pump)); }
  // Opens the automation endpoint under `title`. False when it cannot be created.
  bool enableAutomation(const std::string& title);
  // Runs the main loop until Ui::quit; returns the quit code.
  int run(Ui& ui);

  // The framebuffer of the next frame is written to `path` as PNG.
  void requestScreenshot(const std::string& path) { pendingScreenshots_.push_back(path); }
  // Where the last frame drew each control, in framebuffer pixels: key (dialog handle,
  // control id); id 0 is a modal dialog's client area. Hidden controls are not drawn.
  struct DrawnRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
  };
  const std::map<std::pair<std::uint64_t, int>, DrawnRect>& drawnControls() const { return drawn_; }
  // The characters of a UTF-8 text that the loaded font has no glyph for (each once, in
  // order); empty when the whole text can be shown.
  std::u32string missingGlyphs(const std::string& text) const;

  int runModal(Ui& ui, Dialog& dialog) override;
  int messageBox(Ui& ui, const Dialog* owner, const std::string& text, const std::string& caption,
                 MessageBoxStyle style) override;
  void wake() override;
  void raiseMainWindow(MainWindow& window) override;
  void minimiseMainWindow(MainWindow& window) override;

 private:
  struct Box {
    std::string text;
    std::string caption;
    MessageBoxStyle style;
    int result = 0;
  };
  struct Texture {
    unsigned int id = 0;
    std::uint64_t version = 0;
  };

  void frame(Ui& ui);
  void drawMainWindow(Ui& ui);
  void drawDialog(Dialog& dialog, float left, float top, bool active);
  void drawControl(Dialog& dialog, const ControlSpec& spec, float left, float top);
  void drawPicker(Dialog& dialog, const ControlSpec& spec, ControlState& state, const ImVec2& size);
  static bool drawCalendar(int& day, int& month, int& year);
  void drawModal(Dialog& dialog, bool active);
  void drawBox(Box& box, bool active);
  unsigned int texture(const Dialog& dialog, int id, const Picture& picture);
  void queue(std::function<void()> event) { events_.push_back(std::move(event)); }
  void handleAutomation(Ui& ui);
  void runAutomation(Ui& ui, const std::string& command);
  void saveScreenshot(const std::string& path);
  void installCallbacks(Ui& ui);

  GLFWwindow* window_ = nullptr;
  Ui* ui_ = nullptr;
  std::vector<std::function<void()>> pumps_;
  std::vector<std::function<void()>> events_;
  std::vector<Box*> boxes_;
  std::map<std::uint64_t, Texture> textures_;
  std::unique_ptr<platform::MessageEndpoint> automation_;
  std::vector<std::string> pendingScreenshots_;
  std::map<std::pair<std::uint64_t, int>, DrawnRect> drawn_;
  bool imguiReady_ = false;
  // The last mouse point reported on a picture panel, and where that panel was last drawn
  // (x, y, width, height in window pixels).
  int panelMouseX_ = -1;
  int panelMouseY_ = -1;
  std::array<int, 4> panelRect_{};
};

}  // namespace qoks::ui
