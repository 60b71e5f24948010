/*
 * Converts bytes to and from Base64 and hexadecimal text. Encoding cannot be refused, while
 * decoding stops at the first fault it meets and returns an error instead of the bytes gathered so
 * far. Base64 works on groups of three bytes and four characters through one 24-bit value, and hex
 * on pairs of digits.
 */
#include "encoding/base64.h"

namespace encoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. "=" gives -1 like any foreign character, so the decoder must pick out
// valid padding before it calls this.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

core::Error Illegal(std::size_t at) { return core::Errorf("illegal base64 data at input byte %d", at); }

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the missing ones count as zero bits. "f" is 0x66, so v is
        // 0x660000, the first two sextets are 25 and 32, and the text is "Zg==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

core::Result<std::string> Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // The position reported is the end of the text, where the next character was expected: 2
        // for "Zg".
        if (i + 4 > text.size()) return core::Fail(Illegal(i + (text.size() - i)));
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && k >= 2 && i + 4 == text.size()) {
                // Padding only at the very end, and "x=y" is not padding.
                if (k == 2 && text[i + 3] != '=') return core::Fail(Illegal(i + 3));
                s[k] = 0;
                ++pad;
                continue;
            }
            s[k] = Sextet(c);
            if (s[k] < 0) return core::Fail(Illegal(i + k));
        }
        // For "Zh==" v is 0x661000: the top byte is the "f", but the low 16 bits are not zero, so
        // the check below refuses it at byte 1, the "h".
        unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
        out += static_cast<char>((v >> 16) & 0xff);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(v & 0xff);
        // Bits below the last whole byte must be zero, or two texts would mean the same bytes.
        if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return core::Fail(Illegal(i + 3 - pad));
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

core::Result<std::string> HexDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    // Stops before an unpaired last digit, so a bad digit in an earlier pair is reported ahead of
    // the odd length.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0) return core::Fail(core::Errorf("encoding/hex: invalid byte at %d", i));
        if (lo < 0) return core::Fail(core::Errorf("encoding/hex: invalid byte at %d", i + 1));
        out += static_cast<char>((hi << 4) | lo);
    }
    if (text.size() % 2 != 0) return core::Fail(core::Error("encoding/hex: odd length hex string"));
    return out;
}

}  // namespace encoding
