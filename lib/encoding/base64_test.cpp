/*
 * Pins down the exact Base64 text for each tail length, the position named in each refusal, and
 * the hex conversions. The error texts are compared whole, so a change of wording or of index in
 * the decoder shows up here.
 */
#include "encoding/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    // The tails cover zero, one and two bytes left over. The last pair has bytes above 0x7f, which
    // would spoil the neighbouring sextets if they were sign-extended, and it uses "/", the last
    // letter of the alphabet.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(encoding::Base64Encode(plain), text);
        auto back = encoding::Base64Decode(text);
        ASSERT_TRUE(back) << text << ": " << back.error().Text();
        EXPECT_EQ(*back, plain);
    }
}

TEST(Base64, RefusesAnythingButTheOneCanonicalText) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zg", "illegal base64 data at input byte 2"},       // padding missing
        {"Zg=", "illegal base64 data at input byte 3"},      // half the padding
        {"Zm9v\nYg==", "illegal base64 data at input byte 4"},  // a line break
        {"Zh==", "illegal base64 data at input byte 1"},     // stray bits after the last byte
        {"Zm9=", "illegal base64 data at input byte 2"},
        {"Zg==Zg==", "illegal base64 data at input byte 2"}, // padding in the middle
        {"Z=g=", "illegal base64 data at input byte 1"},
        {"Zm-v", "illegal base64 data at input byte 2"},     // URL alphabet
    };
    for (auto [text, message] : cases) {
        auto r = encoding::Base64Decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().Text(), message) << text;
    }
}

TEST(Hex, DecodesBothCasesAndRefusesBadDigits) {
    EXPECT_EQ(encoding::HexDecode("00aBfF").value(), std::string("\x00\xab\xff", 3));
    EXPECT_EQ(encoding::HexEncode(std::string("\x00\xab\xff", 3)), "00abff");
    // The three refusals differ: an odd length, a bad second digit, and a leading space that fails
    // as a digit before the length is looked at.
    EXPECT_FALSE(encoding::HexDecode("abc"));
    EXPECT_FALSE(encoding::HexDecode("0g"));
    EXPECT_FALSE(encoding::HexDecode(" 00"));
}

}  // namespace
