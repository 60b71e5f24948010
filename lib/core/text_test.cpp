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
