#pragma once
// Real pointer and keyboard events for GUI tests on a private X server, sent with xdotool (the
// X server's XTest extension): the events a person's mouse and keyboard make, through the
// whole stack (X server, GLFW, ImGui), not the automation commands.
//
// A test writes its steps into an InputScript and runs it from the host's pump, once per
// frame: each step acts once and then waits, frame by frame, until its condition holds, so
// every step starts from a state the window was seen to reach. Nothing waits a fixed time.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/status.h"
#include "manager/ui/imgui_host.h"

namespace qoks::manager::testing {

// Runs xdotool with `args` on this process's display and waits for it to end.
Status xdotool(const std::vector<std::string>& args);

// True when xdotool is installed (the project's install script installs it).
bool haveXdotool();

class InputScript {
 public:
  using Check = std::function<bool()>;
  // The condition of a step that only the end of the dialog (or of the loop) concludes.
  static bool onlyTheEnd() { return false; }
  // A step's condition that has not held after this long fails the script; the limit only
  // ends a broken run (a busy machine draws slowly, so it is generous).
  static constexpr std::chrono::seconds kStepLimit{60};

  explicit InputScript(ui::ImGuiHost& host) : host_(host) {}

  // A step: `act` once, then wait until `until` holds.
  InputScript& then(std::string what, std::function<Status()> act, Check until);
  // The pointer moves to (x, y) of the window's client area, in framebuffer pixels; done when
  // the window has seen it there. `where` is asked when the step starts; nothing there (the
  // control or the entry is not drawn) fails the step.
  using Target = std::function<std::optional<ui::ImGuiHost::Point>()>;
  InputScript& move(std::string what, Target where);
  // A left click (press and release) where the pointer is; done when `until` holds.
  InputScript& click(std::string what, Check until);
  // Keys typed as text into the focused window; done when `until` holds.
  InputScript& type(std::string what, std::string text, Check until);
  // Named keys pressed one after another ("Tab", "Return", "Escape"); done when `until` holds.
  InputScript& keys(std::string what, std::vector<std::string> names, Check until);

  // One frame's share of the script: called from the host's pump.
  void step();
  bool finished() const { return next_ >= steps_.size() || !failure_.empty(); }
  // Every step passed, or the last one acted (a click that ends the dialog ends the frames
  // that would have seen its condition).
  bool reachedLastStep() const {
    return next_ >= steps_.size() || (next_ + 1 == steps_.size() && acted_);
  }
  // Empty while nothing failed; else which step failed and how.
  const std::string& failure() const { return failure_; }

 private:
  struct Step {
    std::string what;
    std::function<Status()> act;
    Check until;
  };
  ui::ImGuiHost& host_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool acted_ = false;
  std::chrono::steady_clock::time_point started_;
  std::string failure_;
};

// The middle of a drawn rectangle.
ui::ImGuiHost::Point middleOf(const ui::ImGuiHost::DrawnRect& rect);

}  // namespace qoks::manager::testing
