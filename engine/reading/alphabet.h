#pragma once
// The engine's symbol alphabet and the reported forms of plate texts.
//
// Inside the engine every symbol class is one 8-bit character. The two Cyrillic capitals the
// classifier knows are held as the placeholder letters 'a' (U+0411) and 'b' (U+0413) and only
// converted when a text is reported.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvik {

// Class order of the symbol classifier (class index = position): the digit 0 (also the letter O),
// the placeholders a and b, the digits 1 to 9, and the Latin capitals A to Z without O.
inline constexpr std::string_view SymbolAlphabet = "0ab123456789ABCDEFGHIJKLMNPQRSTUVWXYZ";
inline constexpr int SymbolAlphabetSize = 37;

// The two placeholders, their code-point texts, code page 1251 bytes and UTF-8 bytes.
inline constexpr char PlaceholderBe = 'a';
inline constexpr char PlaceholderGhe = 'b';
inline constexpr std::string_view CodePointBe = "0411";
inline constexpr std::string_view CodePointGhe = "0413";

// Code-point text ("0411"/"0413") of a placeholder; empty for any other character.
std::string_view placeholderCodePoint(char placeholder);
// Placeholder of a code-point text; '\0' when the text names neither.
char placeholderFromCodePoint(std::string_view codePoint);
// Code page 1251 byte of a placeholder (0xC1, 0xC3); '\0' for any other character.
char placeholderCp1251(char placeholder);
// The two UTF-8 bytes of a placeholder; empty for any other character.
std::string_view placeholderUtf8(char placeholder);

// The reported forms (typeResultNumberStr): every character other than a placeholder passes
// unchanged.
std::string toCodePointText(std::string_view text);   // 0: "&0411", "&0413"
std::string toUtf8(std::string_view text);            // 1: D0 91, D0 93 (at most 255 bytes)
std::string maskPlaceholders(std::string_view text);  // 3: "?"
std::string toCp1251(std::string_view text);          // any other value: C1, C3

// Converts a plate text into the form chosen by typeResultNumberStr.
std::string convertResultString(std::string_view text, int32_t typeResultNumberStr);

}  // namespace zorvik
