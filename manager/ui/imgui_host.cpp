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
#include "common/text.h"
#include "common/window/window_placement.h"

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
// The longest the loop sleeps when nothing happens (timers wake it earlier).
constexpr double kIdleWaitSeconds = 0.1;

ImU32 colourOf(std::int64_t answer) {
  return IM_COL32((answer >> 16) & 0xFF, (answer >> 8) & 0xFF, answer & 0xFF, 255);
}

std::string label(const std::string& caption, int id) {
  return caption + "##" + std::to_string(id);
}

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

// A key's press in this frame (its repeats not counted).
bool keyPressed(ImGuiKey_ key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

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
  Box box{text, caption, style, (1ull << 63) | ++boxesShown_, 0};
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

void ImGuiHost::drawPicker(const Drawn& c) {
  // Three number fields: day, month, year for a date; hours, minutes, seconds for a time.
  // Typing or the mouse wheel over a field changes it; a date also has a calendar drop-down.
  const bool time = (c.spec.style & kStyleTimePicker) != 0;
  DateTime value = c.state.dateTime.value_or(ui_->localTime());
  int fields[3] = {time ? value.hour : value.day, time ? value.minute : value.month,
                   time ? value.second : value.year};
  const int lowest[3] = {time ? 0 : 1, time ? 0 : 1, time ? 0 : 1601};
  const int highest[3] = {time ? 23 : 31, time ? 59 : 12, time ? 59 : 9999};
  const char* separator = time ? ":" : ".";
  const float buttonWidth = time ? 0.0f : ImGui::GetFrameHeight();
  const float spacing = ImGui::CalcTextSize(separator).x + 2.0f;
  const float narrow = std::max(16.0f, (c.width - buttonWidth - 2 * spacing) / 3.5f);
  bool changed = false;
  for (int f = 0; f < 3; ++f) {
    if (f > 0) {
      ImGui::SameLine(0.0f, 1.0f);
      ImGui::TextUnformatted(separator);
      ImGui::SameLine(0.0f, 1.0f);
    }
    ImGui::PushID(f);
    ImGui::SetNextItemWidth(f == 2 && !time ? c.width - buttonWidth - 2 * narrow - 2 * spacing - 2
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
      changed |=
          drawCalendar(fields[0], fields[1], fields[2], drawnItems_[{c.handle(), c.spec.id}]);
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
  const int id = c.spec.id;
  later(c.handle(), [id, value](Dialog& d) { d.pick(id, value); });
}

bool ImGuiHost::drawCalendar(int& day, int& month, int& year, std::vector<DrawnRect>& days) {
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
  // Seven columns of one fixed width, as wide as the widest day name or number, and a table
  // as wide as all of them: a drop-down that sizes itself to its content never cuts Sunday off.
  float column = ImGui::CalcTextSize("00").x;
  for (const char* name : dayNames) column = std::max(column, ImGui::CalcTextSize(name).x);
  column += 4.0f;
  const float tableWidth = 7 * (column + 2 * ImGui::GetStyle().CellPadding.x);
  if (ImGui::BeginTable("days", 7, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX,
                        ImVec2(tableWidth, 0.0f))) {
    for (int col = 0; col < 7; ++col) {
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
    }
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
      // The part of the day that shows: its cell as the column and the drop-down clip it.
      const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
      const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      days.push_back({std::max(min.x, clipMin.x), std::max(min.y, clipMin.y),
                      std::min(max.x, clipMax.x), std::min(max.y, clipMax.y)});
    }
    ImGui::EndTable();
  }
  return changed;
}

std::uint64_t ImGuiHost::Drawn::handle() const { return dialog.handle(); }

void ImGuiHost::later(std::uint64_t handle, std::function<void(Dialog&)> action) {
  queue([this, handle, action = std::move(action)] {
    if (Dialog* d = ui_->findDialog(handle)) action(*d);
  });
}

ImGuiHost::ControlDrawer ImGuiHost::drawerOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::text:
      return &ImGuiHost::drawText;
    case ControlKind::button:
    case ControlKind::defaultButton:
      return &ImGuiHost::drawButton;
    case ControlKind::checkBox:
      return &ImGuiHost::drawCheckBox;
    case ControlKind::radio:
      return &ImGuiHost::drawRadio;
    case ControlKind::edit:
      return &ImGuiHost::drawEdit;
    case ControlKind::comboBox:
    case ControlKind::listBox:
      return &ImGuiHost::drawList;
    case ControlKind::listView:
      return &ImGuiHost::drawListView;
    case ControlKind::dateTime:
      return &ImGuiHost::drawPicker;
    case ControlKind::progress:
      return &ImGuiHost::drawProgress;
    case ControlKind::groupBox:
      return &ImGuiHost::drawGroupBox;
    case ControlKind::image:
      return &ImGuiHost::drawImage;
  }
  return &ImGuiHost::drawText;
}

