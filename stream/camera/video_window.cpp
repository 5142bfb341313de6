#include "stream/camera/video_window.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "common/platform/stop_signals.h"
#include "common/stream_commands.h"
#include "stream/camera/settings_menu.h"

namespace tessaly {

namespace {

// The display loop's pause per pass.
constexpr auto kLoopPause = std::chrono::milliseconds(1);
// Without a window, the longest wait between passes: how late a stop signal or the stream
// giving up is seen (commands and quit requests end the wait at once). A 1 ms pass costs
// about a millisecond of processor time per frame in wake-ups alone.
constexpr auto kHeadlessLoopWait = std::chrono::milliseconds(50);
// The OpenGL version asked for.
constexpr int kGlMajor = 2;
constexpr int kGlMinor = 0;
// "No position": the window is left where the window system puts it.
constexpr int32_t kNoPosition = -1;

// The window system's cursor of each shape (all but CursorShape::unchanged). GLFW 3.3 has no
// diagonal or all-direction resize cursors; the crosshair stands in for them.
int standardCursor(CursorShape shape) {
  switch (shape) {
    case CursorShape::resizeEastWest:
      return GLFW_HRESIZE_CURSOR;
    case CursorShape::resizeNorthSouth:
      return GLFW_VRESIZE_CURSOR;
#ifdef GLFW_RESIZE_NWSE_CURSOR
    case CursorShape::resizeNorthWestSouthEast:
      return GLFW_RESIZE_NWSE_CURSOR;
    case CursorShape::resizeNorthEastSouthWest:
      return GLFW_RESIZE_NESW_CURSOR;
    case CursorShape::resizeAll:
      return GLFW_RESIZE_ALL_CURSOR;
#else
    case CursorShape::resizeNorthWestSouthEast:
    case CursorShape::resizeNorthEastSouthWest:
    case CursorShape::resizeAll:
      return GLFW_CROSSHAIR_CURSOR;
#endif
    case CursorShape::pointingHand:
      return GLFW_HAND_CURSOR;
    case CursorShape::arrow:
    case CursorShape::unchanged:
      break;
  }
  return GLFW_ARROW_CURSOR;
}

// The largest client size that keeps a window, with its frame (`frame`: left + right, top +
// bottom, 0 before it has one), inside the primary monitor's work area; no limit when GLFW
// knows no monitor.
cv::Size workAreaLimit(cv::Size frame) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return {INT32_MAX, INT32_MAX};
  int x = 0, y = 0, width = 0, height = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
  if (width <= frame.width || height <= frame.height) return {INT32_MAX, INT32_MAX};
  return {width - frame.width, height - frame.height};
}

// GLFW reports errors through one callback for the whole process, without a pointer of the
// caller's: the window that started GLFW names its printer here while GLFW runs.
qoks::Mutex glfwErrorMutex;
std::shared_ptr<ConsolePrint> glfwErrorConsole QOKS_GUARDED_BY(glfwErrorMutex);

void setGlfwErrorConsole(std::shared_ptr<ConsolePrint> console) {
  qoks::MutexLock lock(glfwErrorMutex);
  glfwErrorConsole = std::move(console);
}

void errorCallback(int, const char* description) {
  std::shared_ptr<ConsolePrint> console;
  {
    qoks::MutexLock lock(glfwErrorMutex);
    console = glfwErrorConsole;
  }
  if (console == nullptr) return;
  console->print(qoks::kLogError, "Error: %s.", description != nullptr ? description : "");
}

VideoWindow* owner(GLFWwindow* window) {
  return static_cast<VideoWindow*>(glfwGetWindowUserPointer(window));
}

}  // namespace

VideoWindow::VideoWindow(const StreamSettings& settings, std::string cameraDocumentPath,
                         std::shared_ptr<ConsolePrint> console, VideoStream& stream)
    : settings_(settings),
      cameraDocumentPath_(std::move(cameraDocumentPath)),
      console_(std::move(console)),
      stream_(stream),
      windowThread_(std::this_thread::get_id()) {
  auto link = HeadlessWindow::open(settings_.videoName, qoks::cameraWindowKey(settings_.ID),
                                   [this](const qoks::platform::ReceivedMessage& message) {
                                     HeadlessWindow::CommandHandler handler;
                                     {
                                       qoks::MutexLock lock(handlerMutex_);
                                       handler = handler_;
                                     }
                                     if (handler) handler(message);
                                   });
  if (link.ok()) {
    link_ = std::move(link.value());
  } else {
    console_->print(qoks::kLogError, "%s", link.status().toString().c_str());
  }
  if (!initVideoWindow() && glfwStarted_) {
    glfwTerminate();
    glfwStarted_ = false;
  }
  if (!glfwStarted_) setGlfwErrorConsole(nullptr);
  // Without a window the frames are dropped: the stream need not draw them.
  stream_.setDisplayed(window_ != nullptr);
}

