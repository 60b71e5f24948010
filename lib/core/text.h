#pragma once
// Small text helpers for protocol words, file names and settings: ASCII only,
// never the locale (a Turkish locale would turn "I" into a dotless "ı").

#include <string>
#include <string_view>

namespace core {

// Blank, tab, line feed, carriage return, vertical tab and form feed: the
// C locale's white space.
constexpr bool IsSpaceASCII(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// text without leading and trailing white space.
constexpr std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpaceASCII(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpaceASCII(text.back())) text.remove_suffix(1);
    return text;
}

// Whether text is empty or white space only.
constexpr bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

// A to Z become a to z; every other byte (UTF-8 included) stays.
constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerASCII(std::string_view text);

// Equal but for the case of A to Z.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
    return true;
}

// The valid UTF-8 sequence at text[i]: its length (1 to 4) with its code point
// in cp, or 0 when the bytes there are none (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, or above U+10FFFF).
std::size_t DecodeUTF8(std::string_view text, std::size_t i, char32_t& cp);

}  // namespace core
