#pragma once
// What every settings dialog does with its boxes: texts read as at most 254 characters and
// held in code page 1251, decimal numbers read the one way the dialogs share, and the error
// box with the caption "Сообщение".
#include <cstdint>
#include <optional>
#include <string>

#include "manager/ui/ui.h"

namespace qoks::manager {

// The ports a server may be given in the settings dialogs.
inline constexpr int32_t kLowestPort = 1000;
inline constexpr int32_t kHighestPort = 65535;

// The longest text a settings dialog reads from a box, in characters.
inline constexpr std::size_t kDialogTextLimit = 254;

// A decimal int at the start of a text: leading white space and one sign are accepted,
// characters after the digits are ignored. Nothing when there are no digits or the number
// does not fit an int. Locale-free.
std::optional<int32_t> parseDialogInt(const std::string& text);

// A decimal fraction at the start of a text with a point as the decimal separator, read as
// parseDialogInt reads a whole number (an exponent after the digits is taken as well).
// Nothing when there are no digits, for "inf" and "nan", and beyond the range of a double.
// Locale-free.
std::optional<double> parseDialogDouble(const std::string& text);

// The box's text (at most maxChars characters) in code page 1251.
std::string readDialogText(const ui::Dialog& dialog, int id,
                           std::size_t maxChars = kDialogTextLimit);
// The box's number, or `fallback` when it holds none.
int32_t readDialogInt(const ui::Dialog& dialog, int id, int32_t fallback,
                      std::size_t maxChars = kDialogTextLimit);
double readDialogDouble(const ui::Dialog& dialog, int id, double fallback,
                        std::size_t maxChars = kDialogTextLimit);
// Shows a code page 1251 text in a box.
void showDialogText(ui::Dialog& dialog, int id, const std::string& cp1251);
// Shows a number in decimal.
void showDialogInt(ui::Dialog& dialog, int id, int64_t value);

// The error box owned by `owner`: text number `text` of the manager's text table (or a code
// page 1251 text), caption "Сообщение".
void showDialogError(ui::Ui& ui, const ui::Dialog& owner, int text);
void showDialogErrorText(ui::Ui& ui, const ui::Dialog& owner, const std::string& cp1251);

// The selection of a drop-down list limited to 0..last, or `fallback` without one.
int32_t readDialogChoice(const ui::Dialog& dialog, int id, int32_t last, int32_t fallback);
// Selects `value` limited to 0..last.
void selectClamped(ui::Dialog& dialog, int id, int32_t value, int32_t last);

}  // namespace qoks::manager