VideoWindow::~VideoWindow() {
  endTasks();
  link_.reset();  // no command reaches the window after this
  if (window_ != nullptr) {
    glfwMakeContextCurrent(window_);
    if (displayTexture_ != 0) glDeleteTextures(1, &displayTexture_);
    for (GLFWcursor*& cursor : cursors_) {
      if (cursor != nullptr) glfwDestroyCursor(cursor);
      cursor = nullptr;
    }
    glfwDestroyWindow(window_);
    window_ = nullptr;
  }
  if (glfwStarted_) glfwTerminate();
  setGlfwErrorConsole(nullptr);
}

void VideoWindow::setCommandHandler(HeadlessWindow::CommandHandler handler) {
  qoks::MutexLock lock(handlerMutex_);
  handler_ = std::move(handler);
}

qoks::platform::WindowHandle VideoWindow::handle() const { return link_ ? link_->handle() : 0; }

bool VideoWindow::initVideoWindow() {
  setGlfwErrorConsole(console_);
  glfwSetErrorCallback(errorCallback);
  if (glfwInit() != GLFW_TRUE) {
    console_->print(qoks::kLogError, "Error init glfw");
    return false;
  }
  glfwStarted_ = true;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, kGlMajor);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, kGlMinor);
  if (settings_.widthWindow > 0 && settings_.heightWindow > 0) {
    windowWidth_ = savedWindowWidth_ = settings_.widthWindow;
    windowHeight_ = savedWindowHeight_ = settings_.heightWindow;
    windowSizedToStream_ = true;
  }
  if (settings_.unShowVideo) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The window opens behind what the operator works in: the program is started by the manager,
  // often by its supervision after a crash, and must not take the keyboard from an open dialog.
  // It comes to the front when the operator asks for it (showWindow).
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  // A size saved on a larger screen is clipped to this one's work area for this run; the
  // document keeps it.
  const cv::Size limit = workAreaLimit({0, 0});
  windowWidth_ = savedWindowWidth_ = std::min(windowWidth_, limit.width);
  windowHeight_ = savedWindowHeight_ = std::min(windowHeight_, limit.height);
  window_ =
      glfwCreateWindow(windowWidth_, windowHeight_, settings_.videoName.c_str(), nullptr, nullptr);
  if (window_ == nullptr) {
    const char* description = nullptr;
    (void)glfwGetError(&description);
    console_->print(qoks::kLogError, "Failed to create GLFW window: %s",
                    description != nullptr ? description : "");
    return false;
  }
  if (settings_.xWindow != kNoPosition && settings_.yWindow != kNoPosition) {
    moveWindow(settings_.xWindow, settings_.yWindow);
  }
  glfwSetWindowUserPointer(window_, this);
  glfwSetKeyCallback(window_, keyCallback);
  glfwSetWindowSizeCallback(window_, windowSizeCallback);
  glfwSetWindowPosCallback(window_, windowPosCallback);
  glfwSetMouseButtonCallback(window_, mouseButtonCallback);
  glfwSetCursorPosCallback(window_, cursorPosCallback);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  for (size_t i = 0; i < cursors_.size(); ++i) {
    cursors_[i] = glfwCreateStandardCursor(standardCursor(static_cast<CursorShape>(i)));
  }
  glEnable(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  if (!maximised()) saveSize(windowWidth_, windowHeight_);
  return true;
}

bool VideoWindow::maximised() const {
  return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE;
}

bool VideoWindow::hidden() const {
  return window_ == nullptr || glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE ||
         glfwGetWindowAttrib(window_, GLFW_VISIBLE) != GLFW_TRUE;
}

void VideoWindow::saveSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  if (width == savedWindowWidth_ && height == savedWindowHeight_) return;
  const qoks::Status saved = saveWindowSize(cameraDocumentPath_, width, height);
  if (!saved.ok()) {
    console_->print(qoks::kLogError, "%s", saved.toString().c_str());
    return;
  }
  savedWindowWidth_ = width;
  savedWindowHeight_ = height;
}

LoopEnd VideoWindow::run() {
  LoopEnd end = LoopEnd::closed;
  while (step(end)) pauseLoop();
  endTasks();
  stream_.stop();
  return end;
}

