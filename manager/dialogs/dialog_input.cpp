/*
 * Moves values between dialog boxes and settings. Texts are converted between the UI's UTF-8 and
 * code page 1251 on the way, and the number readers pass the converted text to the two parsers,
 * which return nothing for unusable input so that the caller's fallback applies.
 */
#include "manager/dialogs/dialog_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

std::optional<int32_t> parseDialogInt(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return std::nullopt;
  // One sign: from_chars takes '-' only, so a '+' is passed over and must meet a digit.
  if (text[at] == '+' && ++at < text.size() && (text[at] < '0' || text[at] > '9'))
    return std::nullopt;
  int32_t value = 0;
  const char* begin = text.data() + at;
  // Reading stops at the first character that does not belong to the number, so "12.5" gives 12. A
  // lone "+" arrives here as an empty range and fails, as does 2147483648, which is out of range.
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

std::optional<double> parseDialogDouble(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return std::nullopt;
  const bool plus = text[at] == '+';
  if (plus) ++at;
  // Digits or a point must follow the one sign: from_chars would also take "inf" and "nan".
  const std::size_t digits = !plus && text[at] == '-' ? at + 1 : at;
  if (digits >= text.size() || ((text[digits] < '0' || text[digits] > '9') && text[digits] != '.'))
    return std::nullopt;
  double value = 0.0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // "." passes the check above but has no digits, and "1e999" is out of range; both end here.
  if (error != std::errc() || end == begin || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string readDialogText(const ui::Dialog& dialog, int id, std::size_t maxChars) {
  return utf8ToCp1251(dialog.text(id, maxChars));
}

int32_t readDialogInt(const ui::Dialog& dialog, int id, int32_t fallback, std::size_t maxChars) {
  return parseDialogInt(readDialogText(dialog, id, maxChars)).value_or(fallback);
}

double readDialogDouble(const ui::Dialog& dialog, int id, double fallback, std::size_t maxChars) {
  return parseDialogDouble(readDialogText(dialog, id, maxChars)).value_or(fallback);
}

void showDialogText(ui::Dialog& dialog, int id, const std::string& cp1251) {
  dialog.setText(id, cp1251ToUtf8(cp1251));
}

void showDialogInt(ui::Dialog& dialog, int id, int64_t value) {
  dialog.setText(id, std::to_string(value));
}

void showDialogError(ui::Ui& ui, const ui::Dialog& owner, int text) {
  showDialogErrorText(ui, owner, uiText(text));
}

void showDialogErrorText(ui::Ui& ui, const ui::Dialog& owner, const std::string& cp1251) {
  (void)ui.messageBox(&owner, cp1251ToUtf8(cp1251), uiTextUtf8(kUiCaptionMessage),
                      ui::MessageBoxStyle::errorOk);
}

int32_t readDialogChoice(const ui::Dialog& dialog, int id, int32_t last, int32_t fallback) {
  const int selection = dialog.selection(id);
  // A selection beyond last gives the fallback and is not pulled back to last.
  return selection >= 0 && selection <= last ? selection : fallback;
}

void selectClamped(ui::Dialog& dialog, int id, int32_t value, int32_t last) {
  // With last 3, a value of -1 selects 0 and 9 selects 3. last must not be negative, as std::clamp
  // needs ordered bounds.
  dialog.select(id, std::clamp(value, 0, last));
}

}  // namespace qoks::manager
