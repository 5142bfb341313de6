#include "manager/ui/imgui_host.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "common/platform/message_endpoint.h"

namespace qoks::ui {

namespace {

// Dialog font: a face with Cyrillic glyphs, at the size of the classic 8-point dialog font.
constexpr float kFontPixels = 13.0f;
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};
// The longest the loop sleeps when nothing happens (timers wake it earlier).
constexpr double kIdleWaitSeconds = 0.1;

ImU32 colourOf(std::int64_t answer) {
  return IM_COL32((answer >> 16) & 0xFF, (answer >> 8) & 0xFF, answer & 0xFF, 255);
}

std::string label(const std::string& caption, int id) {
  return caption + "##" + std::to_string(id);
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
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file beside the program
  ImFont* font = nullptr;
  for (const char* file : kFontFiles) {
    if (std::filesystem::exists(file)) {
      font = io.Fonts->AddFontFromFileTTF(file, kFontPixels, nullptr,
                                          io.Fonts->GetGlyphRangesCyrillic());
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
  ui.mainWindow().statusBarHeight = static_cast<int>(used->FontSize + 8);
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

void ImGuiHost::show() {
  glfwShowWindow(window_);
  ui_->mainWindow().hidden = false;
}

void ImGuiHost::wake() { glfwPostEmptyEvent(); }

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

bool ImGuiHost::enableAutomation(const std::string& title) {
  automation_ = platform::MessageEndpoint::create(title);
  return automation_ != nullptr;
}

int ImGuiHost::run(Ui& ui) {
  while (!ui.quitting()) frame(ui);
  return ui.quitCode();
}

int ImGuiHost::runModal(Ui& ui, Dialog& dialog) {
  while (!dialog.ended() && !ui.quitting()) frame(ui);
  if (!dialog.ended()) dialog.end(kIdCancel);
  return dialog.result();
}

int ImGuiHost::messageBox(Ui& ui, const Dialog*, const std::string& text,
                          const std::string& caption, MessageBoxStyle style) {
  Box box{text, caption, style, 0};
  boxes_.push_back(&box);
  while (box.result == 0 && !ui.quitting()) frame(ui);
  boxes_.erase(std::find(boxes_.begin(), boxes_.end(), &box));
  if (box.result == 0) box.result = style == MessageBoxStyle::warningYesNo ? kIdNo : kIdCancel;
  return box.result;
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

void ImGuiHost::drawControl(Dialog& dialog, const ControlSpec& spec, float left, float top) {
  ControlState* state = dialog.state(spec.id);
  if (state == nullptr || !state->visible) return;
  const BaseUnits& units = ui_->mainWindow().baseUnits;
  const ImVec2 size(static_cast<float>(units.pixelsX(spec.rect.width)),
                    static_cast<float>(units.pixelsY(spec.rect.height)));
  ImGui::SetCursorPos(ImVec2(left + units.pixelsX(spec.rect.x), top + units.pixelsY(spec.rect.y)));
  const std::uint64_t handle = dialog.handle();
  const int id = spec.id;
  auto clickLater = [this, handle, id] {
    queue([this, handle, id] {
      if (Dialog* d = ui_->findDialog(handle)) d->click(id);
    });
  };
  if (!state->enabled) ImGui::BeginDisabled();
  const std::int64_t colour =
      dialog.send({DialogMessage::colour, 0, static_cast<std::uint64_t>(id), 0});
  if (colour & kColourSet) ImGui::PushStyleColor(ImGuiCol_Text, colourOf(colour));
  ImGui::PushID(id);
  switch (spec.kind) {
    case ControlKind::text:
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + size.x);
      ImGui::TextUnformatted(state->text.c_str());
      ImGui::PopTextWrapPos();
      break;
    case ControlKind::button:
    case ControlKind::defaultButton:
      if (!state->picture.empty()) {
        const auto tex = texture(dialog, id, state->picture);
        if (ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)),
                               ImVec2(size.x - 6, size.y - 6))) {
          clickLater();
        }
      } else if (ImGui::Button(state->text.c_str(), size)) {
        clickLater();
      }
      break;
    case ControlKind::checkBox: {
      bool checked = state->checked;
      if (ImGui::Checkbox(state->text.c_str(), &checked)) clickLater();
      break;
    }
    case ControlKind::radio:
      if (ImGui::RadioButton(state->text.c_str(), state->checked)) clickLater();
      break;
    case ControlKind::edit: {
      ImGuiInputTextFlags flags = 0;
      if (spec.style & kStyleReadOnly) flags |= ImGuiInputTextFlags_ReadOnly;
      if (spec.style & kStylePassword) flags |= ImGuiInputTextFlags_Password;
      if (spec.style & kStyleDigits) flags |= ImGuiInputTextFlags_CharsDecimal;
      bool changed = false;
      if ((spec.style & kStyleMultiLine) && (spec.style & kStyleReadOnly)) {
        // A read-only text box wraps its lines and scrolls (the editor does not wrap).
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetColorU32(ImGuiCol_FrameBg));
        ImGui::BeginChild("text", size, true);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(state->text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        ImGui::PopStyleColor();
      } else if (spec.style & kStyleMultiLine) {
        changed = ImGui::InputTextMultiline("", &state->text, size, flags);
      } else {
        ImGui::SetNextItemWidth(size.x);
        changed = ImGui::InputText("", &state->text, flags);
      }
      if (changed) {
        queue([this, handle, id] {
          if (Dialog* d = ui_->findDialog(handle))
            d->send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyChanged});
        });
      }
      break;
    }
    case ControlKind::comboBox:
    case ControlKind::listBox: {
      const bool combo = spec.kind == ControlKind::comboBox;
      const char* preview =
          state->selection >= 0 && static_cast<std::size_t>(state->selection) < state->items.size()
              ? state->items[state->selection].c_str()
              : "";
      ImGui::SetNextItemWidth(size.x);
      const bool open = combo ? ImGui::BeginCombo("", preview) : ImGui::BeginListBox("", size);
      if (open) {
        for (std::size_t i = 0; i < state->items.size(); ++i) {
          if (ImGui::Selectable(label(state->items[i], static_cast<int>(i)).c_str(),
                                static_cast<int>(i) == state->selection)) {
            const int index = static_cast<int>(i);
            queue([this, handle, id, index] {
              if (Dialog* d = ui_->findDialog(handle)) d->choose(id, index);
            });
          }
        }
        combo ? ImGui::EndCombo() : ImGui::EndListBox();
      }
      break;
    }
    case ControlKind::listView:
      if (!state->columns.empty() &&
          ImGui::BeginTable(
              "", static_cast<int>(state->columns.size()),
              ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg, size)) {
        for (const auto& column : state->columns) ImGui::TableSetupColumn(column.c_str());
        ImGui::TableHeadersRow();
        for (std::size_t r = 0; r < state->rows.size(); ++r) {
          ImGui::TableNextRow();
          for (std::size_t c = 0; c < state->rows[r].size() && c < state->columns.size(); ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            if (c == 0) {
              if (ImGui::Selectable(label(state->rows[r][0], static_cast<int>(r)).c_str(),
                                    static_cast<int>(r) == state->selection,
                                    ImGuiSelectableFlags_SpanAllColumns)) {
                const int index = static_cast<int>(r);
                queue([this, handle, id, index] {
                  if (Dialog* d = ui_->findDialog(handle)) d->choose(id, index);
                });
              }
            } else {
              ImGui::TextUnformatted(state->rows[r][c].c_str());
            }
          }
        }
        ImGui::EndTable();
      }
      break;
    case ControlKind::dateTime:
      ImGui::SetNextItemWidth(size.x);
      ImGui::InputText("", &state->text, ImGuiInputTextFlags_ReadOnly);
      break;
    case ControlKind::progress: {
      const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0));
      ImGui::ProgressBar(phase, size, "");
      break;
    }
    case ControlKind::groupBox: {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRect(ImVec2(at.x, at.y + 6),
                                          ImVec2(at.x + size.x, at.y + size.y),
                                          ImGui::GetColorU32(ImGuiCol_Border));
      ImGui::TextUnformatted(state->text.c_str());
      break;
    }
    case ControlKind::image:
      if (!state->picture.empty()) {
        const auto tex = texture(dialog, id, state->picture);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)),
                     ImVec2(static_cast<float>(state->picture.width),
                            static_cast<float>(state->picture.height)));
      }
      break;
  }
  ImGui::PopID();
  if (colour & kColourSet) ImGui::PopStyleColor();
  if (!state->enabled) ImGui::EndDisabled();
}