bool VideoWindow::step(LoopEnd& end) {
  if (stream_.state() == StreamState::errorConnect) {
    end = LoopEnd::gaveUp;
    return false;
  }
  if (quitRequested_.load()) {
    end = LoopEnd::quit;
    return false;
  }
  if (qoks::platform::stopSignalReceived() != 0) {
    end = LoopEnd::stopSignal;
    return false;
  }
  if (window_ != nullptr && glfwWindowShouldClose(window_) == GLFW_TRUE) {
    end = LoopEnd::closed;
    return false;
  }
  runTasks();
  const cv::Mat frame = stream_.popDisplayFrame();
  if (!frame.empty() && window_ != nullptr && windowWidth_ >= 1 && windowHeight_ >= 1) {
    drawFrame(frame);
  }
  if (window_ != nullptr) {
    glfwPollEvents();
    sizeToStream();
  }
  return true;
}

void VideoWindow::sizeToStream() {
  if (windowSizedToStream_ || stream_.state() != StreamState::connectedToStream) return;
  const int32_t width = stream_.frameWidth();
  const int32_t height = stream_.frameHeight();
  if (width < 1 || height < 1) return;
  resizeWindow(width, height);
  windowSizedToStream_ = true;
}

void VideoWindow::drawFrame(const cv::Mat& frame) {
  fit_ = fitFrame(frame.cols, frame.rows, windowWidth_, windowHeight_, settings_.aspect);
  cv::Mat canvas(windowHeight_, windowWidth_, CV_8UC3, cv::Scalar::all(0));
  cv::resize(frame, canvas(fit_.target), fit_.target.size(), 0, 0, cv::INTER_LINEAR);

  if (displayTexture_ != 0) glDeleteTextures(1, &displayTexture_);
  glGenTextures(1, &displayTexture_);
  glBindTexture(GL_TEXTURE_2D, displayTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, canvas.cols, canvas.rows, 0, GL_BGR, GL_UNSIGNED_BYTE,
               canvas.data);

  glClear(GL_COLOR_BUFFER_BIT);
  glBindTexture(GL_TEXTURE_2D, displayTexture_);
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 1.0f);
  glVertex2f(-1.0f, -1.0f);
  glTexCoord2f(1.0f, 1.0f);
  glVertex2f(1.0f, -1.0f);
  glTexCoord2f(1.0f, 0.0f);
  glVertex2f(1.0f, 1.0f);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  glfwSwapBuffers(window_);
  int fbWidth = 0, fbHeight = 0;
  glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
  glViewport(0, 0, fbWidth, fbHeight);
  ++framesDrawn_;
}

void VideoWindow::pauseLoop() {
  if (window_ != nullptr) {
    std::this_thread::sleep_for(kLoopPause);
    return;
  }
  qoks::MutexLock lock(tasksMutex_);
  if (tasks_.empty() && !quitRequested_.load()) (void)workArrived_.waitFor(kHeadlessLoopWait);
}

void VideoWindow::requestQuit() {
  quitRequested_.store(true);
  qoks::MutexLock lock(tasksMutex_);
  workArrived_.signalAll();
}

// ---- work handed to the window thread ----

bool VideoWindow::runOnWindowThread(std::function<void()> task) {
  const bool onWindowThread = std::this_thread::get_id() == windowThread_;
  auto pending = std::make_shared<PendingTask>();
  pending->task = std::move(task);
  {
    qoks::MutexLock lock(tasksMutex_);
    if (loopEnded_) return false;
    if (!onWindowThread) {
      tasks_.push_back(pending);
      workArrived_.signalAll();
      while (!pending->done && !loopEnded_) taskDone_.wait();
      return pending->done;
    }
  }
  pending->task();  // the window thread itself: at once
  return true;
}

void VideoWindow::runTasks() {
  std::deque<std::shared_ptr<PendingTask>> batch;
  {
    qoks::MutexLock lock(tasksMutex_);
    batch.swap(tasks_);
  }
  for (const std::shared_ptr<PendingTask>& pending : batch) {
    try {
      pending->task();
    } catch (const std::exception& e) {
      console_->print(qoks::kLogError, "%s", e.what());
    }
    qoks::MutexLock lock(tasksMutex_);
    pending->done = true;
    taskDone_.signalAll();
  }
}

void VideoWindow::endTasks() {
  qoks::MutexLock lock(tasksMutex_);
  loopEnded_ = true;
  tasks_.clear();
  taskDone_.signalAll();
}