void ImGuiHost::drawControl(Dialog& dialog, const ControlSpec& spec, const Band& band) {
  ControlState* state = dialog.state(spec.id);
  if (state == nullptr || !state->visible) return;
  const BaseUnits& units = ui_->mainWindow().baseUnits;
  const Drawn c{dialog, spec, *state,
                std::floor(static_cast<float>(units.pixelsX(spec.rect.width)) * band.scaleX),
                static_cast<float>(units.pixelsY(spec.rect.height))};
  ImGui::SetCursorPos(
      ImVec2(band.left + std::floor(static_cast<float>(units.pixelsX(spec.rect.x)) * band.scaleX),
             band.top + units.pixelsY(spec.rect.y)));
  const std::uint64_t handle = dialog.handle();
  const int id = spec.id;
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
  (this->*drawerOf(spec.kind))(c);
  ImGui::EndGroup();
  const ImVec2 drawnMin = ImGui::GetItemRectMin();
  const ImVec2 drawnMax = ImGui::GetItemRectMax();
  drawn_[{handle, id}] = {drawnMin.x, drawnMin.y, drawnMax.x, drawnMax.y};
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hovered_ = {handle, id};
  ImGui::PopID();
  if (background & kColourSet) ImGui::PopStyleColor(2);
  if (colour & kColourSet) ImGui::PopStyleColor();
  if (!state->enabled) ImGui::EndDisabled();
}

void ImGuiHost::drawText(const Drawn& c) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + c.width);
  ImGui::TextUnformatted(c.state.text.c_str());
  ImGui::PopTextWrapPos();
}

void ImGuiHost::drawButton(const Drawn& c) {
  const int id = c.spec.id;
  bool pressed = false;
  if (!c.state.picture.empty()) {
    // The picture keeps its proportions and sits in the middle of the button.
    const Picture& picture = c.state.picture;
    const auto tex = texture(c.dialog, id, picture);
    const float scale = std::min((c.width - 6) / picture.width, (c.height - 6) / picture.height);
    const ImVec2 image(picture.width * scale, picture.height * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2((c.width - image.x) / 2, (c.height - image.y) / 2));
    pressed =
        ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)), image);
    ImGui::PopStyleVar();
  } else {
    pressed = ImGui::Button(c.state.text.c_str(), ImVec2(c.width, c.height));
  }
  if (pressed) later(c.handle(), [id](Dialog& d) { d.click(id); });
}

void ImGuiHost::drawCheckBox(const Drawn& c) {
  bool checked = c.state.checked;
  const int id = c.spec.id;
  if (ImGui::Checkbox(c.state.text.c_str(), &checked))
    later(c.handle(), [id](Dialog& d) { d.click(id); });
}

void ImGuiHost::drawRadio(const Drawn& c) {
  const int id = c.spec.id;
  if (ImGui::RadioButton(c.state.text.c_str(), c.state.checked))
    later(c.handle(), [id](Dialog& d) { d.click(id); });
}

void ImGuiHost::drawEdit(const Drawn& c) {
  const std::uint32_t style = c.spec.style;
  ImGuiInputTextFlags flags = 0;
  if (style & kStyleReadOnly) flags |= ImGuiInputTextFlags_ReadOnly;
  if (c.state.password) flags |= ImGuiInputTextFlags_Password;
  if (style & kStyleDigits) flags |= ImGuiInputTextFlags_CharsDecimal;
  bool changed = false;
  if ((style & kStyleMultiLine) && (style & kStyleReadOnly)) {
    // A read-only text box wraps its lines and scrolls (the editor does not wrap).
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetColorU32(ImGuiCol_FrameBg));
    ImGui::BeginChild("text", ImVec2(c.width, c.height), true);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(c.state.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleColor();
  } else if (style & kStyleMultiLine) {
    changed = ImGui::InputTextMultiline("", &c.state.text, ImVec2(c.width, c.height), flags);
    if (ImGui::IsItemActive()) multiLineEditActive_ = true;
  } else {
    ImGui::SetNextItemWidth(c.width);
    changed = ImGui::InputText("", &c.state.text, flags);
  }
  const int id = c.spec.id;
  if (changed) {
    later(c.handle(), [id](Dialog& d) {
      d.send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyChanged});
    });
  }
}

