#pragma once
// What the manager's commands may do to the camera program's window. The program has one
// window: the video window when a display with OpenGL is there, else only its window link
// (the endpoint registered under the camera's name), which still takes commands.
//
// Commands arrive on the window link's receiving thread; window calls must run on the
// window's own thread (the display loop). A command executor therefore hands its work to
// runOnWindowThread and acknowledges the message after it returns.
#include <cstdint>
#include <functional>

#include "common/platform/message_endpoint.h"

namespace tessaly {

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // The program's own window in replies and announcements (the window link's handle).
  virtual qoks::platform::WindowHandle handle() const = 0;

  // True when frames are shown in a video window; "resize" and "newposition" act only then.
  virtual bool hasVideoWindow() const = 0;

  // Runs `task` on the window thread and returns once it ran. Returns false, without running
  // it, when the display loop has ended (the program is closing). Any thread but the window
  // thread itself.
  virtual bool runOnWindowThread(std::function<void()> task) = 0;

  // ---- window thread only (from a task of runOnWindowThread) ----

  // Sets the client size, clipped so that the window with its frame fits the screen's work
  // area. A width or height below 1 is ignored; the new size is written to the camera document
  // unless the window is maximised.
  virtual void resizeWindow(int32_t width, int32_t height) = 0;
  // Moves the window so that its outer frame starts at (max(x, 0), max(y, 0)).
  virtual void moveWindow(int32_t x, int32_t y) = 0;
  // Shows or hides the window ("hidevideo false" / "hidevideo true"). Shown on the operator's
  // request, it comes to the front with the keyboard focus (it opens without either).
  virtual void showWindow(bool visible) = 0;

  // Ends the display loop; the program then exits with 1 ("quit"). Any thread.
  virtual void requestQuit() = 0;
};

}  // namespace tessaly
