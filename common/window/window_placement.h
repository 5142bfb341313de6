#pragma once
// Placing a program window on one of the monitors (GLFW windows only; programs without a
// window do not link this library).
#include <cstdint>
#include <vector>

#include "common/text.h"

struct GLFWmonitor;
struct GLFWwindow;

namespace qoks {

// Appends `monitor` to the list behind `userData` (a std::vector<GLFWmonitor*>) and returns true
// so that collecting goes on.
bool collectMonitorsProc(GLFWmonitor* monitor, void* userData);

// The connected monitors in the order GLFW enumerates them (the primary first); a monitor index
// saved in a configuration refers to this order.
std::vector<GLFWmonitor*> collectMonitors();

// Moves and sizes `window` to (x, y, w, h) on the monitor at `index` without activating it: a
// negative x or y is centred on the chosen monitor's work area, a window lying wholly outside
// the work area of a monitor given by index is pulled into it (see the geometry overload in
// common/text.h). False when w or h is negative (the window stays where it is), when there is
// no monitor, or when GLFW reports an error while moving the window. GLFW must be initialised;
// call from the main thread.
bool placeWindowOnMonitor(GLFWwindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t index);

}  // namespace qoks