void ImGuiHost::drawList(const Drawn& c) {
  const bool combo = c.spec.kind == ControlKind::comboBox;
  const ControlState& state = c.state;
  const int id = c.spec.id;
  const char* preview =
      state.selection >= 0 && static_cast<std::size_t>(state.selection) < state.items.size()
          ? state.items[state.selection].c_str()
          : "";
  ImGui::SetNextItemWidth(c.width);
  const bool open =
      combo ? ImGui::BeginCombo("", preview) : ImGui::BeginListBox("", ImVec2(c.width, c.height));
  if (!open) return;
  std::vector<DrawnRect>& items = drawnItems_[{c.handle(), id}];
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    const int index = static_cast<int>(i);
    if (ImGui::Selectable(label(state.items[i], index).c_str(), index == state.selection,
                          combo ? 0 : ImGuiSelectableFlags_AllowDoubleClick)) {
      const bool twice = !combo && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
      later(c.handle(), [id, index, twice](Dialog& d) {
        twice ? d.doubleClick(id, index) : d.choose(id, index);
      });
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    items.push_back({min.x, min.y, max.x, max.y});
  }
  combo ? ImGui::EndCombo() : ImGui::EndListBox();
}

void ImGuiHost::drawListView(const Drawn& c) {
  const ControlState& state = c.state;
  const int id = c.spec.id;
  if (state.columns.empty() ||
      !ImGui::BeginTable("", static_cast<int>(state.columns.size()),
                         ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                             ImGuiTableFlags_SizingStretchProp,
                         ImVec2(c.width, c.height))) {
    return;
  }
  const std::size_t columnCount = state.columns.size();
  double used = 0.0;
  for (std::size_t col = 0; col < columnCount; ++col) {
    // Widths are fractions of the view; the last column takes what is left.
    double weight = col < state.columnWidths.size() ? state.columnWidths[col] : 0.0;
    if (col + 1 == columnCount) weight = std::max(0.05, 1.0 - used);
    used += weight;
    ImGui::TableSetupColumn(state.columns[col].c_str(), ImGuiTableColumnFlags_WidthStretch,
                            static_cast<float>(std::max(weight, 0.01)));
  }
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (std::size_t col = 0; col < columnCount; ++col) {
    ImGui::TableSetColumnIndex(static_cast<int>(col));
    ImGui::TableHeader(state.columns[col].c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      const int column = static_cast<int>(col);
      later(c.handle(), [id, column](Dialog& d) { d.clickColumn(id, column); });
    }
  }
  for (std::size_t r = 0; r < state.rows.size(); ++r) {
    ImGui::TableNextRow();
    const int index = static_cast<int>(r);
    for (std::size_t col = 0; col < state.rows[r].size() && col < columnCount; ++col) {
      ImGui::TableSetColumnIndex(static_cast<int>(col));
      const std::string& cell = state.rows[r][col];
      if (col == 0) {
        if (ImGui::Selectable(
                label(cell, index).c_str(), index == state.selection,
                ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
          const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
          later(c.handle(), [id, index, twice](Dialog& d) {
            twice ? d.doubleClick(id, index) : d.choose(id, index);
          });
        }
      } else {
        // Every column but the first is centred.
        const float free = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(cell.c_str()).x;
        if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2);
        ImGui::TextUnformatted(cell.c_str());
      }
    }
  }
  ImGui::EndTable();
}

void ImGuiHost::drawProgress(const Drawn& c) {
  // The marquee runs while the bar is enabled and rests at the start when it is not.
  const float phase = c.state.enabled ? static_cast<float>(std::fmod(ImGui::GetTime(), 1.0)) : 0.0f;
  ImGui::ProgressBar(phase, ImVec2(c.width, c.height), "");
}