// ---- the manager's window commands ----

void VideoWindow::resizeWindow(int32_t width, int32_t height) {
  if (window_ == nullptr || width < 1 || height < 1) return;
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  const cv::Size limit = workAreaLimit({left + right, top + bottom});
  width = std::min(width, limit.width);
  height = std::min(height, limit.height);
  glfwSetWindowSize(window_, width, height);
  windowWidth_ = width;
  windowHeight_ = height;
  if (!maximised()) saveSize(width, height);
}

void VideoWindow::moveWindow(int32_t x, int32_t y) {
  if (window_ == nullptr) return;
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  glfwSetWindowPos(window_, std::max(x, 0) + left, std::max(y, 0) + top);
}

void VideoWindow::showWindow(bool visible) {
  if (window_ == nullptr) return;
  if (visible) {
    // The operator asked for it: it comes to the front with the keyboard.
    glfwShowWindow(window_);
    glfwFocusWindow(window_);
  } else {
    glfwHideWindow(window_);
  }
}

// ---- window callbacks (window thread, from glfwPollEvents) ----

void VideoWindow::keyCallback(GLFWwindow* window, int key, int, int action, int) {
  owner(window)->onKey(key, action);
}

void VideoWindow::windowSizeCallback(GLFWwindow* window, int width, int height) {
  owner(window)->onWindowSize(width, height);
}

void VideoWindow::windowPosCallback(GLFWwindow* window, int x, int y) {
  owner(window)->onWindowPosition(x, y);
}

void VideoWindow::mouseButtonCallback(GLFWwindow* window, int button, int action, int) {
  VideoWindow* self = owner(window);
  double x = self->pointerX_, y = self->pointerY_;
  if (!self->pointerSeen_) glfwGetCursorPos(window, &x, &y);
  self->onMouseButton(button, action, x, y);
}

void VideoWindow::cursorPosCallback(GLFWwindow* window, double x, double y) {
  VideoWindow* self = owner(window);
  self->pointerSeen_ = true;
  self->pointerX_ = x;
  self->pointerY_ = y;
  self->onCursor(x, y);
}

void VideoWindow::onKey(int key, int action) {
  if (action != GLFW_PRESS || (key != GLFW_KEY_ESCAPE && key != GLFW_KEY_ENTER)) return;
  StreamSettings edited = stream_.currentSettings();
  qoks::Status saved;
  const int32_t result =
      stream_.menu().onKey(key == GLFW_KEY_ENTER, cameraDocumentPath_, edited, &saved);
  if (!saved.ok()) console_->print(qoks::kLogError, "%s", saved.toString().c_str());
  if (result > 0) stream_.setEditedSettings(edited);
}

void VideoWindow::onWindowSize(int width, int height) {
  windowWidth_ = width;
  windowHeight_ = height;
  if (!maximised()) saveSize(width, height);
}

void VideoWindow::onWindowPosition(int x, int y) {
  // A minimised or hidden window reports positions that are not where it will show.
  if (hidden()) return;
  // The document holds the outer frame's origin, which is what moveWindow takes back.
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  const int32_t outerX = x - left;
  const int32_t outerY = y - top;
  if (outerX < 0 || outerY < 0) return;
  const qoks::Status saved = saveWindowPosition(cameraDocumentPath_, outerX, outerY);
  if (!saved.ok()) console_->print(qoks::kLogError, "%s", saved.toString().c_str());
}

void VideoWindow::onMouseButton(int button, int action, double x, double y) {
  if (window_ == nullptr || button != GLFW_MOUSE_BUTTON_LEFT) return;
  if (action == GLFW_PRESS) {
    const int32_t width = stream_.frameWidth();
    const int32_t height = stream_.frameHeight();
    if (width <= 0 || height <= 0) return;
    const cv::Point at = windowToFrame(fit_, x, y);
    (void)stream_.menu().onClick(at.x, at.y, width, height);
  } else if (action == GLFW_RELEASE) {
    stream_.menu().onRelease();
  }
}

void VideoWindow::onCursor(double x, double y) {
  if (window_ == nullptr) return;
  const cv::Point at = windowToFrame(fit_, x, y);
  const int32_t code =
      stream_.menu().hoverAt(at.x, at.y, stream_.frameWidth(), stream_.frameHeight());
  const auto shape = static_cast<size_t>(cursorShapeOf(code));
  if (shape < cursors_.size() && cursors_[shape] != nullptr)
    glfwSetCursor(window_, cursors_[shape]);
}

}  // namespace tessaly
