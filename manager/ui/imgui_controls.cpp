// The ImGui host's controls: each kind of dialog control drawn from its state, the date
// picker with its calendar, and a dialog's controls within a band of its template. What a
// control reports (clicks, picks, edits) is queued and reaches the dialog between frames.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "manager/ui/imgui_host.h"
#include "manager/ui/imgui_parts.h"

namespace qoks::ui {

namespace {

// The answer holds red, green and blue from bit 16 down: 0xFF8000 gives 255, 128, 0. Higher bits
// are dropped and the result is opaque, so callers test kColourSet before using it.
ImU32 colourOf(std::int64_t answer) {
  return IM_COL32((answer >> 16) & 0xFF, (answer >> 8) & 0xFF, answer & 0xFF, 255);
}

// A month outside 1 to 12 counts as 31 days, which keeps the table index in range. February has 29
// days in 2000 and 2024 but 28 in 1900.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// Edits go to local copies, and the dialog gets one whole DateTime through pick() once the frame
// is over.
void ImGuiHost::drawPicker(const Drawn& c) {
  // Three number fields: day, month, year for a date; hours, minutes, seconds for a time.
  // Typing or the mouse wheel over a field changes it; a date also has a calendar drop-down.
  const bool time = (c.spec.style & kStyleTimePicker) != 0;
  // Starting from the full value keeps the parts this picker does not show, such as the time of
  // day in a date picker.
  DateTime value = c.state.dateTime.value_or(ui_->localTime());
  int fields[3] = {time ? value.hour : value.day, time ? value.minute : value.month,
                   time ? value.second : value.year};
  // The limits hold for each field alone, so 31 passes for the day even in February; the month's
  // real length is applied when the value is put together.
  const int lowest[3] = {time ? 0 : 1, time ? 0 : 1, time ? 0 : 1601};
  const int highest[3] = {time ? 23 : 31, time ? 59 : 12, time ? 59 : 9999};
  const char* separator = time ? ":" : ".";
  const float buttonWidth = time ? 0.0f : ImGui::GetFrameHeight();
  const float spacing = ImGui::CalcTextSize(separator).x + 2.0f;
  // A date 100 pixels wide with a 19 pixel button and 5 pixel separators gives day and month (100
  // - 19 - 10) / 3.5, about 20 pixels each, and leaves about 28 for the four-digit year.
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
    // One step a frame, however far the wheel turned, added to what was typed in the same frame.
    if (ImGui::IsItemHovered() && ImGui::GetIO().MouseWheel != 0.0f) {
      field += ImGui::GetIO().MouseWheel > 0 ? 1 : -1;
      changed = true;
    }
    // Values stop at the limits and do not wrap: hour 23 plus one stays 23.
    fields[f] = std::clamp(field, lowest[f], highest[f]);
    ImGui::PopID();
  }
  if (!time) {
    ImGui::SameLine(0.0f, 1.0f);
    if (ImGui::ArrowButton("calendar", ImGuiDir_Down)) ImGui::OpenPopup("month");
    if (ImGui::BeginPopup("month")) {
      closePopupOnEscape();
      // The |= keeps a change already made in the number fields, and the calendar is drawn either
      // way. Its day rectangles go into a list that frame() empties before each drawing.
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
    // Going from 31 March to February 2023 gives min(31, 28), so the 28th is picked and not a date
    // that does not exist.
    value.day = static_cast<std::uint16_t>(std::min(fields[0], daysInMonth(fields[2], fields[1])));
  }
  const int id = c.spec.id;
  // Everything is captured by value, because c and its references serve only this drawing while
  // the event runs after it.
  later(c.handle(), [id, value](Dialog& d) { d.pick(id, value); });
}

// Changes the caller's day, month and year in place and returns whether it did. The arrows leave
// the drop-down open and may leave a day the new month lacks, which drawPicker then cuts.
bool ImGuiHost::drawCalendar(int& day, int& month, int& year, std::vector<DrawnRect>& days) {
  bool changed = false;
  if (ImGui::ArrowButton("previous", ImGuiDir_Left)) {
    month = month == 1 ? 12 : month - 1;
    // This tests the month already stepped: 12 can only have come from 1, so 01.2024 goes to
    // 12.2023, while 05 to 04 keeps the year.
    year -= month == 12 ? 1 : 0;
    changed = true;
  }
  ImGui::SameLine();
  ImGui::Text("%02d.%04d", month, year);
  ImGui::SameLine();
  if (ImGui::ArrowButton("next", ImGuiDir_Right)) {
    month = month == 12 ? 1 : month + 1;
    // Likewise, a new month of 1 can only have come from 12.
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
    // The seven names fill the first row, so the blanks and days below begin on a new one.
    for (const char* name : dayNames) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(name);
    }
    // Weekday of the first of the month, Monday = 0 (Zeller's congruence, Gregorian).
    const int m = month < 3 ? month + 12 : month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    const int y = month < 3 ? year - 1 : year;
    // Here Saturday is 0. For February 2024, m is 14 and y is 2023: 1 + 39 + 2023 + 505 - 20 + 5 =
    // 2553, and 2553 % 7 = 5, a Thursday.
    const int saturdayFirst = (1 + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
    // Moves the zero from Saturday to Monday; adding 5 equals subtracting 2 but never goes
    // negative. Thursday's 5 becomes 3, so three blank cells come first.
    const int first = (saturdayFirst + 5) % 7;
    for (int blank = 0; blank < first; ++blank) ImGui::TableNextColumn();
    for (int d = 1; d <= daysInMonth(year, month); ++d) {
      ImGui::TableNextColumn();
      if (ImGui::Selectable(std::to_string(d).c_str(), d == day)) {
        day = d;
        changed = true;
        // The loop still goes on to the last day, so the list of rectangles is complete in the
        // frame of the pick too.
        ImGui::CloseCurrentPopup();
      }
      // The part of the day that shows: its cell as the column and the drop-down clip it.
      const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
      const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      // Rectangles follow day order. A day clipped away entirely gets a left beyond its right or a
      // top beyond its bottom.
      days.push_back({std::max(min.x, clipMin.x), std::max(min.y, clipMin.y),
                      std::min(max.x, clipMax.x), std::min(max.y, clipMax.y)});
    }
    ImGui::EndTable();
  }
  return changed;
}

// Picks the member function that draws a kind; drawControl calls it with the position, id, colours
// and enabled state already set up.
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
  // Reached only by a value outside the cases above; such a control shows just its text.
  return &ImGuiHost::drawText;
}

// A control without state or hidden leaves before drawn_ gets its entry, which is why writeState
// reports a hidden button as null.
void ImGuiHost::drawControl(Dialog& dialog, const ControlSpec& spec, const Band& band) {
  ControlState* state = dialog.state(spec.id);
  if (state == nullptr || !state->visible) return;
  const BaseUnits& units = ui_->mainWindow().baseUnits;
  // Only the horizontal measures follow the band's scale: 101 pixels at 0.8 become 80 after
  // rounding down, while the height stays as the template gives it.
  const Drawn c{dialog, spec, *state,
                std::floor(static_cast<float>(units.pixelsX(spec.rect.width)) * band.scaleX),
                static_cast<float>(units.pixelsY(spec.rect.height))};
  // The position is relative to the ImGui window, and band.top is where row 0 of the template
  // lies, not the band's first row.
  ImGui::SetCursorPos(
      ImVec2(band.left + std::floor(static_cast<float>(units.pixelsX(spec.rect.x)) * band.scaleX),
             band.top + units.pixelsY(spec.rect.y)));
  const std::uint64_t handle = dialog.handle();
  const int id = spec.id;
  // The same flag decides the matching EndDisabled at the end, so nothing called in between may
  // change it.
  if (!state->enabled) ImGui::BeginDisabled();
  // Colours are asked for directly in every frame, not queued. The answering handler must return
  // at once and open no dialog, as an ImGui frame is under way.
  const std::int64_t colour =
      dialog.send({DialogMessage::colour, 0, static_cast<std::uint64_t>(id), 0});
  if (colour & kColourSet) ImGui::PushStyleColor(ImGuiCol_Text, colourOf(colour));
  const bool isButton = spec.kind == ControlKind::button || spec.kind == ControlKind::defaultButton;
  // Only buttons are asked for a background; the 0 for other kinds has no kColourSet bit, so
  // nothing is pushed or popped for them.
  const std::int64_t background =
      isButton ? dialog.send({DialogMessage::background, 0, static_cast<std::uint64_t>(id), 0}) : 0;
  if (background & kColourSet) {
    ImGui::PushStyleColor(ImGuiCol_Button, colourOf(background));
    // The hovered colour is the same, so the pointer does not bring back the theme's colour. These
    // two pushes are the two popped below.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colourOf(background));
  }
  // ImGui gives the focus to the next widget, so this comes before drawing. The request is cleared
  // at once, or the control would seize the focus again in every frame.
  if (dialog.focus() == id) {
    ImGui::SetKeyboardFocusHere();
    dialog.clearFocus();
  }
  // Edits, combo boxes and lists are drawn with an empty label, so this id is what tells them
  // apart within the window.
  ImGui::PushID(id);
  // The group makes one item of controls built from several widgets, such as the date picker, so
  // the rectangle and the hover test below cover the whole control.
  ImGui::BeginGroup();
  (this->*drawerOf(spec.kind))(c);
  ImGui::EndGroup();
  const ImVec2 drawnMin = ImGui::GetItemRectMin();
  const ImVec2 drawnMax = ImGui::GetItemRectMax();
  // The handle is part of the key because ids such as kIdOk occur in more than one dialog.
  drawn_[{handle, id}] = {drawnMin.x, drawnMin.y, drawnMax.x, drawnMax.y};
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hovered_ = {handle, id};
  ImGui::PopID();
  if (background & kColourSet) ImGui::PopStyleColor(2);
  if (colour & kColourSet) ImGui::PopStyleColor();
  if (!state->enabled) ImGui::EndDisabled();
}

// The wrap position is an x in the window, not a width, hence the cursor is added. Text longer
// than the template's height is not cut here.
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
    // Three pixels stay free on each side. A 47 by 34 picture on a 100 by 40 button has 94 by 34
    // to fill, so the scale is min(2, 1) = 1.
    const float scale = std::min((c.width - 6) / picture.width, (c.height - 6) / picture.height);
    const ImVec2 image(picture.width * scale, picture.height * scale);
    // The padding fills the rest, (100 - 47) / 2 = 26.5 and (40 - 34) / 2 = 3 in that example, so
    // the whole button area takes clicks.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2((c.width - image.x) / 2, (c.height - image.y) / 2));
    pressed =
        ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)), image);
    ImGui::PopStyleVar();
  } else {
    pressed = ImGui::Button(c.state.text.c_str(), ImVec2(c.width, c.height));
  }
  // later() finds the dialog again by its handle when the event runs, so a click on a dialog that
  // has gone by then is dropped.
  if (pressed) later(c.handle(), [id](Dialog& d) { d.click(id); });
}

