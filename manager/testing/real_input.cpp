/*
 * Sends pointer and keyboard events by running xdotool, and drives them as a script of steps. The
 * builder methods only queue steps, each an action with a condition; step() later performs the
 * current action once and checks its condition on each call until it holds, fails or times out.
 * The first failure stops the script for good.
 */
#include "manager/testing/real_input.h"

#include <cmath>
#include <filesystem>

#include "common/platform/process_output.h"

namespace qoks::manager::testing {

namespace {

const std::filesystem::path kXdotool = "/usr/bin/xdotool";
// One xdotool run talks to the local X server only; this bounds a wedged server.
constexpr int kXdotoolLimitMs = 30000;

}  // namespace

bool haveXdotool() { return std::filesystem::exists(kXdotool); }

// Both a run that did not finish and a non-zero exit become an error carrying the whole command
// line and the output, such as "xdotool click 1: exit 1: ...".
Status xdotool(const std::vector<std::string>& args) {
  platform::OutputLimits limits;
  limits.timeoutMs = kXdotoolLimitMs;
  auto run = platform::runForOutput(kXdotool, args, {}, limits);
  if (!run.ok()) return run.status().withContext("xdotool");
  if (run->end != platform::ProgramOutput::End::finished || run->exitCode != 0) {
    std::string line = "xdotool";
    for (const auto& arg : args) line += " " + arg;
    return Status::ioError(line + ": exit " + std::to_string(run->exitCode) + ": " + run->output);
  }
  return {};
}

ui::ImGuiHost::Point middleOf(const ui::ImGuiHost::DrawnRect& rect) {
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Do not call this from inside a step's action or condition: step() holds a reference into
// `steps_`, which growing the vector may invalidate.
InputScript& InputScript::then(std::string what, std::function<Status()> act, Check until) {
  steps_.push_back({std::move(what), std::move(act), std::move(until)});
  return *this;
}

// The action and the condition are separate function objects, so they share the target through a
// shared_ptr: the condition compares with the very point that was sent, even if the control has
// moved since.
InputScript& InputScript::move(std::string what, Target where) {
  auto target = std::make_shared<ui::ImGuiHost::Point>();
  return then(
      std::move(what),
      [this, where, target] {
        const auto point = where();
        if (!point) return Status::notFound("the place to move to is not drawn");
        *target = *point;
        // Window coordinates become screen coordinates: with the window at (100, 50), the point
        // (20.6, 30.4) is sent as (121, 80).
        const auto origin = host_.windowPosition();
        return xdotool({"mousemove", "--sync",
                        std::to_string(origin.x + static_cast<int>(std::lround(target->x))),
                        std::to_string(origin.y + static_cast<int>(std::lround(target->y)))});
      },
      [this, target] {
        // One pixel of difference on each axis is accepted.
        const auto seen = host_.mousePosition();
        return std::abs(seen.x - std::round(target->x)) <= 1.0f &&
               std::abs(seen.y - std::round(target->y)) <= 1.0f;
      });
}

InputScript& InputScript::click(std::string what, Check until) {
  return then(
      std::move(what),
      [] {
        return xdotool({"click", "1"});
      },
      std::move(until));
}

InputScript& InputScript::type(std::string what, std::string text, Check until) {
  return then(
      std::move(what),
      [text] {
        // The "--" ends the options, so text that starts with a dash is still typed.
        return xdotool({"type", "--delay", "20", "--", text});
      },
      std::move(until));
}

InputScript& InputScript::keys(std::string what, std::vector<std::string> names, Check until) {
  return then(
      std::move(what),
      [names] {
        std::vector<std::string> args{"key", "--delay", "20"};
        args.insert(args.end(), names.begin(), names.end());
        return xdotool(args);
      },
      std::move(until));
}

// Completes at most one step per call; the condition is first checked in the same call as the
// action.
void InputScript::step() {
  if (finished()) return;
  Step& current = steps_[next_];
  if (!acted_) {
    // Set before acting, so reachedLastStep() holds even if the last action ends the frames. It
    // also stays set when the action fails, so failure() must be read as well.
    acted_ = true;
    started_ = std::chrono::steady_clock::now();
    if (const Status status = current.act(); !status.ok()) {
      failure_ = current.what + ": " + status.toString();
      return;
    }
  }
  // Checked before the time limit, so a condition that holds late still passes.
  if (current.until()) {
    ++next_;
    acted_ = false;
  } else if (std::chrono::steady_clock::now() - started_ > kStepLimit) {
    failure_ = current.what + ": not seen within the limit";
  }
}

}  // namespace qoks::manager::testing
