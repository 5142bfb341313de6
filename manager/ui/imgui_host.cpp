#include "manager/ui/imgui_host.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8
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

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return days[month - 1] + (month == 2 && leap ? 1 : 0);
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
  automation_ = platform::MessageEndpoint::create(title).value_or(nullptr);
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

void ImGuiHost::drawPicker(Dialog& dialog, const ControlSpec& spec, ControlState& state,
                           const ImVec2& size) {
  // Three number fields: day, month, year for a date; hours, minutes, seconds for a time.
  // Typing or the mouse wheel over a field changes it; a date also has a calendar drop-down.
  const bool time = (spec.style & kStyleTimePicker) != 0;
  DateTime value = state.dateTime.value_or(ui_->localTime());
  int fields[3] = {time ? value.hour : value.day, time ? value.minute : value.month,
                   time ? value.second : value.year};
  const int lowest[3] = {time ? 0 : 1, time ? 0 : 1, time ? 0 : 1601};
  const int highest[3] = {time ? 23 : 31, time ? 59 : 12, time ? 59 : 9999};
  const char* separator = time ? ":" : ".";
  const float buttonWidth = time ? 0.0f : ImGui::GetFrameHeight();
  const float spacing = ImGui::CalcTextSize(separator).x + 2.0f;
  const float narrow = std::max(16.0f, (size.x - buttonWidth - 2 * spacing) / 3.5f);
  bool changed = false;
  for (int f = 0; f < 3; ++f) {
    if (f > 0) {
      ImGui::SameLine(0.0f, 1.0f);
      ImGui::TextUnformatted(separator);
      ImGui::SameLine(0.0f, 1.0f);
    }
    ImGui::PushID(f);
    ImGui::SetNextItemWidth(f == 2 && !time ? size.x - buttonWidth - 2 * narrow - 2 * spacing - 2
                                            : narrow);
    int field = fields[f];
    if (ImGui::InputScalar("", ImGuiDataType_S32, &field, nullptr, nullptr,
                           f == 2 && !time ? "%04d" : "%02d")) {
      changed = true;
    }
    if (ImGui::IsItemHovered() && ImGui::GetIO().MouseWheel != 0.0f) {
      field += ImGui::GetIO().MouseWheel > 0 ? 1 : -1;
      changed = true;
    }
    fields[f] = std::clamp(field, lowest[f], highest[f]);
    ImGui::PopID();
  }
  if (!time) {
    ImGui::SameLine(0.0f, 1.0f);
    if (ImGui::ArrowButton("calendar", ImGuiDir_Down)) ImGui::OpenPopup("month");
    if (ImGui::BeginPopup("month")) {
      changed |= drawCalendar(fields[0], fields[1], fields[2]);
      ImGui::EndPopup();
    }
  }
  if (!changed) return;
  if (time) {
    value.hour = static_cast<std::uint16_t>(fields[0]);
    value.minute = static_cast<std::uint16_t>(fields[1]);
    value.second = static_cast<std::uint16_t>(fields[2]);
  } else {
    value.year = static_cast<std::uint16_t>(fields[2]);
    value.month = static_cast<std::uint16_t>(fields[1]);
    value.day = static_cast<std::uint16_t>(std::min(fields[0], daysInMonth(fields[2], fields[1])));
  }
  const std::uint64_t handle = dialog.handle();
  const int id = spec.id;
  queue([this, handle, id, value] {
    if (Dialog* d = ui_->findDialog(handle)) d->pick(id, value);
  });
}