void ImGuiHost::drawCheckBox(const Drawn& c) {
  // ImGui toggles this copy only; the state is left to the click that the dialog receives after
  // the frame.
  bool checked = c.state.checked;
  const int id = c.spec.id;
  if (ImGui::Checkbox(c.state.text.c_str(), &checked))
    later(c.handle(), [id](Dialog& d) { d.click(id); });
}

// Shows its own state and reports the click; clearing the other buttons of a group is not done
// here.
void ImGuiHost::drawRadio(const Drawn& c) {
  const int id = c.spec.id;
  if (ImGui::RadioButton(c.state.text.c_str(), c.state.checked))
    later(c.handle(), [id](Dialog& d) { d.click(id); });
}

// Unlike the other controls, an edit writes what is typed straight into the control's state while
// drawing. Only the notification is queued, so its handler finds the new text in place.
void ImGuiHost::drawEdit(const Drawn& c) {
  const std::uint32_t style = c.spec.style;
  ImGuiInputTextFlags flags = 0;
  if (style & kStyleReadOnly) flags |= ImGuiInputTextFlags_ReadOnly;
  if (c.state.password) flags |= ImGuiInputTextFlags_Password;
  if (style & kStyleDigits) flags |= ImGuiInputTextFlags_CharsDecimal;
  bool changed = false;
  // This case must come before the plain multi-line one, which would also match. It leaves changed
  // false, so a read-only box sends no notification.
  if ((style & kStyleMultiLine) && (style & kStyleReadOnly)) {
    // A read-only text box wraps its lines and scrolls (the editor does not wrap).
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetColorU32(ImGuiCol_FrameBg));
    ImGui::BeginChild("text", ImVec2(c.width, c.height), true);
    // Zero wraps at the right edge of the child's content.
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
  // No selection (-1), or an index past the end of the list, shows an empty preview.
  const char* preview =
      state.selection >= 0 && static_cast<std::size_t>(state.selection) < state.items.size()
          ? state.items[state.selection].c_str()
          : "";
  ImGui::SetNextItemWidth(c.width);
  const bool open =
      combo ? ImGui::BeginCombo("", preview) : ImGui::BeginListBox("", ImVec2(c.width, c.height));
  // ImGui wants EndCombo or EndListBox only after a Begin that returned true. A closed combo box
  // also leaves no entry in drawnItems_.
  if (!open) return;
  if (combo) closePopupOnEscape();
  std::vector<DrawnRect>& items = drawnItems_[{c.handle(), id}];
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    const int index = static_cast<int>(i);
    if (ImGui::Selectable(imguiLabel(state.items[i], index).c_str(), index == state.selection,
                          combo ? 0 : ImGuiSelectableFlags_AllowDoubleClick)) {
      // The first click of a double click has already been reported as choose(), so the dialog
      // gets choose() and then doubleClick().
      const bool twice = !combo && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
      later(c.handle(), [id, index, twice](Dialog& d) {
        twice ? d.doubleClick(id, index) : d.choose(id, index);
      });
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // One rectangle for each item in list order, so the position in this vector is the item's
    // index.
    items.push_back({min.x, min.y, max.x, max.y});
  }
  combo ? ImGui::EndCombo() : ImGui::EndListBox();
}

