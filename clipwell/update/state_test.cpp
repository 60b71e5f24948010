/*
 * Checks the two things the stored update state rests on: timestamps as RFC 3339 text, and the
 * file that StateStore loads and saves. The timestamp cases parse text, format it again and
 * compare instants across zones and fractions. The store cases write into temporary folders, first
 * one call at a time and then with two savers and a reader running at once.
 */
#include "update/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;

TEST(Timestamp, FormatsWithTheFractionItHasAndItsOffset) {
    struct Case {
        const char* text;      // read
        const char* nano;      // written back
        const char* seconds;   // written to the second
    };
    // Trailing zeros of a fraction are dropped, so .500 comes back as .5, and the form to the
    // second cuts the fraction off. The last row lies before 1970: it is held as unixSeconds -1
    // with nanos 1, since the fraction counts forward from the second.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2026-12-14T19:08:24+03:00", "2026-12-14T19:08:24+03:00", "2026-12-14T19:08:24+03:00"},
        {"2026-12-14T19:08:24.500+03:00", "2026-12-14T19:08:24.5+03:00", "2026-12-14T19:08:24+03:00"},
        {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59-05:30"},
        {"1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        auto t = update::ParseRFC3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        EXPECT_EQ(update::FormatRFC3339Nano(*t), c.nano);
        EXPECT_EQ(update::FormatRFC3339(*t), c.seconds);
    }
    // Same instant, different zones.
    auto a = update::ParseRFC3339("2026-12-14T19:08:24+03:00").value();
    // 19:08:24 at +03:00 is 16:08:24 UTC.
    auto b = update::ParseRFC3339("2026-12-14T16:08:24Z").value();
    EXPECT_TRUE(a.SameInstant(b));
    EXPECT_EQ(update::FormatRFC3339(a.Add(7 * 86400)), "2026-12-21T19:08:24+03:00");
    EXPECT_TRUE(update::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
    auto early = update::ParseRFC3339("2026-01-01T00:00:00.7Z").value();
    // From 0.7 to 7.2 the whole seconds differ by exactly 7, so the fractions decide: .2 is below
    // .7 and only 6.5 seconds have passed. At 7.7 they are equal, which is enough.
    EXPECT_FALSE(update::ParseRFC3339("2026-01-01T00:00:07.2Z")->AtLeastSecondsAfter(early, 7));
    EXPECT_TRUE(update::ParseRFC3339("2026-01-01T00:00:07.7Z")->AtLeastSecondsAfter(early, 7));
    // 03:00:08 at +03:00 is 00:00:08 UTC; 8 whole seconds exceed 7, so the fractions no longer
    // matter.
    EXPECT_TRUE(update::ParseRFC3339("2026-01-01T03:00:08+03:00")->AtLeastSecondsAfter(early, 7));
    EXPECT_TRUE(update::Timestamp{}.IsZero());
}

#ifndef _WIN32
// A clock reading moved past a daylight-saving change carries the offset in
// force at its new instant; a time read back from text keeps its own.
TEST(Timestamp, AClockReadingMovedInTimeTakesTheLocalOffsetThere) {
    const std::string saved = platform::Getenv("TZ");
    // The rule sets +01:00 in winter and +02:00 from the last Sunday in March, which is 29 March
    // in 2026. The seven days below cross that date.
    ASSERT_TRUE(platform::Setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3"));
    ::tzset();
    // Taken from Now() for its localZone flag; the instant is then replaced by a fixed one.
    update::Timestamp reading = update::Now();
    reading.unixSeconds = update::ParseRFC3339("2026-03-25T10:00:00+01:00")->unixSeconds;
    // The offset still belongs to the real current time and must be worked out again for the new
    // instant.
    reading.offsetSeconds = update::localOffsetSeconds(reading.unixSeconds);
    EXPECT_EQ(update::FormatRFC3339(reading), "2026-03-25T10:00:00+01:00");
    // 10:00+01:00 is 09:00 UTC. A week later 09:00 UTC is 11:00 on a clock at +02:00, whereas the
    // parsed time below stays at 10:00+01:00.
    EXPECT_EQ(update::FormatRFC3339(reading.Add(7 * 86400)), "2026-04-01T11:00:00+02:00");
    auto stored = update::ParseRFC3339("2026-03-25T10:00:00+01:00").value();
    EXPECT_EQ(update::FormatRFC3339(stored.Add(7 * 86400)), "2026-04-01T10:00:00+01:00");
    // Puts the zone back for the tests that follow; an empty saved value is treated as a variable
    // that was not set.
    if (saved.empty()) (void)platform::Unsetenv("TZ");
    else (void)platform::Setenv("TZ", saved);
    ::tzset();
}
#endif

TEST(Timestamp, RefusesTextThatIsNotRFC3339) {
    // Some of these have the right shape and fail on value: 30 February and hour 24. Others fail
    // on form: no zone, a dot without digits, an offset without a colon, a tenth fraction digit,
    // or text after the Z.
    for (const char* text : {"", "2026-12-14", "2026-12-14 19:08:24Z", "2026-12-14T19:08:24", "2026-02-30T00:00:00Z",
                             "2026-12-14T24:00:00Z", "2026-12-14T19:08:24.Z", "2026-12-14T19:08:24+0300",
                             "2026-12-14T19:08:24.1234567890Z", "2026-12-14T19:08:24Zx"}) {
        EXPECT_FALSE(update::ParseRFC3339(text)) << text;
    }
}

TEST(StateStore, LoadsWhatTheFileHolds) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool ok;
    };
    // Null and unknown keys are accepted, but a value of the wrong type or a text that is no time
    // fails the whole load instead of falling back to a default.
    const Case cases[] = {
        {"absent", nullptr, true},
        {"empty object", "{}", true},
        {"nulls and unknown keys", R"({"lastCheckedAt": null, "other": 5, "LASTCHECKFAILURE": null})", true},
        {"lone bracket", "[", false},
        {"wrong type", R"({"lastKnownMandatory": "yes"})", false},
        {"not a time", R"({"lastCheckedAt": "yesterday"})", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        update::StateStore store(dir / "update-state.json");
        if (c.content) {
            ASSERT_TRUE(platform::WriteFile(store.FilePath(), c.content));
        }
        auto s = store.Load();
        EXPECT_EQ(s.has_value(), c.ok) << c.name;
    }
}

TEST(StateStore, SavesAllSixKeysAndReadsThemBack) {
    TempDir dir;
    update::StateStore store(
        platform::JoinPath({dir.Path(), "config", "update-state.json"}));  // the folder does not exist yet
    ASSERT_TRUE(store.Save(update::State{}));
    // The comparison is exact: keys in the order State::Fields lists them, two spaces of indent,
    // no newline at the end, and unset times written as year 1.
    EXPECT_EQ(platform::ReadFile(store.FilePath()).value(),
              "{\n"
              "  \"lastCheckedAt\": \"0001-01-01T00:00:00Z\",\n"
              "  \"lastKnownLatestVersion\": \"\",\n"
              "  \"lastKnownMinimumSupportedVersion\": \"\",\n"
              "  \"lastKnownMandatory\": false,\n"
              "  \"lastCheckFailedAt\": \"0001-01-01T00:00:00Z\",\n"
              "  \"lastCheckFailure\": \"\"\n"
              "}");
    auto fresh = store.Load().value();
    EXPECT_TRUE(fresh.LastCheckedAt.IsZero());
    EXPECT_TRUE(fresh.LastCheckFailedAt.IsZero());

    update::State s;
    s.LastCheckedAt = update::ParseRFC3339("2026-12-14T19:08:24.25+03:00").value();
    s.LastKnownLatestVersion = "1.2.0";
    s.LastKnownMinimumSupported = "1.0.0";
    s.LastKnownMandatory = true;
    s.LastCheckFailure = "a <b> & c";
    ASSERT_TRUE(store.Save(s));
    auto text = platform::ReadFile(store.FilePath()).value();
    EXPECT_NE(text.find("\"lastCheckedAt\": \"2026-12-14T19:08:24.25+03:00\""), std::string::npos) << text;
    EXPECT_NE(text.find("a \\u003cb\\u003e \\u0026 c"), std::string::npos) << text;
    auto back = store.Load().value();
    EXPECT_TRUE(back.LastCheckedAt.SameInstant(s.LastCheckedAt));
    // Checked separately because SameInstant ignores the offset.
    EXPECT_EQ(back.LastCheckedAt.offsetSeconds, 3 * 3600);
    EXPECT_EQ(back.LastKnownLatestVersion, "1.2.0");
    EXPECT_EQ(back.LastKnownMinimumSupported, "1.0.0");
    EXPECT_TRUE(back.LastKnownMandatory);
    EXPECT_EQ(back.LastCheckFailure, "a <b> & c");
}

// Two checks may save at once (a startup check and one the user asked for).
// A reader meanwhile sees one whole file or the other, and the last save
// leaves a whole file and no temporary ones.
TEST(StateStore, OverlappingSavesNeverLeaveAMixedFile) {
    TempDir dir;
    update::StateStore store(dir / "update-state.json");
    update::State longer;
    longer.LastKnownLatestVersion = "1.2.0";
    // The two states differ greatly in length, so a short save written over a long one in place
    // would leave a tail that does not parse.
    longer.LastCheckFailure = std::string(20000, 'x');
    update::State shorter;
    shorter.LastKnownLatestVersion = "1.3.0";
    // The file must exist before the reader starts: a missing one loads as a fresh State, whose
    // empty version would count as a bad read.
    ASSERT_TRUE(store.Save(longer));

    std::atomic<bool> done{false};
    std::atomic<int> saveFailures{0};
    auto saver = [&](const update::State& s) {
        for (int i = 0; i < 100; ++i)
            if (!store.Save(s)) ++saveFailures;
    };
    // Only the reader thread touches this list until it is joined, so it needs no lock.
    std::vector<std::string> badReads;
    std::thread reader([&] {
        while (!done) {
            auto s = store.Load();
            if (!s) badReads.push_back(s.error().Text());
            else if (s->LastKnownLatestVersion != "1.2.0" && s->LastKnownLatestVersion != "1.3.0")
                badReads.push_back("version " + s->LastKnownLatestVersion);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        // Both threads are joined at the closing brace, so the reader is told to stop only after
        // the last save.
        std::jthread a(saver, std::cref(longer)), b(saver, std::cref(shorter));
    }
    done = true;
    reader.join();
    EXPECT_EQ(saveFailures, 0);
    EXPECT_TRUE(badReads.empty()) << badReads.size() << " bad reads, first: " << badReads.front();
    auto last = store.Load();
    ASSERT_TRUE(last) << last.error().Text();
    // Each temporary file has been renamed or removed, so the state file is alone in the folder.
    EXPECT_EQ(platform::ListDir(dir.Path()).value(), std::vector<std::string>{"update-state.json"});
}

}  // namespace
