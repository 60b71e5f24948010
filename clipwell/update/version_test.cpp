/*
 * Pins version comparison and the two parsing helpers beneath it with fixed examples. The
 * comparison table states the wanted order, while the parsing tests show the integers and digit
 * texts that lead to it. Blank, non-numeric and overflowing parts all come out as 0.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace {

TEST(CompareVersions, Table) {
    struct Case {
        const char* left;
        const char* right;
        int want;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.1", 0},
        {"1.0.10", "1.0.9", 1},
        {"1.9", "1.10", -1},
        {"1.2", "1.2.0.0", 0},
        {"1.2.0.1", "1.2", 1},
        {"v2", "1.9", 1},
        {"V2", "1.9", -1},
        {"v1.2", "1.2.0", 0},
        {"1.0.1-beta", "1.0.1", 0},
        {"V1.0", "1.0", -1},
        {"", "0", 0},
        {"", "abc", 0},
        {"1.99999999999999999999", "1.0", 0},  // too large for 64 bits: counts as 0
        {" 2 . 3 ", "2.3", 0},
        {"1.rc2", "1.0", 0},
        {"1.+1", "1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::CompareVersions(c.left, c.right), c.want) << '"' << c.left << "\" vs \"" << c.right << '"';
        // The swapped call must give the opposite sign, so each row covers both directions and a
        // want of 0 must hold both ways.
        EXPECT_EQ(update::CompareVersions(c.right, c.left), -c.want) << '"' << c.right << "\" vs \"" << c.left << '"';
    }
}

TEST(ParseVersion, Parts) {
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(update::parseVersion(" 2 . 3 "), (V{2, 3}));
    EXPECT_EQ(update::parseVersion("2.x.5"), (V{2, 0, 5}));
    // A lone dot separates two empty parts, and each counts as 0.
    EXPECT_EQ(update::parseVersion("."), (V{0, 0}));
    EXPECT_EQ(update::parseVersion("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(update::parseVersion("  v  "), (V{0}));
    // The first part is the largest 64-bit signed value and is kept; one more overflows and
    // becomes 0.
    EXPECT_EQ(update::parseVersion("9223372036854775807.9223372036854775808"), (V{9223372036854775807, 0}));
}

TEST(TakeNumericPrefix, StopsAtTheFirstNonDigit) {
    // The prefix stays text: "007" keeps its zeros, which go only when parseVersion turns it into
    // a number.
    const std::pair<const char*, const char*> cases[] = {
        {"1-beta", "1"}, {"rc2", "0"}, {" 7 ", "7"}, {"+1", "0"}, {"", "0"}, {"12\xd9\xa3", "12"},  // Arabic-Indic 3
        {"007", "007"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(update::takeNumericPrefix(in), want) << in;
}

}  // namespace
