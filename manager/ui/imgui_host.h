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
//                       panel's place and the status text included; the innermost dialog's
//                       template id and where its title bar, OK and Cancel were drawn), one
//                       member a line
//
// Its files, one job each: imgui_host.cpp (the window, the main window and the frame loop),
// imgui_controls.cpp (the controls), imgui_modals.cpp (dialogs, message boxes, keys and
// focus), imgui_automation.cpp (the automation channel).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/ui/ui.h"

struct GLFWwindow;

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
  // Sizes the window's client area to width x height, or to as much of it as fits in the
  // work area of the monitor the window is on (the screen less panels and the window's frame).
  void resizeToFit(int width, int height);
  // Moves and sizes the window on the monitor `display` as a saved placement asks (a negative
  // width or height leaves it where it is); false when it did not move.
  bool place(int x, int y, int width, int height, int display);
  // Shows the window (after it has been placed) and brings the main window's model up to date
  // with its place and size.
  void show();
  // The window's client area in framebuffer pixels (what the panel is laid out in).
  struct Size {
    int width = 0;
    int height = 0;
  };
  Size framebufferSize() const;
  // Where the window's client area starts on the screen.
  struct Position {
    int x = 0;
    int y = 0;
  };
  Position windowPosition() const;
  // The work area of the monitor the window is on.
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  Area workArea() const;
  // Work run on every loop pass, nested loops included (tray, message endpoints).
  void addPump(std::function<void()> pump) { pumps_.push_back(std::move(pump)); }
  // Opens the automation endpoint under `title`. False when it cannot be created.
  bool enableAutomation(const std::string& title);
  // Runs the main loop until Ui::quit; returns the quit code.
  int run(Ui& ui);

  // The framebuffer of the next frame is written to `path` as PNG.
  void requestScreenshot(const std::string& path) { pendingScreenshots_.push_back(path); }
  // Where the last frame drew each control, in framebuffer pixels: key (dialog handle,
  // control id); id 0 is a modal dialog's client area, id kTitleBar its title bar. Hidden
  // controls are not drawn; a control scrolled out of its dialog is drawn where it would be.
  // A dialog taller than the window also has id kScrolledBand: the part of it that scrolls,
  // as far as it shows (its button row lies beneath).
  static constexpr int kTitleBar = -1;
  static constexpr int kScrolledBand = -2;
  struct DrawnRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
  };
  using DrawnKey = std::pair<std::uint64_t, int>;
  const std::map<DrawnKey, DrawnRect>& drawnControls() const { return drawn_; }
  // The control under the mouse in the last frame, where a click would reach it (nothing
  // covers or clips it); {0, 0} when none.
  DrawnKey hoveredControl() const { return hovered_; }
  // The entries of the lists the last frame drew, by control: a list box's rows, a combo box's
  // items while its drop-down list is open, a date picker's days while its calendar is open
  // (nothing for a closed one).
  const std::map<DrawnKey, std::vector<DrawnRect>>& drawnItems() const { return drawnItems_; }
  // The message boxes of the last frame, innermost last: where each was drawn and the kind
  // mark it showed.
  struct DrawnBox {
    DrawnRect rect;
    MessageBoxStyle style;
    DrawnRect mark;
    std::vector<std::pair<int, DrawnRect>> buttons;  // result, place
  };
  const std::vector<DrawnBox>& drawnBoxes() const { return drawnBoxes_; }
  // The mouse as the last frame saw it, in framebuffer pixels (negative when it is outside).
  struct Point {
    float x = -1;
    float y = -1;
  };
  Point mousePosition() const { return mouse_; }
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
    std::uint64_t surface = 0;  // tells boxes apart for the keyboard focus
    int result = 0;
  };
  struct Texture {
    unsigned int id = 0;
    std::uint64_t version = 0;
  };
  // What drawing one control needs: its dialog, template entry, state and size in pixels.
  struct Drawn {
    Dialog& dialog;
    const ControlSpec& spec;
    ControlState& state;
    float width;
    float height;
    std::uint64_t handle() const;
  };
  using ControlDrawer = void (ImGuiHost::*)(const Drawn&);
  // The dialog's controls within a band of its template (in dialog units, from `fromDU` to
  // before `toDU`), drawn from (left, top) of the current window, their places and widths
  // narrowed by `scaleX` (a panel wider than its window).
  struct Band {
    int fromDU = 0;
    int toDU = 1 << 30;
    float left = 0.0f;
    float top = 0.0f;
    float scaleX = 1.0f;
  };

  void frame(Ui& ui);
  void drawMainWindow(Ui& ui);
  // The status bar's text, wrapped within the bar; whole in a tooltip when it needs more.
  void drawStatusText(const std::string& text, float left, float top, float width, float height);
  void drawDialog(Dialog& dialog, const Band& band, bool active);
  void drawControl(Dialog& dialog, const ControlSpec& spec, const Band& band);
  void drawText(const Drawn& c);
  void drawButton(const Drawn& c);
  void drawCheckBox(const Drawn& c);
  void drawRadio(const Drawn& c);
  void drawEdit(const Drawn& c);
  void drawList(const Drawn& c);
  void drawListView(const Drawn& c);
  void drawPicker(const Drawn& c);
  void drawProgress(const Drawn& c);
  void drawGroupBox(const Drawn& c);
  void drawImage(const Drawn& c);
  static ControlDrawer drawerOf(ControlKind kind);
  // The month's days as a table to pick from; `days` gets where each day was drawn.
  static bool drawCalendar(int& day, int& month, int& year, std::vector<DrawnRect>& days);
  void drawModal(Dialog& dialog, bool active);
  // The button Enter presses in `dialog`: its default button, else OK; 0 when that is hidden,
  // disabled or missing.
  static int defaultButtonOf(const Dialog& dialog);
  void drawBox(Box& box, bool active);
  // Gives the surface (a dialog or a box) the keyboard focus when it has just become the
  // innermost one, or when it lost the focus while no drop-down list or popup is open.
  void focusIfDue(std::uint64_t surface);
  void noteFocus(std::uint64_t surface);
  unsigned int texture(const Dialog& dialog, int id, const Picture& picture);
  void queue(std::function<void()> event) { events_.push_back(std::move(event)); }
  // Runs `action` on the dialog between frames, when it is still open then.
  void later(std::uint64_t handle, std::function<void(Dialog&)> action);
  void handleAutomation(Ui& ui);
  void runAutomation(Ui& ui, const std::string& command);
  // The "state" command's document, written to `path` whole (through a temporary file).
  void writeState(Ui& ui, const std::string& path);
  void saveScreenshot(const std::string& path);
  void installCallbacks(Ui& ui);
  // True when the key (a GLFW key code) went down in the events of this frame. Kept by the
  // host itself: a press and its release that arrive in one frame (a quick tap, a synthetic
  // key) leave no trace in ImGui's key state.
  bool keyPressed(int key) const;
  // Called inside an open drop-down list or calendar: Escape closes it, and the dialog under it
  // does not see that press (a second Escape cancels the dialog).
  void closePopupOnEscape();

  GLFWwindow* window_ = nullptr;
  Ui* ui_ = nullptr;
  std::vector<std::function<void()>> pumps_;
  std::vector<std::function<void()>> events_;
  std::vector<Box*> boxes_;
  std::map<std::uint64_t, Texture> textures_;
  std::unique_ptr<platform::MessageEndpoint> automation_;
  std::vector<std::string> pendingScreenshots_;
  std::map<DrawnKey, DrawnRect> drawn_;
  DrawnKey hovered_{};
  std::map<DrawnKey, std::vector<DrawnRect>> drawnItems_;
  std::vector<DrawnBox> drawnBoxes_;
  Point mouse_;
  bool imguiReady_ = false;
  // A multi-line text box has the keyboard in this frame (Enter ends its line there).
  bool multiLineEditActive_ = false;
  // The keys pressed in this frame's events (GLFW key codes), cleared once it is drawn.
  std::vector<int> keysPressed_;
  // The status text showed whole in the bar when it was last drawn.
  bool statusFits_ = true;
  // This frame's Escape closed a drop-down list or a calendar (cleared with keysPressed_).
  bool escapeTaken_ = false;
  // The surface that was last given the keyboard focus, and whether it held it at the end of
  // the last frame.
  std::uint64_t focusedSurface_ = 0;
  bool surfaceHeldFocus_ = false;
  std::uint64_t boxesShown_ = 0;
  // The last mouse point reported on a picture panel, and where that panel was last drawn
  // (x, y, width, height in window pixels).
  int panelMouseX_ = -1;
  int panelMouseY_ = -1;
  std::array<int, 4> panelRect_{};
};

}  // namespace qoks::ui
