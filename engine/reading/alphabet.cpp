/*
 * Turns plate texts, in which two Cyrillic capitals stand as one-byte placeholder letters, into
 * the form a caller asks for. A small table holds the forms of both placeholders; the lookups scan
 * it by placeholder or by code point, and convertResultString hands the text to a converter that
 * swaps what formOf finds. Nothing is kept between calls.
 */
#include "engine/reading/alphabet.h"

namespace zorvik {

namespace {

struct PlaceholderForm {
  char placeholder;
  std::string_view codePoint;
  char cp1251;
  std::string_view utf8;
};

constexpr PlaceholderForm kForms[] = {
    {PlaceholderBe, CodePointBe, static_cast<char>(0xC1), "\xD0\x91"},
    {PlaceholderGhe, CodePointGhe, static_cast<char>(0xC3), "\xD0\x93"},
};

const PlaceholderForm* formOf(char c) {
  for (const auto& form : kForms) {
    if (form.placeholder == c) return &form;
  }
  return nullptr;
}

// The UTF-8 form is written into a fixed buffer of 256 bytes: writing stops once 254 bytes are
// written (255 when the last character took two bytes).
constexpr std::size_t kUtf8Limit = 254;

}  // namespace

std::string_view placeholderCodePoint(char placeholder) {
  const auto* form = formOf(placeholder);
  return form ? form->codePoint : std::string_view{};
}

char placeholderFromCodePoint(std::string_view codePoint) {
  for (const auto& form : kForms) {
    if (form.codePoint == codePoint) return form.placeholder;
  }
  return '\0';
}

char placeholderCp1251(char placeholder) {
  const auto* form = formOf(placeholder);
  return form ? form->cp1251 : '\0';
}

std::string_view placeholderUtf8(char placeholder) {
  const auto* form = formOf(placeholder);
  return form ? form->utf8 : std::string_view{};
}

std::string toCodePointText(std::string_view text) {
  std::string out;
  // A lower bound: each placeholder grows from one byte to five, so "aXYb" ends as the 12 bytes
  // "&0411XY&0413".
  out.reserve(text.size());
  for (char c : text) {
    if (const auto* form = formOf(c)) {
      out += '&';
      out += form->codePoint;
    } else {
      out += c;
    }
  }
  return out;
}

std::string toUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    // Tested before a character is written, so a two-byte form is never split: at 253 bytes a
    // placeholder still goes in whole and gives 255, at 254 nothing more does.
    if (out.size() >= kUtf8Limit) break;
    if (const auto* form = formOf(c)) {
      out += form->utf8;
    } else {
      out += c;
    }
  }
  return out;
}

std::string maskPlaceholders(std::string_view text) {
  std::string out(text);
  // One byte replaces one byte, so the text is changed in place and keeps its length.
  for (char& c : out) {
    if (formOf(c)) c = '?';
  }
  return out;
}

std::string toCp1251(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (const auto* form = formOf(c)) c = form->cp1251;
  }
  return out;
}

std::string convertResultString(std::string_view text, int32_t typeResultNumberStr) {
  switch (typeResultNumberStr) {
    case 0:
      return toCodePointText(text);
    case 1:
      return toUtf8(text);
    case 3:
      return maskPlaceholders(text);
    // 2 and negative values land here as well, so an unknown type still yields a text.
    default:
      return toCp1251(text);
  }
}

}  // namespace zorvik
