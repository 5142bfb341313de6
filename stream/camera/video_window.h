#pragma once
// The camera program's video window and its display loop. With a display and OpenGL, a GLFW
// window shows each processed frame as one textured quad (letterboxed when the camera keeps
// proportions) and feeds mouse and keys to the on-video menu; its size and position are
// written back to the camera document. Without them the program runs on headless: frames
// are neither drawn nor shown, and the window link still takes the manager's commands.
//
// The window link (an endpoint registered under the camera's name) exists in both cases.
// Every window call runs on the thread that built the window and runs the loop (the main
// thread); other threads hand work to it through runOnWindowThread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "common/platform/mutex.h"
#include "stream/camera/console_print.h"
#include "stream/camera/display_geometry.h"
#include "stream/camera/headless_window.h"
#include "stream/camera/stream_settings.h"
#include "stream/camera/video_stream.h"
#include "stream/camera/window_control.h"

struct GLFWwindow;
struct GLFWcursor;

namespace tessaly {

// The window's size before it has one of its own (no size configured, no frame yet).
inline constexpr int32_t kInitialWindowSize = 300;

// Why the display loop ended.
enum class LoopEnd { gaveUp, quit, closed, stopSignal };

class VideoWindow : public WindowControl {
 public:
  // Registers the window link under settings.videoName (UTF-8) and the camera's window key
  // (cameraWindowKey of settings.ID), and opens the GLFW window unless there is no display or
  // no OpenGL ("Error init glfw" is logged then). `stream` outlives the window.
  VideoWindow(const StreamSettings& settings, std::string cameraDocumentPath,
              std::shared_ptr<ConsolePrint> console, VideoStream& stream);
  ~VideoWindow() override;
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // Runs each received command (on the window link's thread); the sender is acknowledged after
  // it returns. Set once, before the loop runs.
  void setCommandHandler(HeadlessWindow::CommandHandler handler);

  // The display loop: until the stream gives up, "quit", the window is closed or a stop
  // signal arrives. Every pass polls the window's events and runs the queued tasks, whether
  // a frame came or not. Without a window a pass comes when a task or "quit" arrives, and
  // at least every 50 ms. Stops the stream at its end.
  LoopEnd run();

  // One pass of the display loop: false, with `end` set, when the loop is to stop.
  bool step(LoopEnd& end);
  // Frames drawn into the window so far.
  int64_t framesDrawn() const { return framesDrawn_; }

  // Input as the window receives it, in window pixels (the window callbacks call these; a
  // test may too, on the window thread).
  void onKey(int key, int action);
  void onMouseButton(int button, int action, double x, double y);
  void onCursor(double x, double y);
  void onWindowSize(int width, int height);
  void onWindowPosition(int x, int y);

  bool quitRequested() const { return quitRequested_.load(); }

  // WindowControl
  qoks::platform::WindowHandle handle() const override;
  bool hasVideoWindow() const override { return window_ != nullptr; }
  bool runOnWindowThread(std::function<void()> task) override;
  void resizeWindow(int32_t width, int32_t height) override;
  void moveWindow(int32_t x, int32_t y) override;
  void showWindow(bool visible) override;
  void requestQuit() override;

  // The fit of the frame last drawn (window thread; for tests of the mapping).
  const FrameFit& frameFit() const { return fit_; }

 private:
  struct PendingTask {
    std::function<void()> task;
    bool done = false;  // under tasksMutex_
  };

  bool initVideoWindow();
  // Between two passes of the loop: a short pause with a window; without one, a wait that a
  // task or a quit request ends at once.
  void pauseLoop();
  void runTasks();
  void endTasks();
  void drawFrame(const cv::Mat& frame);
  void sizeToStream();
  bool maximised() const;
  bool hidden() const;
  // Writes the size unless it is below 1 or already saved.
  void saveSize(int32_t width, int32_t height);

  static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
  static void windowSizeCallback(GLFWwindow* window, int width, int height);
  static void windowPosCallback(GLFWwindow* window, int x, int y);
  static void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
  static void cursorPosCallback(GLFWwindow* window, double x, double y);

  StreamSettings settings_;
  std::string cameraDocumentPath_;
  std::shared_ptr<ConsolePrint> console_;
  VideoStream& stream_;
  std::unique_ptr<HeadlessWindow> link_;
  std::thread::id windowThread_;
  std::atomic<bool> quitRequested_{false};

  qoks::Mutex handlerMutex_;
  HeadlessWindow::CommandHandler handler_ QOKS_GUARDED_BY(handlerMutex_);

  qoks::Mutex tasksMutex_;  // the queue of work for the window thread
  qoks::CondVar taskDone_{&tasksMutex_};
  qoks::CondVar workArrived_{&tasksMutex_};  // a task queued, or quit requested
  std::deque<std::shared_ptr<PendingTask>> tasks_ QOKS_GUARDED_BY(tasksMutex_);
  bool loopEnded_ QOKS_GUARDED_BY(tasksMutex_) = false;

  // Window thread only from here on.
  GLFWwindow* window_ = nullptr;
  bool glfwStarted_ = false;
  int32_t windowWidth_ = kInitialWindowSize;
  int32_t windowHeight_ = kInitialWindowSize;
  int32_t savedWindowWidth_ = kInitialWindowSize;
  int32_t savedWindowHeight_ = kInitialWindowSize;
  bool windowSizedToStream_ = false;
  FrameFit fit_;
  unsigned int displayTexture_ = 0;
  int64_t framesDrawn_ = 0;
  // The pointer's place as its last motion event gave it. A press is taken at this place: the
  // window system's current pointer has already moved on when the loop is late (a busy machine)
  // and handles a press together with the motion that followed it.
  bool pointerSeen_ = false;
  double pointerX_ = 0.0;
  double pointerY_ = 0.0;
  // One per CursorShape before `unchanged`, in that order.
  std::array<GLFWcursor*, static_cast<size_t>(CursorShape::unchanged)> cursors_{};
};

}  // namespace tessaly
