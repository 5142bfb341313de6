#pragma once
// The manager's dialog model: dialog templates as data (controls addressed by their ids, sizes
// in dialog units), the state of every control of an open dialog, and the dialog procedure
// with its message structure (init, command by control id, timers, colour queries, the
// program's own messages, end with a result).
//
// Nothing here draws: a host (ui_host.h) shows the dialogs, feeds the user's actions back as
// commands and runs the modal loops. All texts of this layer are UTF-8.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace qoks::ui {

// Dialog results of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

enum class ControlKind {
  text,    // static text
  button,  // push button
  defaultButton,
  checkBox,
  radio,  // radio button; `group` ties the buttons of one choice
  edit,
  comboBox,  // drop-down list
  listBox,
  listView,  // report-style list with columns
  dateTime,  // date picker (day, month, year), or a time picker with kStyleTimePicker
  progress,  // marquee progress bar: runs while enabled, rests at the start when disabled
  groupBox,
  image,  // picture panel (the host draws `Dialog::image`)
};

// Style switches of a control.
enum ControlStyle : std::uint32_t {
  kStyleNone = 0,
  kStyleMultiLine = 1u << 0,
  kStyleReadOnly = 1u << 1,
  kStyleDisabled = 1u << 2,  // starts disabled
  kStyleHidden = 1u << 3,    // starts hidden
  kStylePassword = 1u << 4,
  kStyleDigits = 1u << 5,  // accepts digits only
  kStyleVScroll = 1u << 6,
  kStylePicture = 1u << 7,     // a push button that shows a picture when it has one
  kStyleNotify = 1u << 8,      // a picture panel that reports mouse events
  kStyleTimePicker = 1u << 9,  // a date-time control that shows and edits the time of day
};

// A rectangle in dialog units.
struct RectDU {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ControlSpec {
  int id = 0;
  ControlKind kind = ControlKind::text;
  std::string caption;
  RectDU rect;
  std::uint32_t style = kStyleNone;
  int group = 0;  // radio buttons with the same non-zero group form one choice
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int widthDU = 0;
  int heightDU = 0;
  std::vector<ControlSpec> controls;

  const ControlSpec* control(int controlId) const;
};

// The font's base units: the average character width and the line height in pixels. One
// horizontal dialog unit is a quarter of the width, one vertical unit an eighth of the height.
struct BaseUnits {
  double width = 6.0;  // the 8-point dialog font's usual values
  double height = 13.0;
  int pixelsX(int du) const;
  int pixelsY(int du) const;
};

// Messages a dialog procedure receives.
enum class DialogMessage {
  init,        // once, before the dialog is shown; the result is ignored
  command,     // a control was used: w = control id, l = notification code
  timer,       // w = timer id
  colour,      // the host asks for a control's text colour: w = control id; the procedure
               // answers 0 for the system colour or kColourSet | 0xRRGGBB
  user,        // the program's own message: w and l are its parameters (`code` below)
  background,  // the host asks for a button's background colour: w = control id; answers as
               // for `colour`
  mouse,       // the mouse on a picture panel with kStyleNotify: w = control id, code =
               // kMouseMove or kMouseLeftDown, l = the point in the picture's pixels (mousePoint)
};

// Codes of `mouse` messages, and the point they carry.
inline constexpr int kMouseMove = 1;
inline constexpr int kMouseLeftDown = 2;
inline constexpr std::int64_t mousePoint(int x, int y) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) |
      static_cast<std::uint32_t>(x));
}
inline constexpr int mouseX(std::int64_t point) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(point & 0xFFFFFFFF));
}
inline constexpr int mouseY(std::int64_t point) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(point) >> 32));
}

// Notification codes of `command`.
inline constexpr std::int64_t kNotifyClicked = 0;
inline constexpr std::int64_t kNotifyChanged = 1;  // edit text, selection or picker changed
// A row of a list view or list box was double clicked (it is selected by then).
inline constexpr std::int64_t kNotifyDoubleClicked = 2;
// A column header of a list view was clicked: Message::code is the column index.
inline constexpr std::int64_t kNotifyColumnClicked = 3;

// A colour answer: this flag and the colour as 0xRRGGBB.
inline constexpr std::int64_t kColourSet = 1ll << 32;
inline constexpr std::int64_t colourAnswer(int red, int green, int blue) {
  return kColourSet | (static_cast<std::int64_t>(red) << 16) |
         (static_cast<std::int64_t>(green) << 8) | blue;
}

class Dialog;
// w and l carry the message's parameters; `code` tells user messages apart.
struct Message {
  DialogMessage kind = DialogMessage::init;
  int code = 0;
  std::uint64_t w = 0;
  std::int64_t l = 0;
};
using DialogProc = std::function<std::int64_t(Dialog&, const Message&)>;

// An RGBA picture for an image control or a picture button.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top
  std::uint64_t version = 0;       // bumped on every change, so a host re-uploads it
  bool empty() const { return width <= 0 || height <= 0; }
};