void ImGuiHost::drawDialog(Dialog& dialog, float left, float top, bool active) {
  if (!active) ImGui::BeginDisabled();
  for (const auto& spec : dialog.dialogTemplate().controls) drawControl(dialog, spec, left, top);
  if (!active) ImGui::EndDisabled();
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
      if (ImGui::BeginMenu(label(popup.text, popup.id).c_str())) {
        for (auto& item : popup.items) {
          if (ImGui::MenuItem(label(item.text, item.id).c_str(), nullptr,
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
  if (window.panel != nullptr) drawDialog(*window.panel, 0.0f, top, active);
  // The status bar: one part along the bottom edge.
  const float barHeight = static_cast<float>(window.statusBarHeight);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 barTop(viewport->Pos.x, viewport->Pos.y + viewport->Size.y - barHeight);
  draw->AddRectFilled(barTop, ImVec2(barTop.x + viewport->Size.x, barTop.y + barHeight),
                      ImGui::GetColorU32(ImGuiCol_MenuBarBg));
  draw->AddLine(barTop, ImVec2(barTop.x + viewport->Size.x, barTop.y),
                ImGui::GetColorU32(ImGuiCol_Border));
  draw->AddText(ImVec2(barTop.x + 6, barTop.y + 4), ImGui::GetColorU32(ImGuiCol_Text),
                window.statusText.c_str());
  ImGui::End();
  ImGui::PopStyleVar();
}

void ImGuiHost::drawModal(Dialog& dialog, bool active) {
  const BaseUnits& units = ui_->mainWindow().baseUnits;
  const ImVec2 size(static_cast<float>(units.pixelsX(dialog.dialogTemplate().widthDU)),
                    static_cast<float>(units.pixelsY(dialog.dialogTemplate().heightDU)) +
                        ImGui::GetFrameHeight());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
      ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  if (active) ImGui::SetNextWindowFocus();
  bool open = true;
  const std::string name = dialog.title() + "##dialog" + std::to_string(dialog.handle());
  ImGui::Begin(name.c_str(), &open,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
  const float top = ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y;
  drawDialog(dialog, 0.0f, top, active);
  if (active && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) open = false;
  }
  ImGui::End();
  if (!open && active) {
    // Escape and the close box are Cancel.
    const std::uint64_t handle = dialog.handle();
    queue([this, handle] {
      if (Dialog* d = ui_->findDialog(handle)) d->click(kIdCancel);
    });
  }
}

void ImGuiHost::drawBox(Box& box, bool active) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
      ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (active) ImGui::SetNextWindowFocus();
  const std::string name =
      box.caption + "##box" + std::to_string(reinterpret_cast<std::uintptr_t>(&box));
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  if (!active) ImGui::BeginDisabled();
  ImGui::PushTextWrapPos(420.0f);
  ImGui::TextUnformatted(box.text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  auto button = [&box](const char* caption, int result) {
    if (ImGui::Button(caption, ImVec2(90, 0))) box.result = result;
    ImGui::SameLine();
  };
  switch (box.style) {
    case MessageBoxStyle::errorOk:
    case MessageBoxStyle::informationOk:
      button("ОК", kIdOk);
      break;
    case MessageBoxStyle::warningOkCancel:
      button("ОК", kIdOk);
      button("Отмена", kIdCancel);
      break;
    case MessageBoxStyle::warningYesNo:
      button("Да", kIdYes);
      button("Нет", kIdNo);
      break;
  }
  ImGui::NewLine();
  if (!active) ImGui::EndDisabled();
  ImGui::End();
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
  drawMainWindow(ui);
  const auto& modals = ui.modalStack();
  for (std::size_t i = 0; i < modals.size(); ++i) {
    drawModal(*modals[i], boxes_.empty() && i + 1 == modals.size());
  }
  for (std::size_t i = 0; i < boxes_.size(); ++i) drawBox(*boxes_[i], i + 1 == boxes_.size());
  ImGui::Render();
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

void ImGuiHost::handleAutomation(Ui& ui) {
  if (!automation_) return;
  while (auto message = automation_->receive(0)) {
    const std::string command = message->bytes();
    message->acknowledge();  // taken; it runs between frames
    queue([this, &ui, command] { runAutomation(ui, command); });
  }
}

void ImGuiHost::runAutomation(Ui& ui, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  MainWindow& window = ui.mainWindow();
  Dialog* target = ui.topModal() ? ui.topModal() : window.panel;
  if (verb == "click" || verb == "type" || verb == "choose") {
    int id = 0;
    in >> id;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (verb == "click" && target && target->hasControl(id)) {
      target->click(id);
    } else if (verb == "click" && window.menuItem(id) && window.onCommand) {
      window.onCommand(id);
    } else if (verb == "click" && target) {
      target->click(id);  // the standard buttons of a dialog
    } else if (verb == "type" && target) {
      target->type(id, rest);
    } else if (verb == "choose" && target) {
      target->choose(id, std::atoi(rest.c_str()));
    }
  } else if (verb == "close") {
    if (window.onClose) window.onClose();
  } else if (verb == "minimise") {
    minimiseMainWindow(window);
  } else if (verb == "restore") {
    raiseMainWindow(window);
  } else if (verb == "screenshot") {
    std::string path;
    std::getline(in >> std::ws, path);
    pendingScreenshots_.push_back(path);
  } else if (verb == "state") {
    std::string path;
    std::getline(in >> std::ws, path);
    std::ofstream out(path + ".part");
    out << "{\"minimised\": " << (window.minimised ? "true" : "false")
        << ", \"modals\": " << ui.modalStack().size() << ", \"boxes\": " << boxes_.size() << "}\n";
    out.close();
    std::filesystem::rename(path + ".part", path);
  }
}

}  // namespace qoks::ui
