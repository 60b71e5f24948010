/*
 * Lower-cases ASCII text and decodes one UTF-8 sequence strictly, refusing malformed bytes.
 */
#include "core/text.h"

namespace core {

std::string LowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerASCII(c);
    return out;
}

std::size_t DecodeUTF8(std::string_view text, std::size_t i, char32_t& cp) {
    if (i >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The sequence's length by its lead byte; 0 when it cannot lead one.
    const std::size_t len = c < 0xC2 ? 0 : 2 + std::size_t{c >= 0xE0} + std::size_t{c >= 0xF0};
    if (len == 0 || c > 0xF4 || i + len > text.size()) return 0;
    // Keeps the lead byte's payload bits: for length 2 the mask is 0x1F, so C3 A7 starts with 3
    // and ends as 0xE7.
    char32_t v = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    // Overlong forms show only in the value: E0 81 9C decodes to 0x5C, below 0x800.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    // Set only on success; a refused sequence leaves the caller's cp untouched.
    cp = v;
    return len;
}

}  // namespace core