struct ControlState {
  std::string text;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  std::vector<std::string> items;              // combo box, list box
  int selection = -1;                          // combo box, list box, list view; -1 none
  std::vector<std::string> columns;            // list view
  std::vector<double> columnWidths;            // list view: fractions of its width
  std::vector<std::vector<std::string>> rows;  // list view
  Picture picture;                             // image control, picture button
  bool password = false;                       // edit: shows its text masked
  std::optional<DateTime> dateTime;            // date-time control; none = holds no value
};

// One open dialog: its template, the state of its controls and its procedure. Lives on the
// GUI thread; other threads reach it only through Ui::post.
class Dialog {
 public:
  Dialog(const DialogTemplate& dialogTemplate, DialogProc procedure, std::uint64_t handle);

  const DialogTemplate& dialogTemplate() const { return *template_; }
  int templateId() const { return template_->id; }
  // Never reused while the program runs.
  std::uint64_t handle() const { return handle_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Control state. Unknown ids are ignored by setters and give empty values.
  void setText(int id, std::string text);
  std::string text(int id) const;
  // The text cut to at most maxChars characters (counted in code points, not bytes).
  std::string text(int id, std::size_t maxChars) const;
  void check(int id, bool checked);
  bool isChecked(int id) const;
  void enable(int id, bool enabled);
  bool isEnabled(int id) const;
  void show(int id, bool visible);
  bool isVisible(int id) const;
  void resetItems(int id);
  void addItem(int id, std::string item);
  void select(int id, int index);
  int selection(int id) const;
  const std::vector<std::string>& items(int id) const;
  void setPicture(int id, Picture picture);
  const Picture& picture(int id) const;
  // List view: columns with their widths as fractions of the view's width (the last one takes
  // what is left), and rows of texts, one per column.
  void setColumns(int id, std::vector<std::string> captions, std::vector<double> widths);
  void clearRows(int id);
  void addRow(int id, std::vector<std::string> texts);
  const std::vector<std::vector<std::string>>& rows(int id) const;
  // Date-time control: the value the control holds (dates and times of day alike keep all
  // fields); nothing when it holds none.
  void setDateTime(int id, const DateTime& value);
  std::optional<DateTime> dateTime(int id) const;
  // Edit: masked text on or off (a reveal switch turns it off).
  void setPassword(int id, bool masked);
  bool isPassword(int id) const;
  // The control that takes the keyboard focus when the host next draws the dialog.
  void setFocus(int id) { focus_ = id; }
  // The first text field in the template's order that takes typing (shown, enabled, not
  // read-only); 0 when the dialog has none.
  int firstTextField() const;
  int focus() const { return focus_; }
  void clearFocus() { focus_ = 0; }
  bool hasControl(int id) const { return controls_.count(id) != 0; }
  ControlState* state(int id);
  const ControlState* state(int id) const;

  // Sends a message to the procedure at once and returns its answer.
  std::int64_t send(const Message& message);
  // What a user's click does: a check box flips, a radio button takes its group's choice,
  // then the procedure gets `command` with the id. Ignored for a disabled or hidden control.
  void click(int id);
  // What Escape and the close box do: `command` with kIdCancel, also when the template's
  // Cancel button is hidden (a dialog may keep it only as their target), not when it is
  // disabled.
  void escape();
  // What typing does: the text changes, then the procedure gets `command` with kNotifyChanged.
  void type(int id, std::string text);
  // What choosing an entry does: the selection changes, then `command` with kNotifyChanged.
  void choose(int id, int index);
  // What a double click on row `index` of a list view or list box does: the row is selected,
  // then `command` with kNotifyDoubleClicked.
  void doubleClick(int id, int index);
  // What a click on column header `column` of a list view does: `command` with
  // kNotifyColumnClicked and the column in Message::code.
  void clickColumn(int id, int column);
  // What setting a picker does: the value changes, then `command` with kNotifyChanged.
  void pick(int id, const DateTime& value);
  // What the mouse does on a picture panel with kStyleNotify: a `mouse` message with `code` and
  // the point. Ignored for other controls and for a disabled or hidden panel.
  void mouse(int id, int code, int x, int y);

  // Ends the dialog with `result` (the modal loop returns it). Later calls change nothing.
  void end(int result);
  bool ended() const { return ended_; }
  int result() const { return result_; }

 private:
  const DialogTemplate* template_;
  DialogProc procedure_;
  std::uint64_t handle_;
  std::string title_;
  std::map<int, ControlState> controls_;
  bool ended_ = false;
  int result_ = 0;
  int focus_ = 0;
};

// The number of code points of a UTF-8 text, and its first maxChars code points.
std::size_t utf8Length(const std::string& text);
std::string utf8Prefix(const std::string& text, std::size_t maxChars);

}  // namespace qoks::ui
