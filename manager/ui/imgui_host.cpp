// The ImGui host's window: GLFW and OpenGL set-up, the font, the main window's callbacks and
// placement, the main window with its menu, panel and status bar, and the frame loop that
// draws everything and then runs the widget events.
#include "manager/ui/imgui_host.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/platform/message_endpoint.h"
#include "common/text.h"
#include "common/window/window_placement.h"
#include "manager/ui/imgui_parts.h"

namespace qoks::ui {

namespace {

// Dialog font: a face with Cyrillic glyphs, at the size of the classic 8-point dialog font.
constexpr float kFontPixels = 13.0f;
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};
// The main window's room beside its panel, in dialog units (the panel's margin on the right).
constexpr int kPanelMarginDU = 4;
// The status bar: two lines of text, wrapped at word ends within the window's width; a text
// longer than that shows whole in a tooltip over the bar.
constexpr int kStatusBarLines = 2;
constexpr float kStatusBarPadding = 4.0f;
constexpr float kStatusBarIndent = 6.0f;
// The longest the loop sleeps when nothing happens (timers wake it earlier).
constexpr double kIdleWaitSeconds = 0.1;

// The glyphs the font is built with: every character of code page 1251 (the program's texts),
// the punctuation ("№", "—", "…", "«", "»") as well as the letters. Built once; the atlas
// keeps the pointer until it is built.
const ImWchar* codePageGlyphs() {
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesCyrillic());
    std::string everyByte;
    for (int b = 0x20; b <= 0xFF; ++b) everyByte.push_back(static_cast<char>(b));
    builder.AddText(cp1251ToUtf8(everyByte).c_str());
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return built;
  }();
  return ranges.Data;
}

}  // namespace

ImGuiHost::ImGuiHost() = default;

ImGuiHost::~ImGuiHost() {
  if (imguiReady_) {
    for (auto& [key, texture] : textures_) glDeleteTextures(1, &texture.id);
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
}

bool ImGuiHost::open(Ui& ui, int width, int height) {
  ui_ = &ui;
  if (glfwInit() != GLFW_TRUE) return false;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  window_ = glfwCreateWindow(width, height, ui.mainWindow().title.c_str(), nullptr, nullptr);
  if (window_ == nullptr) return false;
  // Key presses are noted before ImGui's backend sees them (it calls this callback first).
  glfwSetWindowUserPointer(window_, &ui);
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
    if (action != GLFW_PRESS) return;
    auto* u = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    static_cast<ImGuiHost&>(u->host()).keysPressed_.push_back(key);
  });
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file beside the program
  ImFont* font = nullptr;
  for (const char* file : kFontFiles) {
    if (std::filesystem::exists(file)) {
      font = io.Fonts->AddFontFromFileTTF(file, kFontPixels, nullptr, codePageGlyphs());
      if (font != nullptr) break;
    }
  }
  if (font == nullptr) io.Fonts->AddFontDefault();
  ImGui::StyleColorsLight();
  ImGui_ImplGlfw_InitForOpenGL(window_, true);
  ImGui_ImplOpenGL2_Init();
  imguiReady_ = true;
  io.Fonts->Build();
  // Base units as the classic platform derives them: the average width of the Latin letters
  // and the font's line height.
  ImFont* used = io.Fonts->Fonts[0];
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const float lettersWidth = used->CalcTextSizeA(used->FontSize, 10000.0f, 0.0f, letters).x;
  ui.mainWindow().baseUnits = {lettersWidth / 52.0, static_cast<double>(used->FontSize)};
  ui.mainWindow().statusBarHeight =
      static_cast<int>(kStatusBarLines * used->FontSize + 2 * kStatusBarPadding);
  installCallbacks(ui);
  return true;
}

void ImGuiHost::installCallbacks(Ui& ui) {
  glfwSetWindowUserPointer(window_, &ui);
  glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) {
    glfwSetWindowShouldClose(w, GLFW_FALSE);  // closing only minimises
    auto* u = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    if (u->mainWindow().onClose) u->mainWindow().onClose();
  });
  glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
    auto* u = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    const bool minimised = iconified == GLFW_TRUE;
    if (u->mainWindow().minimised == minimised) return;
    u->mainWindow().minimised = minimised;
    if (u->mainWindow().onMinimise) u->mainWindow().onMinimise(minimised);
  });
  glfwSetWindowPosCallback(window_, [](GLFWwindow* w, int x, int y) {
    auto* u = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    u->mainWindow().x = x;
    u->mainWindow().y = y;
    if (u->mainWindow().onMove) u->mainWindow().onMove();
  });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
    auto* u = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    u->mainWindow().width = width;
    u->mainWindow().height = height;
    if (width > 0 && height > 0 && u->mainWindow().onResize)
      u->mainWindow().onResize(width, height);
  });
}