void ImGuiHost::drawGroupBox(const Drawn& c) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(at.x, at.y + 6),
                                      ImVec2(at.x + c.width, at.y + c.height),
                                      ImGui::GetColorU32(ImGuiCol_Border));
  ImGui::TextUnformatted(c.state.text.c_str());
}

void ImGuiHost::drawImage(const Drawn& c) {
  const Picture& picture = c.state.picture;
  if (picture.empty()) return;
  const int id = c.spec.id;
  const auto tex = texture(c.dialog, id, picture);
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)),
               ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height)));
  if ((c.spec.style & kStyleNotify) == 0) return;
  const ImVec2 corner = ImGui::GetItemRectMin();
  panelRect_ = {static_cast<int>(corner.x), static_cast<int>(corner.y), picture.width,
                picture.height};
  if (!ImGui::IsItemHovered()) return;
  // Mouse moves (only when the point changed) and left presses, in picture pixels.
  const ImVec2 at = ImGui::GetMousePos();
  const int x = static_cast<int>(at.x - corner.x);
  const int y = static_cast<int>(at.y - corner.y);
  const bool moved = x != panelMouseX_ || y != panelMouseY_;
  panelMouseX_ = x;
  panelMouseY_ = y;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (!moved && !pressed) return;
  const std::uint64_t handle = c.handle();
  queue([this, handle, id, x, y, moved, pressed] {
    Dialog* d = ui_->findDialog(handle);
    if (d && moved) d->mouse(id, kMouseMove, x, y);
    d = ui_->findDialog(handle);  // a move may have ended the dialog
    if (d && pressed) d->mouse(id, kMouseLeftDown, x, y);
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

void ImGuiHost::drawDialog(Dialog& dialog, const Band& band, bool active) {
  if (!active) ImGui::BeginDisabled();
  for (const auto& spec : dialog.dialogTemplate().controls) {
    if (spec.rect.y >= band.fromDU && spec.rect.y < band.toDU) drawControl(dialog, spec, band);
  }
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
  draw->AddText(ImVec2(barTop.x + 6, barTop.y + 4), ImGui::GetColorU32(ImGuiCol_Text),
                window.statusText.c_str());
  ImGui::End();
  ImGui::PopStyleVar();
}

void ImGuiHost::focusIfDue(std::uint64_t surface) {
  // Focusing a window closes the drop-down lists and popups over it, so a surface that holds
  // the focus is never focused again while one is open.
  const bool popupOpen =
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  if (surface != focusedSurface_ || (!surfaceHeldFocus_ && !popupOpen)) {
    ImGui::SetNextWindowFocus();
    focusedSurface_ = surface;
  }
}

void ImGuiHost::noteFocus(std::uint64_t surface) {
  if (surface == focusedSurface_)
    surfaceHeldFocus_ = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
}

namespace {

// Where the row of standard buttons (OK, Cancel) of a template begins, in dialog units: the
// band that stays in view when the rest of a dialog scrolls. The template's height when it has
// no such row along its bottom.
int buttonRowTop(const DialogTemplate& t) {
  int top = t.heightDU;
  for (const auto& spec : t.controls) {
    const bool standard = spec.id == kIdOk || spec.id == kIdCancel;
    if (standard && (spec.style & kStyleHidden) == 0) top = std::min(top, spec.rect.y);
  }
  // A band taller than a third of the dialog is no button row.
  return (t.heightDU - top) * 3 > t.heightDU ? t.heightDU : top;
}

}  // namespace

int ImGuiHost::defaultButtonOf(const Dialog& dialog) {
  // The template's default button, else OK; only while it is shown and enabled.
  int chosen = 0;
  for (const auto& spec : dialog.dialogTemplate().controls) {
    if (spec.kind == ControlKind::defaultButton) {
      chosen = spec.id;
      break;
    }
  }
  if (chosen == 0 && dialog.hasControl(kIdOk)) chosen = kIdOk;
  if (chosen == 0 || !dialog.isVisible(chosen) || !dialog.isEnabled(chosen)) return 0;
  return chosen;
}

void ImGuiHost::drawModal(Dialog& dialog, bool active) {
  const BaseUnits& units = ui_->mainWindow().baseUnits;
  const DialogTemplate& t = dialog.dialogTemplate();
  const float titleBar = ImGui::GetFrameHeight();
  const ImVec2 client(static_cast<float>(units.pixelsX(t.widthDU)),
                      static_cast<float>(units.pixelsY(t.heightDU)));
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // A dialog never grows past the main window: a larger one scrolls, with its row of standard
  // buttons kept in view beneath, and the whole dialog stays inside the window wherever it is
  // dragged, so its title and buttons are always in reach.
  // A dialog wider than the window is narrowed to fit, its places and widths scaled as a wide
  // panel's are: every control, the button row's included, stays in view without horizontal
  // scrolling.
  const bool tallEnough = client.y + titleBar <= viewport->Size.y;
  const float scrollbar = tallEnough ? 0.0f : ImGui::GetStyle().ScrollbarSize;
  const float scaleX = client.x + scrollbar > viewport->Size.x && client.x > 0
                           ? std::max(0.1f, (viewport->Size.x - scrollbar) / client.x)
                           : 1.0f;
  const float clientWidth = std::floor(client.x * scaleX);
  const ImVec2 size(std::min(clientWidth + scrollbar, viewport->Size.x),
                    std::min(client.y + titleBar, viewport->Size.y));
  const bool fits = tallEnough;
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
      ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  if (active) focusIfDue(dialog.handle());
  bool open = true;
  const std::string name = dialog.title() + "##dialog" + std::to_string(dialog.handle());
  ImGui::Begin(name.c_str(), &open,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoScrollWithMouse);
  if (active) noteFocus(dialog.handle());
  const ImVec2 placed = ImGui::GetWindowPos();
  const ImVec2 inside(
      std::clamp(placed.x, viewport->Pos.x, viewport->Pos.x + viewport->Size.x - size.x),
      std::clamp(placed.y, viewport->Pos.y, viewport->Pos.y + viewport->Size.y - size.y));
  if (inside.x != placed.x || inside.y != placed.y) ImGui::SetWindowPos(inside);
  const float top = ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y;
  if (fits) {
    drawDialog(dialog, {0, 1 << 30, 0.0f, top, scaleX}, active);
  } else {
    const int rowDU = buttonRowTop(t);
    const float row = client.y - static_cast<float>(units.pixelsY(rowDU));
    const float scrolled = size.y - top - row;
    ImGui::SetCursorPos(ImVec2(0.0f, top));
    ImGui::BeginChild("##client", ImVec2(size.x, scrolled), false);
    drawDialog(dialog, {0, rowDU, 0.0f, 0.0f, scaleX}, active);
    // The scrolled band's full extent.
    ImGui::SetCursorPos(ImVec2(clientWidth, static_cast<float>(units.pixelsY(rowDU))));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::EndChild();
    drawDialog(dialog, {rowDU, 1 << 30, 0.0f, top + scrolled - (client.y - row), scaleX}, active);
  }
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 extent = ImGui::GetWindowSize();
  drawn_[{dialog.handle(), 0}] = {at.x, at.y + titleBar, at.x + extent.x, at.y + extent.y};
  drawn_[{dialog.handle(), kTitleBar}] = {at.x, at.y, at.x + extent.x, at.y + titleBar};
  int pressDefault = 0;
  if (active && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    if (keyPressed(ImGuiKey_Escape)) open = false;
    // Enter presses the default button, unless it ends a line of a multi-line text.
    const bool enter = keyPressed(ImGuiKey_Enter) ||
                       keyPressed(ImGuiKey_KeypadEnter);
    if (enter && !multiLineEditActive_) pressDefault = defaultButtonOf(dialog);
  }
  multiLineEditActive_ = false;
  ImGui::End();
  if (pressDefault != 0) {
    later(dialog.handle(), [pressDefault](Dialog& d) { d.click(pressDefault); });
  }
  if (!open && active) {
    // Escape and the close box are Cancel.
    later(dialog.handle(), [](Dialog& d) { d.escape(); });
  }
}

namespace {

// The mark of a message box's kind beside its text: a red disc with a cross for an error, a
// blue disc with an "i" for information, an amber triangle with "!" for a warning.
constexpr float kMarkSize = 32.0f;

void drawKindMark(MessageBoxStyle style) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + kMarkSize / 2, at.y + kMarkSize / 2);
  const float r = kMarkSize / 2;
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  switch (style) {
    case MessageBoxStyle::errorOk: {
      draw->AddCircleFilled(centre, r, IM_COL32(200, 30, 30, 255), 32);
      const float d = r * 0.42f;
      draw->AddLine(ImVec2(centre.x - d, centre.y - d), ImVec2(centre.x + d, centre.y + d), white,
                    3.5f);
      draw->AddLine(ImVec2(centre.x - d, centre.y + d), ImVec2(centre.x + d, centre.y - d), white,
                    3.5f);
      break;
    }
    case MessageBoxStyle::informationOk:
      draw->AddCircleFilled(centre, r, IM_COL32(30, 90, 200, 255), 32);
      draw->AddCircleFilled(ImVec2(centre.x, centre.y - r * 0.45f), r * 0.14f, white, 12);
      draw->AddRectFilled(ImVec2(centre.x - r * 0.11f, centre.y - r * 0.18f),
                          ImVec2(centre.x + r * 0.11f, centre.y + r * 0.6f), white);
      break;
    case MessageBoxStyle::warningOkCancel:
    case MessageBoxStyle::warningYesNo:
      draw->AddTriangleFilled(ImVec2(centre.x, at.y + 1),
                              ImVec2(at.x + kMarkSize, at.y + kMarkSize - 2),
                              ImVec2(at.x, at.y + kMarkSize - 2), IM_COL32(235, 170, 0, 255));
      draw->AddRectFilled(ImVec2(centre.x - r * 0.1f, centre.y - r * 0.35f),
                          ImVec2(centre.x + r * 0.1f, centre.y + r * 0.35f),
                          IM_COL32(0, 0, 0, 255));
      draw->AddCircleFilled(ImVec2(centre.x, centre.y + r * 0.62f), r * 0.12f,
                            IM_COL32(0, 0, 0, 255), 12);
      break;
  }
  ImGui::Dummy(ImVec2(kMarkSize, kMarkSize));
}

}  // namespace