bool ImGuiHost::drawCalendar(int& day, int& month, int& year) {
  bool changed = false;
  if (ImGui::ArrowButton("previous", ImGuiDir_Left)) {
    month = month == 1 ? 12 : month - 1;
    year -= month == 12 ? 1 : 0;
    changed = true;
  }
  ImGui::SameLine();
  ImGui::Text("%02d.%04d", month, year);
  ImGui::SameLine();
  if (ImGui::ArrowButton("next", ImGuiDir_Right)) {
    month = month == 12 ? 1 : month + 1;
    year += month == 1 ? 1 : 0;
    changed = true;
  }
  const char* const dayNames[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
  if (ImGui::BeginTable("days", 7, ImGuiTableFlags_SizingFixedSame)) {
    for (const char* name : dayNames) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(name);
    }
    // Weekday of the first of the month, Monday = 0 (Zeller's congruence, Gregorian).
    const int m = month < 3 ? month + 12 : month;
    const int y = month < 3 ? year - 1 : year;
    const int saturdayFirst = (1 + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
    const int first = (saturdayFirst + 5) % 7;
    for (int blank = 0; blank < first; ++blank) ImGui::TableNextColumn();
    for (int d = 1; d <= daysInMonth(year, month); ++d) {
      ImGui::TableNextColumn();
      if (ImGui::Selectable(std::to_string(d).c_str(), d == day)) {
        day = d;
        changed = true;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndTable();
  }
  return changed;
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
  const bool isButton = spec.kind == ControlKind::button || spec.kind == ControlKind::defaultButton;
  const std::int64_t background =
      isButton ? dialog.send({DialogMessage::background, 0, static_cast<std::uint64_t>(id), 0}) : 0;
  if (background & kColourSet) {
    ImGui::PushStyleColor(ImGuiCol_Button, colourOf(background));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colourOf(background));
  }
  if (dialog.focus() == id) {
    ImGui::SetKeyboardFocusHere();
    dialog.clearFocus();
  }
  ImGui::PushID(id);
  ImGui::BeginGroup();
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
      if (state->password) flags |= ImGuiInputTextFlags_Password;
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
          const int index = static_cast<int>(i);
          if (ImGui::Selectable(label(state->items[i], index).c_str(), index == state->selection,
                                combo ? 0 : ImGuiSelectableFlags_AllowDoubleClick)) {
            const bool twice = !combo && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            queue([this, handle, id, index, twice] {
              if (Dialog* d = ui_->findDialog(handle)) {
                twice ? d->doubleClick(id, index) : d->choose(id, index);
              }
            });
          }
        }
        combo ? ImGui::EndCombo() : ImGui::EndListBox();
      }
      break;
    }
    case ControlKind::listView:
      if (!state->columns.empty() &&
          ImGui::BeginTable("", static_cast<int>(state->columns.size()),
                            ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp,
                            size)) {
        const std::size_t columnCount = state->columns.size();
        double used = 0.0;
        for (std::size_t c = 0; c < columnCount; ++c) {
          // Widths are fractions of the view; the last column takes what is left.
          double weight = c < state->columnWidths.size() ? state->columnWidths[c] : 0.0;
          if (c + 1 == columnCount) weight = std::max(0.05, 1.0 - used);
          used += weight;
          ImGui::TableSetupColumn(state->columns[c].c_str(), ImGuiTableColumnFlags_WidthStretch,
                                  static_cast<float>(std::max(weight, 0.01)));
        }
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
        for (std::size_t c = 0; c < columnCount; ++c) {
          ImGui::TableSetColumnIndex(static_cast<int>(c));
          ImGui::TableHeader(state->columns[c].c_str());
          if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            const int column = static_cast<int>(c);
            queue([this, handle, id, column] {
              if (Dialog* d = ui_->findDialog(handle)) d->clickColumn(id, column);
            });
          }
        }
        for (std::size_t r = 0; r < state->rows.size(); ++r) {
          ImGui::TableNextRow();
          const int index = static_cast<int>(r);
          for (std::size_t c = 0; c < state->rows[r].size() && c < columnCount; ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            const std::string& cell = state->rows[r][c];
            if (c == 0) {
              if (ImGui::Selectable(label(cell, index).c_str(), index == state->selection,
                                    ImGuiSelectableFlags_SpanAllColumns |
                                        ImGuiSelectableFlags_AllowDoubleClick)) {
                const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                queue([this, handle, id, index, twice] {
                  if (Dialog* d = ui_->findDialog(handle)) {
                    twice ? d->doubleClick(id, index) : d->choose(id, index);
                  }
                });
              }
            } else {
              // Every column but the first is centred.
              const float free =
                  ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(cell.c_str()).x;
              if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2);
              ImGui::TextUnformatted(cell.c_str());
            }
          }
        }
        ImGui::EndTable();
      }
      break;
    case ControlKind::dateTime:
      drawPicker(dialog, spec, *state, size);
      break;
    case ControlKind::progress: {
      // The marquee runs while the bar is enabled and rests at the start when it is not.
      const float phase =
          state->enabled ? static_cast<float>(std::fmod(ImGui::GetTime(), 1.0)) : 0.0f;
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
        if (spec.style & kStyleNotify) {
          const ImVec2 min = ImGui::GetItemRectMin();
          panelRect_ = {static_cast<int>(min.x), static_cast<int>(min.y), state->picture.width,
                        state->picture.height};
        }
        if ((spec.style & kStyleNotify) && ImGui::IsItemHovered()) {
          // Mouse moves (only when the point changed) and left presses, in picture pixels.
          const ImVec2 at = ImGui::GetMousePos();
          const ImVec2 corner = ImGui::GetItemRectMin();
          const int x = static_cast<int>(at.x - corner.x);
          const int y = static_cast<int>(at.y - corner.y);
          const bool moved = x != panelMouseX_ || y != panelMouseY_;
          panelMouseX_ = x;
          panelMouseY_ = y;
          const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
          if (moved || pressed) {
            queue([this, handle, id, x, y, moved, pressed] {
              Dialog* d = ui_->findDialog(handle);
              if (d && moved) d->mouse(id, kMouseMove, x, y);
              d = ui_->findDialog(handle);
              if (d && pressed) d->mouse(id, kMouseLeftDown, x, y);
            });
          }
        }
      }
      break;
  }
  ImGui::EndGroup();
  const ImVec2 drawnMin = ImGui::GetItemRectMin();
  const ImVec2 drawnMax = ImGui::GetItemRectMax();
  drawn_[{handle, id}] = {drawnMin.x, drawnMin.y, drawnMax.x, drawnMax.y};
  ImGui::PopID();
  if (background & kColourSet) ImGui::PopStyleColor(2);
  if (colour & kColourSet) ImGui::PopStyleColor();
  if (!state->enabled) ImGui::EndDisabled();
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
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 extent = ImGui::GetWindowSize();
  drawn_[{dialog.handle(), 0}] = {at.x, at.y + ImGui::GetFrameHeight(), at.x + extent.x,
                                  at.y + extent.y};
  if (active && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) open = false;
  }
  ImGui::End();
  if (!open && active) {
    // Escape and the close box are Cancel.
    const std::uint64_t handle = dialog.handle();
    queue([this, handle] {
      if (Dialog* d = ui_->findDialog(handle)) d->escape();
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
  drawn_.clear();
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

namespace {

// A text for a JSON string: quotes, backslashes and control bytes escaped.
std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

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
  } else if (verb == "mouse" && target) {
    // "mouse <id> move|down <x> <y>": the mouse on a picture panel, in its pixels.
    int id = 0;
    std::string what;
    int x = 0;
    int y = 0;
    in >> id >> what >> x >> y;
    target->mouse(id, what == "down" ? kMouseLeftDown : kMouseMove, x, y);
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
        << ", \"modals\": " << ui.modalStack().size() << ", \"boxes\": " << boxes_.size()
        << ", \"panel\": [" << panelRect_[0] << ", " << panelRect_[1] << ", " << panelRect_[2]
        << ", " << panelRect_[3] << "], \"status\": \"" << jsonEscaped(window.statusText)
        << "\"}\n";
    out.close();
    std::filesystem::rename(path + ".part", path);
  }
}

}  // namespace qoks::ui