void ImGuiHost::resizeToFit(int width, int height) {
  const Area area = workArea();
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
  if (area.width > 0 && area.height > 0) {
    width = std::min(width, area.width - left - right);
    height = std::min(height, area.height - top - bottom);
    // A window that starts outside the work area (under a panel) moves into it.
    const Position at = windowPosition();
    if (at.x < area.x + left || at.y < area.y + top || at.x + width > area.x + area.width - right ||
        at.y + height > area.y + area.height - bottom) {
      glfwSetWindowPos(window_, area.x + left, area.y + top);
    }
  }
  glfwSetWindowSize(window_, std::max(width, 1), std::max(height, 1));
}

bool ImGuiHost::place(int x, int y, int width, int height, int display) {
  return placeWindowOnMonitor(window_, x, y, width, height, display);
}

void ImGuiHost::show() {
  glfwShowWindow(window_);
  MainWindow& window = ui_->mainWindow();
  window.hidden = false;
  glfwGetWindowPos(window_, &window.x, &window.y);
  glfwGetWindowSize(window_, &window.width, &window.height);
}

ImGuiHost::Size ImGuiHost::framebufferSize() const {
  Size size;
  glfwGetFramebufferSize(window_, &size.width, &size.height);
  return size;
}

ImGuiHost::Position ImGuiHost::windowPosition() const {
  Position at;
  glfwGetWindowPos(window_, &at.x, &at.y);
  return at;
}

ImGuiHost::Area ImGuiHost::workArea() const {
  // The monitor that holds the window's middle, else the primary one.
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* chosen = glfwGetPrimaryMonitor();
  const Position at = windowPosition();
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window_, &width, &height);
  for (int i = 0; i < count; ++i) {
    int x = 0;
    int y = 0;
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    glfwGetMonitorPos(monitors[i], &x, &y);
    const int middleX = at.x + width / 2;
    const int middleY = at.y + height / 2;
    if (mode != nullptr && middleX >= x && middleX < x + mode->width && middleY >= y &&
        middleY < y + mode->height) {
      chosen = monitors[i];
      break;
    }
  }
  Area area;
  if (chosen != nullptr)
    glfwGetMonitorWorkarea(chosen, &area.x, &area.y, &area.width, &area.height);
  return area;
}

void ImGuiHost::wake() { glfwPostEmptyEvent(); }

bool ImGuiHost::keyPressed(int key) const {
  return std::find(keysPressed_.begin(), keysPressed_.end(), key) != keysPressed_.end();
}

void ImGuiHost::closePopupOnEscape() {
  if (escapeTaken_ || !keyPressed(GLFW_KEY_ESCAPE)) return;
  ImGui::CloseCurrentPopup();
  escapeTaken_ = true;
}

void ImGuiHost::raiseMainWindow(MainWindow& window) {
  glfwRestoreWindow(window_);
  glfwShowWindow(window_);
  glfwFocusWindow(window_);
  window.hidden = false;
  // Without a window manager no iconify event comes back: the model follows at once.
  if (window.minimised) {
    window.minimised = false;
    if (window.onMinimise) window.onMinimise(false);
  }
}

void ImGuiHost::minimiseMainWindow(MainWindow& window) {
  glfwIconifyWindow(window_);
  if (!window.minimised) {
    window.minimised = true;
    if (window.onMinimise) window.onMinimise(true);
  }
}

int ImGuiHost::run(Ui& ui) {
  while (!ui.quitting()) frame(ui);
  return ui.quitCode();
}

unsigned int ImGuiHost::texture(const Dialog& dialog, int id, const Picture& picture) {
  Texture& t = textures_[(dialog.handle() << 20) ^ static_cast<std::uint64_t>(id)];
  if (t.id == 0) glGenTextures(1, &t.id);
  if (t.version != picture.version || t.version == 0) {
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture.rgba.data());
    t.version = picture.version;
  }
  return t.id;
}

std::uint64_t ImGuiHost::Drawn::handle() const { return dialog.handle(); }

void ImGuiHost::later(std::uint64_t handle, std::function<void(Dialog&)> action) {
  queue([this, handle, action = std::move(action)] {
    if (Dialog* d = ui_->findDialog(handle)) action(*d);
  });
}

std::u32string ImGuiHost::missingGlyphs(const std::string& text) const {
  std::u32string missing;
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  for (const char* p = text.c_str(); *p != 0;) {
    unsigned int c = 0;
    p += ImTextCharFromUtf8(&c, p, nullptr);
    if (c >= 0x20 && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr &&
        missing.find(static_cast<char32_t>(c)) == std::u32string::npos) {
      missing.push_back(static_cast<char32_t>(c));
    }
  }
  return missing;
}