void ImGuiHost::drawBox(Box& box, bool active) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
      ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (active) focusIfDue(box.surface);
  const std::string name = box.caption + "##box" + std::to_string(box.surface);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  if (active) noteFocus(box.surface);
  DrawnBox drawn{{}, box.style, {}, {}};
  if (!active) ImGui::BeginDisabled();
  const ImVec2 mark = ImGui::GetCursorScreenPos();
  drawn.mark = {mark.x, mark.y, mark.x + kMarkSize, mark.y + kMarkSize};
  drawKindMark(box.style);
  ImGui::SameLine(0.0f, 12.0f);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(box.text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  auto button = [&box, &drawn](const char* caption, int result) {
    if (ImGui::Button(caption, ImVec2(90, 0))) box.result = result;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    drawn.buttons.push_back({result, {min.x, min.y, max.x, max.y}});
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
  // Enter and Space answer with the first button, Escape with the last (Cancel, No; OK when
  // it is the only one).
  if (active && box.result == 0 && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
      !drawn.buttons.empty()) {
    if (keyPressed(ImGuiKey_Enter) ||
        keyPressed(ImGuiKey_KeypadEnter) ||
        keyPressed(ImGuiKey_Space)) {
      box.result = drawn.buttons.front().first;
    } else if (keyPressed(ImGuiKey_Escape)) {
      box.result = drawn.buttons.back().first;
    }
  }
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 extent = ImGui::GetWindowSize();
  drawn.rect = {at.x, at.y, at.x + extent.x, at.y + extent.y};
  drawnBoxes_.push_back(std::move(drawn));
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
        << ", " << panelRect_[3] << "], \"status\": \"" << jsonEscaped(window.statusText) << "\"";
    // The innermost dialog: its template id, and where its title bar and its OK and Cancel
    // buttons were last drawn ([left, top, right, bottom], window pixels; absent when hidden).
    if (const Dialog* top = ui.topModal()) {
      auto place = [this, top](int id) {
        const auto it = drawn_.find({top->handle(), id});
        if (it == drawn_.end()) return std::string("null");
        std::ostringstream rect;
        rect << "[" << it->second.left << ", " << it->second.top << ", " << it->second.right << ", "
             << it->second.bottom << "]";
        return rect.str();
      };
      out << ", \"dialog\": " << top->templateId() << ", \"title\": " << place(kTitleBar)
          << ", \"ok\": " << place(kIdOk) << ", \"cancel\": " << place(kIdCancel);
    }
    out << "}\n";
    out.close();
    std::filesystem::rename(path + ".part", path);
  }
}

}  // namespace qoks::ui
