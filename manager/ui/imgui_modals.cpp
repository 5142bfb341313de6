// The ImGui host's modal surfaces: dialogs drawn over the main window (narrowed to fit it,
// scrolled with their button row kept in view when too tall), message boxes with the mark of
// their kind, the keyboard's Enter and Escape on both, and which surface holds the keyboard
// focus.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "manager/ui/imgui_host.h"

namespace qoks::ui {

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
    const ImVec2 band = ImGui::GetWindowPos();
    drawn_[{dialog.handle(), kScrolledBand}] = {band.x, band.y, band.x + size.x, band.y + scrolled};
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
    // An Escape that closed a drop-down list or a calendar is spent.
    if (keyPressed(GLFW_KEY_ESCAPE) && !escapeTaken_) open = false;
    // Enter presses the default button, unless it ends a line of a multi-line text.
    const bool enter = keyPressed(GLFW_KEY_ENTER) || keyPressed(GLFW_KEY_KP_ENTER);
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
    if (keyPressed(GLFW_KEY_ENTER) || keyPressed(GLFW_KEY_KP_ENTER) || keyPressed(GLFW_KEY_SPACE)) {
      box.result = drawn.buttons.front().first;
    } else if (keyPressed(GLFW_KEY_ESCAPE)) {
      box.result = drawn.buttons.back().first;
    }
  }
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 extent = ImGui::GetWindowSize();
  drawn.rect = {at.x, at.y, at.x + extent.x, at.y + extent.y};
  drawnBoxes_.push_back(std::move(drawn));
  ImGui::End();
}

}  // namespace qoks::ui
