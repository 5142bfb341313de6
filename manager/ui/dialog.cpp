/*
 * Holds the state of an open dialog's controls and turns user actions into messages for the
 * dialog's procedure. The constructor builds one state per template control; setters and getters
 * work on that state through state(), and setters send no message, so a procedure can call them
 * without being called again. Actions such as click, type and choose first check that the control
 * may be used, then change its state, then call send(), so the procedure already sees the new
 * value. send() runs the procedure before it returns. Nothing here draws or loops: end() just
 * stores a result for whoever runs the dialog.
 */
#include "manager/ui/dialog.h"

#include <cmath>

namespace qoks::ui {

const ControlSpec* DialogTemplate::control(int controlId) const {
  for (const auto& spec : controls) {
    if (spec.id == controlId) return &spec;
  }
  return nullptr;
}

// Rounds to the nearest pixel, halves away from zero: with the default width of 6, 50 units give
// 75 pixels and 7 units give 10.5, so 11.
int BaseUnits::pixelsX(int du) const { return static_cast<int>(std::lround(du * width / 4.0)); }
// With the default height of 13, 14 units give 22.75, so 23 pixels.
int BaseUnits::pixelsY(int du) const { return static_cast<int>(std::lround(du * height / 8.0)); }

std::size_t utf8Length(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting every other byte counts each code
    // point once. "Да" is four bytes and counts as 2.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string utf8Prefix(const std::string& text, std::size_t maxChars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      // The cut falls on the first byte of the character after the limit, so no character is
      // split: "Да" with maxChars 1 stops at byte 2 and keeps "Д" whole. A limit of 0 returns an
      // empty text at the first character.
      if (count == maxChars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// Keeps a pointer to the template, not a copy, so the template must outlive the dialog. The
// procedure isn't called here; `init` has to be sent separately.
Dialog::Dialog(const DialogTemplate& dialogTemplate, DialogProc procedure, std::uint64_t handle)
    : template_(&dialogTemplate),
      procedure_(std::move(procedure)),
      handle_(handle),
      title_(dialogTemplate.caption) {
  for (const auto& spec : dialogTemplate.controls) {
    // States are keyed by id, so two controls with the same id would share one state, with the
    // later one's caption and flags.
    ControlState& state = controls_[spec.id];
    state.text = spec.caption;
    state.enabled = (spec.style & kStyleDisabled) == 0;
    state.visible = (spec.style & kStyleHidden) == 0;
    state.password = (spec.style & kStylePassword) != 0;
  }
}

// Looks up with find() rather than [], so asking for an unknown id doesn't create a control. Null
// means unknown, and the setters and getters rely on that to ignore such ids.
ControlState* Dialog::state(int id) {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

const ControlState* Dialog::state(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

void Dialog::setText(int id, std::string text) {
  if (auto* s = state(id)) s->text = std::move(text);
}

std::string Dialog::text(int id) const {
  const auto* s = state(id);
  return s ? s->text : std::string();
}

std::string Dialog::text(int id, std::size_t maxChars) const {
  return utf8Prefix(text(id), maxChars);
}

void Dialog::check(int id, bool checked) {
  if (auto* s = state(id)) s->checked = checked;
}

bool Dialog::isChecked(int id) const {
  const auto* s = state(id);
  return s && s->checked;
}

void Dialog::enable(int id, bool enabled) {
  if (auto* s = state(id)) s->enabled = enabled;
}

bool Dialog::isEnabled(int id) const {
  const auto* s = state(id);
  return s && s->enabled;
}

void Dialog::show(int id, bool visible) {
  if (auto* s = state(id)) s->visible = visible;
}

bool Dialog::isVisible(int id) const {
  const auto* s = state(id);
  return s && s->visible;
}

void Dialog::resetItems(int id) {
  if (auto* s = state(id)) {
    s->items.clear();
    // An index into the old entries would mean nothing for the new ones, so the selection goes
    // with them.
    s->selection = -1;
  }
}

void Dialog::addItem(int id, std::string item) {
  if (auto* s = state(id)) s->items.push_back(std::move(item));
}

void Dialog::select(int id, int index) {
  auto* s = state(id);
  if (s == nullptr) return;
  // One method serves combo and list boxes (items) and list views (rows), so an index valid in
  // either is accepted. Any other index clears the selection to -1.
  const bool inRange = index >= 0 && (static_cast<std::size_t>(index) < s->items.size() ||
                                      static_cast<std::size_t>(index) < s->rows.size());
  s->selection = inRange ? index : -1;
}

int Dialog::selection(int id) const {
  const auto* s = state(id);
  return s ? s->selection : -1;
}

const std::vector<std::string>& Dialog::items(int id) const {
  // A reference is returned, so an unknown id needs an empty list that outlives the call.
  static const std::vector<std::string> none;
  const auto* s = state(id);
  return s ? s->items : none;
}

void Dialog::setPicture(int id, Picture picture) {
  auto* s = state(id);
  if (s == nullptr) return;
  // The count continues from the stored picture and overrides the caller's number: replacing
  // version 3 gives 4 even if the new picture came with 0. A host comparing versions therefore
  // notices the change.
  picture.version = s->picture.version + 1;
  s->picture = std::move(picture);
}

const Picture& Dialog::picture(int id) const {
  static const Picture none;
  const auto* s = state(id);
  return s ? s->picture : none;
}

void Dialog::setColumns(int id, std::vector<std::string> captions, std::vector<double> widths) {
  auto* s = state(id);
  if (s == nullptr) return;
  s->columns = std::move(captions);
  s->columnWidths = std::move(widths);
}

void Dialog::clearRows(int id) {
  if (auto* s = state(id)) {
    s->rows.clear();
    s->selection = -1;
  }
}

void Dialog::addRow(int id, std::vector<std::string> texts) {
  if (auto* s = state(id)) s->rows.push_back(std::move(texts));
}

const std::vector<std::vector<std::string>>& Dialog::rows(int id) const {
  static const std::vector<std::vector<std::string>> none;
  const auto* s = state(id);
  return s ? s->rows : none;
}

void Dialog::setDateTime(int id, const DateTime& value) {
  if (auto* s = state(id)) s->dateTime = value;
}

std::optional<DateTime> Dialog::dateTime(int id) const {
  const auto* s = state(id);
  // Nothing is returned both for an unknown id and for a control that holds no value.
  return s ? s->dateTime : std::nullopt;
}

void Dialog::setPassword(int id, bool masked) {
  if (auto* s = state(id)) s->password = masked;
}

bool Dialog::isPassword(int id) const {
  const auto* s = state(id);
  return s && s->password;
}

std::int64_t Dialog::send(const Message& message) {
  // A dialog without a procedure answers 0.
  return procedure_ ? procedure_(*this, message) : 0;
}

void Dialog::click(int id) {
  auto* s = state(id);
  const ControlSpec* spec = template_->control(id);
  // The standard buttons exist even where a template leaves them out (Escape, close box).
  if (s != nullptr && (!s->enabled || !s->visible)) return;
  // A spec implies a state, because the constructor made one for each template control; s needs no
  // null check in these branches.
  if (spec != nullptr && spec->kind == ControlKind::checkBox) {
    s->checked = !s->checked;
  } else if (spec != nullptr && spec->kind == ControlKind::radio) {
    for (const auto& other : template_->controls) {
      // Group 0 means no group: such a radio button clears no others and is just checked below.
      if (other.kind == ControlKind::radio && spec->group != 0 && other.group == spec->group) {
        controls_[other.id].checked = other.id == id;
      }
    }
    s->checked = true;
  }
  // An id missing from the template still sends its command, which lets the standard buttons work
  // without a control.
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyClicked});
}

int Dialog::firstTextField() const {
  // Walks the template rather than controls_, since the map is ordered by id and not by the
  // template's layout.
  for (const auto& spec : template_->controls) {
    if (spec.kind != ControlKind::edit || (spec.style & kStyleReadOnly) != 0) continue;
    const ControlState* s = state(spec.id);
    if (s != nullptr && s->visible && s->enabled) return spec.id;
  }
  return 0;
}

void Dialog::escape() {
  const auto* s = state(kIdCancel);
  // Unlike click(), this doesn't test visibility, so a hidden Cancel button still receives the
  // command.
  if (s != nullptr && !s->enabled) return;
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(kIdCancel), kNotifyClicked});
}

void Dialog::type(int id, std::string text) {
  auto* s = state(id);
  // Unlike click(), an unknown id is dropped here, as there is no text to change.
  if (s == nullptr || !s->enabled || !s->visible) return;
  s->text = std::move(text);
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyChanged});
}

