/*
 * Checks the parsing of section times and the argument built from them, through the two public
 * functions alone. One test runs accepted pairs through parseTimeRange and then sectionArgument;
 * the other runs refused pairs and compares the whole error text. Both are tables of rows, so a
 * new case is usually one more line.
 */
#include "download/time_range.h"

#include <gtest/gtest.h>

namespace {

using download::TimeRange;

// A null section marks the rows that expect no range. Elsewhere the wanted seconds are worked out
// by hand: "1:02:03" is 3600 + 120 + 3 = 3723.
TEST(TimeRange, TheThreeFormsAndTheOpenEnds) {
    struct Case {
        const char *start, *end;
        std::optional<TimeRange> want;
        const char* section;
    } cases[] = {
        {"", "", std::nullopt, nullptr},
        {"  ", "\t", std::nullopt, nullptr},
        {"2", "5", TimeRange{2, 5}, "*2-5"},
        {"90", "1:02:03", TimeRange{90, 3723}, "*90-3723"},
        {"0:00", "0:59", TimeRange{0, 59}, "*0-59"},
        {"01:30", "59:59", TimeRange{90, 3599}, "*90-3599"},
        {" 1:00:00 ", "100:00:00", TimeRange{3600, 360000}, "*3600-360000"},
        {"4000", "", TimeRange{4000, std::nullopt}, "*4000-99999999"},  // to the end
        {"", "0:07", TimeRange{0, 7}, "*0-7"},                          // from the beginning
        {"0", "1", TimeRange{0, 1}, "*0-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        auto r = download::parseTimeRange(c.start, c.end);
        // Must be an ASSERT, since the next lines read the result's value; a failure also skips
        // the remaining rows.
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, c.want);
        // The first star opens the result and the second the optional, which is empty in the rows
        // without a section.
        if (c.section) {
            EXPECT_EQ(download::sectionArgument(**r), c.section);
        }
    }
}

TEST(TimeRange, BadTextsGetATurkishErrorNamingTheField) {
    // Repeats the parser's own wording, which is out of reach in its unnamed namespace, so a
    // change there must be made here too.
    const std::string forms = "saniye, dakika:saniye ya da saat:dakika:saniye olarak yazılmalı (ör. 90, 1:30, 1:02:03)";
    // Each error here is only the opening; the loop adds the forms text. "100:00" and "1:005" fail
    // on the length of a part, before its value is looked at.
    struct Case {
        const char *start, *end, *error;
    } cases[] = {
        {"abc", "", "geçersiz başlangıç zamanı (abc): "},
        {"", "1:2:3:4", "geçersiz bitiş zamanı (1:2:3:4): "},
        {"1:", "", "geçersiz başlangıç zamanı (1:): "},
        {":30", "", "geçersiz başlangıç zamanı (:30): "},
        {"1::30", "", "geçersiz başlangıç zamanı (1::30): "},
        {"-5", "", "geçersiz başlangıç zamanı (-5): "},
        {"+5", "", "geçersiz başlangıç zamanı (+5): "},
        {"1 30", "", "geçersiz başlangıç zamanı (1 30): "},
        {"1: 30", "", "geçersiz başlangıç zamanı (1: 30): "},
        {"5s", "", "geçersiz başlangıç zamanı (5s): "},
        {"١٢", "", "geçersiz başlangıç zamanı (١٢): "},  // digits of another script
        {"12345678", "", "geçersiz başlangıç zamanı (12345678): "},
        {"12345:00:00", "", "geçersiz başlangıç zamanı (12345:00:00): "},
        {"100:00", "", "geçersiz başlangıç zamanı (100:00): "},
        {"1:005", "", "geçersiz başlangıç zamanı (1:005): "},
    };
    for (const auto& c : cases) {
        auto r = download::parseTimeRange(c.start, c.end);
        ASSERT_FALSE(r) << c.start << " / " << c.end;
        EXPECT_EQ(r.error().Text(), c.error + forms) << c.start << " / " << c.end;
    }

    // These rows carry their full message, because the reason differs. "60:00" is refused although
    // it would make an hour: minutes stop at 59 even when they come first. In the last row the two
    // spellings both come to 10 seconds, and the message shows the end without its outer spaces.
    struct Special {
        const char *start, *end, *error;
    } specials[] = {
        {"1:75", "", "geçersiz başlangıç zamanı (1:75): dakika ve saniye 0 ile 59 arasında olmalı"},
        {"", "1:60:00", "geçersiz bitiş zamanı (1:60:00): dakika ve saniye 0 ile 59 arasında olmalı"},
        {"60:00", "", "geçersiz başlangıç zamanı (60:00): dakika ve saniye 0 ile 59 arasında olmalı"},
        {"1.5", "", "geçersiz başlangıç zamanı (1.5): saniye tam sayı olmalı"},
        {"", "0:02,5", "geçersiz bitiş zamanı (0:02,5): saniye tam sayı olmalı"},
        {"5", "5", "bitiş zamanı (5) başlangıç zamanından (5) sonra olmalı"},
        {"1:00", "0:59", "bitiş zamanı (0:59) başlangıç zamanından (1:00) sonra olmalı"},
        {"", "0", "bitiş zamanı (0) başlangıç zamanından (0) sonra olmalı"},
        {"0:10", " 00:00:10 ", "bitiş zamanı (00:00:10) başlangıç zamanından (0:10) sonra olmalı"},
    };
    for (const auto& c : specials) {
        auto r = download::parseTimeRange(c.start, c.end);
        ASSERT_FALSE(r) << c.start << " / " << c.end;
        EXPECT_EQ(r.error().Text(), c.error) << c.start << " / " << c.end;
    }
}

}  // namespace