void ImGuiHost::drawListView(const Drawn& c) {
  const ControlState& state = c.state;
  const int id = c.spec.id;
  // An ImGui table needs at least one column, and EndTable must not follow a BeginTable that
  // returned false; both cases leave here.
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
    // Widths 0.3 and 0.5 leave 0.2 for a third column; if the others already use up 1.0 or more,
    // the last still gets 0.05.
    if (col + 1 == columnCount) weight = std::max(0.05, 1.0 - used);
    used += weight;
    // A column without a given width has weight 0, and the 0.01 floor keeps the stretch weight
    // positive.
    ImGui::TableSetupColumn(state.columns[col].c_str(), ImGuiTableColumnFlags_WidthStretch,
                            static_cast<float>(std::max(weight, 0.01)));
  }
  // Keeps the header row in view while the rows scroll; ImGui needs this before the first row
  // begins.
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
    // A short row leaves its last cells blank, and cells beyond the columns are not drawn.
    for (std::size_t col = 0; col < state.rows[r].size() && col < columnCount; ++col) {
      ImGui::TableSetColumnIndex(static_cast<int>(col));
      const std::string& cell = state.rows[r][col];
      if (col == 0) {
        // The first cell's selectable spans all columns, so a click anywhere in the row counts; a
        // row without cells cannot be chosen.
        if (ImGui::Selectable(
                imguiLabel(cell, index).c_str(), index == state.selection,
                ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
          const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
          later(c.handle(), [id, index, twice](Dialog& d) {
            twice ? d.doubleClick(id, index) : d.choose(id, index);
          });
        }
      } else {
        // Every column but the first is centred.
        const float free = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(cell.c_str()).x;
        // A cell 80 pixels wide with 50 of text moves it 15 to the right. Text too wide for its
        // cell stays at the left, so its beginning shows.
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
  // The phase runs from 0 to 1 once a second: at 3.25 seconds the bar is a quarter full. The empty
  // text replaces the percentage ImGui would print.
  ImGui::ProgressBar(phase, ImVec2(c.width, c.height), "");
}

// Only an outline and a caption: the controls inside are separate template entries. The top line
// sits 6 pixels down so that it runs beside the caption.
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
  // Drawn at the picture's own size, not the template's, so one window pixel is one picture pixel
  // and the mouse points below need no scaling.
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)),
               ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height)));
  if ((c.spec.style & kStyleNotify) == 0) return;
  const ImVec2 corner = ImGui::GetItemRectMin();
  // Kept as left, top, width and height in window pixels; writeState reports it as "panel".
  panelRect_ = {static_cast<int>(corner.x), static_cast<int>(corner.y), picture.width,
                picture.height};
  if (!ImGui::IsItemHovered()) return;
  // Mouse moves (only when the point changed) and left presses, in picture pixels.
  const ImVec2 at = ImGui::GetMousePos();
  const int x = static_cast<int>(at.x - corner.x);
  const int y = static_cast<int>(at.y - corner.y);
  // The last point is remembered between frames, so a resting mouse sends no moves, while a press
  // is sent even without one.
  const bool moved = x != panelMouseX_ || y != panelMouseY_;
  panelMouseX_ = x;
  panelMouseY_ = y;
  const bool pressed = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (!moved && !pressed) return;
  const std::uint64_t handle = c.handle();
  // Not sent through later(), which looks the dialog up once: here the move goes first and the
  // press needs a second look-up after it.
  queue([this, handle, id, x, y, moved, pressed] {
    Dialog* d = ui_->findDialog(handle);
    if (d && moved) d->mouse(id, kMouseMove, x, y);
    d = ui_->findDialog(handle);  // a move may have ended the dialog
    if (d && pressed) d->mouse(id, kMouseLeftDown, x, y);
  });
}

// A control belongs to the band that holds its top edge, the lower limit included and the upper
// not, so adjoining bands never draw it twice. An inactive dialog is still drawn but takes no
// input.
void ImGuiHost::drawDialog(Dialog& dialog, const Band& band, bool active) {
  if (!active) ImGui::BeginDisabled();
  for (const auto& spec : dialog.dialogTemplate().controls) {
    if (spec.rect.y >= band.fromDU && spec.rect.y < band.toDU) drawControl(dialog, spec, band);
  }
  if (!active) ImGui::EndDisabled();
}

}  // namespace qoks::ui