void Dialog::choose(int id, int index) {
  auto* s = state(id);
  if (s == nullptr || !s->enabled || !s->visible) return;
  // An index out of range clears the selection, and the procedure is still told; it should check
  // selection() for -1.
  select(id, index);
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyChanged});
}

void Dialog::doubleClick(int id, int index) {
  auto* s = state(id);
  if (s == nullptr || !s->enabled || !s->visible) return;
  select(id, index);
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyDoubleClicked});
}

void Dialog::clickColumn(int id, int column) {
  auto* s = state(id);
  if (s == nullptr || !s->enabled || !s->visible) return;
  // No state changes here; sorting or any other reaction is up to the procedure.
  send({DialogMessage::command, column, static_cast<std::uint64_t>(id), kNotifyColumnClicked});
}

void Dialog::pick(int id, const DateTime& value) {
  auto* s = state(id);
  if (s == nullptr || !s->enabled || !s->visible) return;
  s->dateTime = value;
  send({DialogMessage::command, 0, static_cast<std::uint64_t>(id), kNotifyChanged});
}

void Dialog::mouse(int id, int code, int x, int y) {
  const auto* s = state(id);
  const ControlSpec* spec = template_->control(id);
  if (s == nullptr || spec == nullptr || !s->enabled || !s->visible) return;
  if (spec->kind != ControlKind::image || !(spec->style & kStyleNotify)) return;
  send({DialogMessage::mouse, code, static_cast<std::uint64_t>(id), mousePoint(x, y)});
}

void Dialog::end(int result) {
  // The first result wins: after end(kIdOk), a later end(kIdCancel) changes nothing. The procedure
  // that called end() runs on to its own return.
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

}  // namespace qoks::ui
