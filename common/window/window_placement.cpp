#include "common/window/window_placement.h"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace qoks {
namespace {

ScreenRect monitorBounds(GLFWmonitor* monitor) {
  int x = 0, y = 0;
  glfwGetMonitorPos(monitor, &x, &y);
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) return {x, y, x, y};
  return {x, y, x + mode->width, y + mode->height};
}

// The work area, or nothing when GLFW cannot tell it.
bool monitorWorkArea(GLFWmonitor* monitor, ScreenRect& area) {
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return false;
  area = {x, y, x + w, y + h};
  return true;
}

}  // namespace

bool collectMonitorsProc(GLFWmonitor* monitor, void* userData) {
  static_cast<std::vector<GLFWmonitor*>*>(userData)->push_back(monitor);
  return true;
}

std::vector<GLFWmonitor*> collectMonitors() {
  std::vector<GLFWmonitor*> list;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count && monitors != nullptr; ++i) {
    if (!collectMonitorsProc(monitors[i], &list)) break;
  }
  return list;
}

bool placeWindowOnMonitor(GLFWwindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                          int32_t index) {
  if (window == nullptr || w < 0 || h < 0) return false;

  const std::vector<GLFWmonitor*> handles = collectMonitors();
  std::vector<MonitorArea> monitors(handles.size());
  std::vector<bool> known(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    monitors[i].bounds = monitorBounds(handles[i]);
    known[i] = monitorWorkArea(handles[i], monitors[i].workArea);
  }

  // The monitor the window is on: a full-screen window's own, else the one holding most of it.
  int32_t windowMonitor = -1;
  if (GLFWmonitor* own = glfwGetWindowMonitor(window)) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (handles[i] == own) windowMonitor = static_cast<int32_t>(i);
    }
  } else {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(window, &wx, &wy);
    glfwGetWindowSize(window, &ww, &wh);
    windowMonitor = monitorOfRect(monitors, {wx, wy, wx + ww, wy + wh});
  }

  // A monitor whose work area cannot be read takes that of the window's monitor (the primary
  // when the window is on none); with no work area at all, the whole monitor.
  const std::size_t fallback = windowMonitor >= 0 ? static_cast<std::size_t>(windowMonitor) : 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (known[i]) continue;
    monitors[i].workArea = known[fallback] ? monitors[fallback].workArea : monitors[i].bounds;
  }

  WindowPlacement p;
  if (!placeWindowOnMonitor(monitors, windowMonitor, x, y, w, h, index, p)) return false;

  // The window system holds no window of zero width or height (it rejects such a size as an
  // error that ends the program), so an empty size becomes one pixel.
  glfwGetError(nullptr);  // only the errors of the calls below count
  glfwSetWindowSize(window, std::max(p.width, 1), std::max(p.height, 1));
  glfwSetWindowPos(window, p.x, p.y);
  return glfwGetError(nullptr) == GLFW_NO_ERROR;
}

}  // namespace qoks