void ImGuiHost::drawMainWindow(Ui& ui) {
  MainWindow& window = ui.mainWindow();
  const bool active = ui.modalStack().empty() && boxes_.empty();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##main", nullptr, flags);
  if (!active) ImGui::BeginDisabled();
  if (ImGui::BeginMenuBar()) {
    for (auto& popup : window.menu) {
      if (ImGui::BeginMenu(imguiLabel(popup.text, popup.id).c_str())) {
        for (auto& item : popup.items) {
          if (ImGui::MenuItem(imguiLabel(item.text, item.id).c_str(), nullptr,
                              item.checkable && item.checked)) {
            const int id = item.id;
            queue([&window, id] {
              if (window.onCommand) window.onCommand(id);
            });
          }
        }
        ImGui::EndMenu();
      }
    }
    ImGui::EndMenuBar();
  }
  if (!active) ImGui::EndDisabled();
  const float top = ImGui::GetCursorPosY();
  // The panel is laid out for the room below the menu bar: a menu bar of another height (the
  // first frame, a font change) lays it out again.
  const int panelTop = static_cast<int>(std::ceil(top));
  if (panelTop != window.panelTop) {
    window.panelTop = panelTop;
    queue([&window] {
      if (window.onResize && window.width > 0 && window.height > 0)
        window.onResize(window.width, window.height);
    });
  }
  if (window.panel != nullptr) {
    // A panel whose controls reach past the window (a small screen) narrows them to fit; the
    // camera panel's picture is laid out for the window already.
    int rightDU = 0;
    for (const auto& spec : window.panel->dialogTemplate().controls) {
      if (spec.kind != ControlKind::image)
        rightDU = std::max(rightDU, spec.rect.x + spec.rect.width);
    }
    const float wide = static_cast<float>(window.baseUnits.pixelsX(rightDU + kPanelMarginDU));
    const float scale =
        wide > viewport->Size.x && viewport->Size.x > 0 ? viewport->Size.x / wide : 1.0f;
    drawDialog(*window.panel, {0, 1 << 30, 0.0f, top, scale}, active);
  }
  // The status bar: one part along the bottom edge.
  const float barHeight = static_cast<float>(window.statusBarHeight);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 barTop(viewport->Pos.x, viewport->Pos.y + viewport->Size.y - barHeight);
  draw->AddRectFilled(barTop, ImVec2(barTop.x + viewport->Size.x, barTop.y + barHeight),
                      ImGui::GetColorU32(ImGuiCol_MenuBarBg));
  draw->AddLine(barTop, ImVec2(barTop.x + viewport->Size.x, barTop.y),
                ImGui::GetColorU32(ImGuiCol_Border));
  drawStatusText(window.statusText, barTop.x, barTop.y, viewport->Size.x, barHeight);
  ImGui::End();
  ImGui::PopStyleVar();
}

void ImGuiHost::drawStatusText(const std::string& text, float left, float top, float width,
                               float height) {
  const ImVec2 barTop(left, top);
  const ImVec2 barSize(width, height);
  ImFont* font = ImGui::GetFont();
  const float wrap = std::max(1.0f, barSize.x - 2 * kStatusBarIndent);
  const float needed = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap, text.c_str()).y;
  const ImVec2 barBottom(barTop.x + barSize.x, barTop.y + barSize.y);
  statusFits_ = needed <= barSize.y - 2 * kStatusBarPadding + 0.5f;
  const ImVec4 clip(barTop.x, barTop.y, barBottom.x, barBottom.y - kStatusBarPadding);
  ImGui::GetWindowDrawList()->AddText(
      font, font->FontSize, ImVec2(barTop.x + kStatusBarIndent, barTop.y + kStatusBarPadding),
      ImGui::GetColorU32(ImGuiCol_Text), text.c_str(), nullptr, wrap, &clip);
  if (!statusFits_ && ImGui::IsMouseHoveringRect(barTop, barBottom, false)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(std::min(barSize.x * 0.8f, 600.0f));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

void ImGuiHost::frame(Ui& ui) {
  const auto next = ui.pump();
  for (auto& pump : pumps_) pump();
  handleAutomation(ui);
  const double wait = std::min(kIdleWaitSeconds, std::chrono::duration<double>(next).count());
  glfwWaitEventsTimeout(std::max(wait, 0.001));

  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  drawn_.clear();
  hovered_ = {};
  drawnItems_.clear();
  drawnBoxes_.clear();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  mouse_ = ImGui::IsMousePosValid(&mouse) ? Point{mouse.x, mouse.y} : Point{};
  drawMainWindow(ui);
  const auto& modals = ui.modalStack();
  for (std::size_t i = 0; i < modals.size(); ++i) {
    drawModal(*modals[i], boxes_.empty() && i + 1 == modals.size());
  }
  for (std::size_t i = 0; i < boxes_.size(); ++i) drawBox(*boxes_[i], i + 1 == boxes_.size());
  ImGui::Render();
  keysPressed_.clear();  // the nested loops of the events below start with their own
  escapeTaken_ = false;
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0.94f, 0.94f, 0.94f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
  for (const auto& path : pendingScreenshots_) saveScreenshot(path);
  pendingScreenshots_.clear();
  glfwSwapBuffers(window_);

  // Widget events run now, outside the frame: a handler may open a nested loop.
  std::vector<std::function<void()>> events;
  events.swap(events_);
  for (auto& event : events) event();
}

void ImGuiHost::saveScreenshot(const std::string& path) {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  cv::Mat rgba(height, width, CV_8UC4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  cv::flip(bgr, bgr, 0);
  const std::string partial = path + ".part";
  if (cv::imwrite(partial + ".png", bgr)) std::filesystem::rename(partial + ".png", path);
}

}  // namespace qoks::ui
