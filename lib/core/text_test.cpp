#include "core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimSpaceTakesTheSixASCIISpacesOnly) {
    const struct {
        std::string_view in;
        std::string_view want;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {" \t\n\r\v\fa b\f\v\r\n\t ", "a b"},
        {"  inner  space  ", "inner  space"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is text
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::TrimSpace(c.in), c.want) << c.in;
        EXPECT_EQ(core::IsBlank(c.in), c.want.empty()) << c.in;
    }
}

TEST(Text, LowerAndFoldChangeOnlyAToZ) {
    EXPECT_EQ(core::LowerASCII("SHA256 Hash: 00AbCd"), "sha256 hash: 00abcd");
    EXPECT_EQ(core::LowerASCII("İSTANBUL Çağ"), "İstanbul Çağ");  // no locale: İ and Ç stay
    EXPECT_EQ(core::LowerASCII("@[`{"), "@[`{");                    // the neighbours of A-Z and a-z

    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"00aBcD", "00AbCd", true},
        {"C:\\Program Files", "c:\\PROGRAM FILES", true},
        {"", "", true},
        {"00ab", "00ac", false},
        {"00ab", "00ab0", false},
        {"", "00", false},
        {"Çağ", "çağ", false},  // only ASCII letters fold
        {"@", "`", false},
        {"[", "{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::EqualFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(core::EqualFoldASCII(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace

TEST(Text, DecodeUTF8TakesOnlyWellFormedSequences) {
    const struct {
        std::string_view in;
        std::size_t len;
        char32_t cp;
    } cases[] = {
        {"a", 1, U'a'},
        {"\xc2\x80", 2, 0x80},                 // the first two-byte code point
        {"\xc3\xa7", 2, U'ç'},
        {"\xe0\xa0\x80", 3, 0x800},             // the first three-byte code point
        {"\xef\xbf\xbf", 3, 0xFFFF},
        {"\xf0\x90\x80\x80", 4, 0x10000},       // the first four-byte code point
        {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},      // the last code point
        {"\x80", 0, 0},                         // a continuation byte alone
        {"\xc1\x9c", 0, 0},                     // an overlong "\" in two bytes
        {"\xe0\x81\x9c", 0, 0},                 // an overlong "\" in three bytes
        {"\xf0\x80\x81\x9c", 0, 0},             // and in four
        {"\xed\xa0\x80", 0, 0},                 // a surrogate
        {"\xf4\x90\x82\x80", 0, 0},             // above U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0},             // no lead byte
        {"\xe2\x82", 0, 0},                     // cut short
        {"\xe2\x28\xa1", 0, 0},                 // a second byte that is no continuation
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(core::DecodeUTF8(c.in, 0, cp), c.len) << c.in;
        if (c.len != 0) {
            EXPECT_EQ(cp, c.cp) << c.in;
        }
    }
    char32_t cp = 0;
    EXPECT_EQ(core::DecodeUTF8("ab", 2, cp), 0U);  // past the end
}
