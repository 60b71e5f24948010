/*
 * Runs the update service against a feed the fixture serves and checks the status it returns, the
 * state it stores and how often the feed was hit. Most cases take the same path: publish a
 * manifest or a raw body, make the service, sometimes save an earlier State, then call Check and
 * compare. Time comes from the fixture's now, so moving that field between Save and Check stands
 * for days passing. The later cases cover the status as JSON, the production configuration, the
 * signing tool run as its own process, and a byte-size formatter.
 */
#include "update/service.h"

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/feedfixture.h"
#include "update/version.h"

namespace {

using updatetest::FeedFixture;

constexpr std::int64_t kDay = 86400;

// Builds the state a successful check at t would leave; the failure fields stay unset. With the
// defaults, nothing known is newer than the running 1.0.1.
update::State CheckedAt(const update::Timestamp& t, std::string latest = "1.0.1", std::string minimum = "1.0.0") {
    update::State s;
    s.LastCheckedAt = t;
    s.LastKnownLatestVersion = std::move(latest);
    s.LastKnownMinimumSupported = std::move(minimum);
    return s;
}

TEST(UpdateCheck, FirstStartFetchesAndRecordsTheManifest) {
    FeedFixture f;
    f.Publish(f.Offer("1.2.0"));
    auto svc = f.MakeService();
    auto s = svc.Check({}, update::kStartup);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(f.FeedHits(), 1);
    EXPECT_TRUE(s->Checked);
    EXPECT_FALSE(s->CheckSkipped);
    EXPECT_FALSE(s->CheckFailed);
    EXPECT_TRUE(s->UpdateAvailable);
    EXPECT_TRUE(s->UpdateRequired);  // every newer version is required
    EXPECT_FALSE(s->CanRun);
    EXPECT_EQ(s->CurrentVersion, "1.0.1");
    EXPECT_EQ(s->LatestVersion, "1.2.0");
    EXPECT_EQ(s->Title, "Yeni sürüm");
    EXPECT_EQ(s->PackageURL, f.URL("/pkg/update.zip"));
    EXPECT_EQ(s->LastCheckedAt, "2026-12-14T19:08:24+03:00");
    // Seven days after the last check, 14 + 7 = 21 December, with the time of day and the offset
    // kept.
    EXPECT_EQ(s->NextCheckAt, "2026-12-21T19:08:24+03:00");

    auto state = svc.Store().Load().value();
    // SameInstant compares seconds and nanoseconds but not the offset.
    EXPECT_TRUE(state.LastCheckedAt.SameInstant(f.now));
    EXPECT_EQ(state.LastKnownLatestVersion, "1.2.0");
    EXPECT_EQ(state.LastKnownMinimumSupported, "1.0.0");
    EXPECT_TRUE(state.LastCheckFailedAt.IsZero());
}

TEST(UpdateCheck, StartupFetchesOnlyOnceSevenDaysHavePassed) {
    struct Case {
        const char* name;
        std::int64_t since;  // seconds after the last check
        update::CheckMode mode;
        bool fetches;
    };
    // The limit is 7 * 86400 = 604800 seconds and is inclusive: 604799 skips the fetch, 604800
    // makes it. A manual check ignores the limit.
    const Case cases[] = {
        {"six days 23 hours", 7 * kDay - 3600, update::kStartup, false},
        {"one second short", 7 * kDay - 1, update::kStartup, false},
        {"exactly seven days", 7 * kDay, update::kStartup, true},
        {"manual a minute later", 60, update::kManual, true},
    };
    for (const auto& c : cases) {
        // A new fixture per case starts the hit count at zero and carries no state over.
        FeedFixture f;
        f.Publish(f.Offer("1.3.0"));
        auto svc = f.MakeService();
        const auto last = f.now;
        // The stored 1.2.0 differs from the published 1.3.0, so LatestVersion tells which of the
        // two sources the status was built from.
        ASSERT_TRUE(svc.Store().Save(CheckedAt(last, "1.2.0")));
        f.now = last.Add(c.since);
        auto s = svc.Check({}, c.mode);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(f.FeedHits(), c.fetches ? 1 : 0) << c.name;
        EXPECT_EQ(s->Checked, c.fetches) << c.name;
        EXPECT_EQ(s->CheckSkipped, !c.fetches) << c.name;
        if (!c.fetches) {
            // Versions and times come from the state; the file is untouched.
            EXPECT_EQ(s->LatestVersion, "1.2.0") << c.name;
            EXPECT_EQ(s->LastCheckedAt, "2026-12-14T19:08:24+03:00") << c.name;
            EXPECT_EQ(s->NextCheckAt, "2026-12-21T19:08:24+03:00") << c.name;
            // A skipped check must not move LastCheckedAt; otherwise frequent starts would keep
            // pushing the next fetch away.
            EXPECT_TRUE(svc.Store().Load()->LastCheckedAt.SameInstant(last)) << c.name;
        } else {
            EXPECT_EQ(s->LatestVersion, "1.3.0") << c.name;
        }
    }
}

TEST(UpdateCheck, OfflineKeepsAForcedUpdateInForce) {
    FeedFixture f;
    const auto last = f.now;
    f.feedURL = "https://127.0.0.1:1/clw/latest.json";  // nobody listens there
    auto svc = f.MakeService();
    ASSERT_TRUE(svc.Store().Save(CheckedAt(last, "1.2.0")));
    // Eight days is past the limit, so the startup check does try the feed instead of skipping it.
    f.now = last.Add(8 * kDay);
    auto s = svc.Check({}, update::kStartup);
    ASSERT_TRUE(s) << s.error().Text();
    // Checked means that a fetch was attempted, so it is true together with CheckFailed.
    EXPECT_TRUE(s->Checked);
    EXPECT_TRUE(s->CheckFailed);
    EXPECT_TRUE(s->UpdateAvailable);
    EXPECT_TRUE(s->UpdateRequired);
    EXPECT_FALSE(s->CanRun);
    EXPECT_EQ(s->Title, "Zorunlu güncelleme gerekli");
    EXPECT_EQ(s->Message, "Yeni sürüm mevcut: 1.2.0. Devam etmek için güncelleme yapılmalıdır.");
    EXPECT_TRUE(s->ErrorMessage.starts_with("Güncelleme sunucusuna ulaşılamadı: ")) << s->ErrorMessage;
    // The package address is not part of State, so a status built from stored data has none to
    // give.
    EXPECT_EQ(s->PackageURL, "");
    auto state = svc.Store().Load().value();
    // A failure leaves the time of the last success alone and is recorded in fields of its own.
    EXPECT_TRUE(state.LastCheckedAt.SameInstant(last));
    EXPECT_TRUE(state.LastCheckFailedAt.SameInstant(f.now));
    // The state keeps the bare reason; the prefix is added for the user only. Both size() and
    // substr count bytes, so the multi-byte letters in the prefix do no harm.
    EXPECT_EQ(state.LastCheckFailure,
              s->ErrorMessage.substr(std::string("Güncelleme sunucusuna ulaşılamadı: ").size()));
    EXPECT_EQ(state.LastKnownLatestVersion, "1.2.0");
}

TEST(UpdateCheck, OfflineOnTheFirstStartLetsTheApplicationRun) {
    FeedFixture f;
    // A server that answers with an error status counts as unreachable, just like a refused
    // connection.
    f.PublishRaw("not found", 404);
    auto svc = f.MakeService();
    auto s = svc.Check({}, update::kStartup);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->CheckFailed);
    EXPECT_EQ(s->ErrorMessage, "Güncelleme sunucusuna ulaşılamadı: HTTP 404");
    // With nothing known from earlier checks, latest and minimum both fall back to the running
    // version, so no comparison can demand an update.
    EXPECT_EQ(s->LatestVersion, "1.0.1");
    EXPECT_EQ(s->MinimumVersion, "1.0.1");
    EXPECT_FALSE(s->UpdateAvailable);
    EXPECT_FALSE(s->UpdateRequired);
    EXPECT_TRUE(s->CanRun);
    // An unset time is shown as empty text, not as a date in year 1.
    EXPECT_EQ(s->LastCheckedAt, "");
    EXPECT_EQ(s->NextCheckAt, "");
    EXPECT_EQ(s->Title, "");
}

TEST(UpdateCheck, DecisionAndTextsFromTheManifest) {
    struct Case {
        const char* name;
        const char* latest;
        const char* minimum;
        bool mandatory;
        const char* title;
        const char* message;
        bool available, required;
        const char* wantTitle;
        const char* wantMessage;
    };
    const char* kRequired = "Yeni sürüm mevcut: 1.0.1. Devam etmek için güncelleme yapılmalıdır.";
    // The running version is 1.0.1. A minimum of 1.0.2 requires an update even though nothing
    // newer is on offer, and the message then names 1.0.1. The mandatory flag alone requires
    // nothing. "1.1" has two parts and still ranks above 1.0.1.
    const Case cases[] = {
        {"raised minimum only", "1.0.1", "1.0.2", false, "", "", false, true, "", kRequired},
        {"mandatory but current", "1.0.1", "1.0.0", true, "", "", false, false, "", ""},
        {"newer, not mandatory", "1.1", "1.0.0", false, "", "", true, true, "Yeni sürüm mevcut",
         "Yeni sürüm mevcut: 1.1. Devam etmek için güncelleme yapılmalıdır."},
        {"manifest texts win", "1.1", "1.0.0", false, "Başlık", "Mesaj", true, true, "Başlık", "Mesaj"},
    };
    for (const auto& c : cases) {
        FeedFixture f;
        auto m = f.Offer(c.latest, c.minimum);
        // The fields are set before publishing, because a manifest changed after signing is
        // refused.
        m.Mandatory = c.mandatory;
        m.Title = c.title;
        m.Message = c.message;
        f.Publish(m);
        auto s = f.MakeService().Check({}, update::kManual).value();
        EXPECT_FALSE(s.CheckFailed) << c.name << ": " << s.ErrorMessage;
        EXPECT_EQ(s.UpdateAvailable, c.available) << c.name;
        EXPECT_EQ(s.UpdateRequired, c.required) << c.name;
        EXPECT_EQ(s.CanRun, !c.required) << c.name;
        EXPECT_EQ(s.Title, c.wantTitle) << c.name;
        EXPECT_EQ(s.Message, c.wantMessage) << c.name;
    }
}

TEST(UpdateCheck, RefusedFeedsBecomeFailedChecks) {
    struct Case {
        const char* name;
        // Takes the fixture because most bodies start from its offer and some are signed with its
        // key.
        std::function<std::string(FeedFixture&)> body;
        const char* reason;  // what the error message begins with, after the prefix
    };
    const Case cases[] = {
        {"product in other letter case",
         [](FeedFixture& f) {
             // The wrong product is signed with the right key, so only the product comparison can
             // refuse it. Letter case counts there.
             auto m = f.Offer("1.2.0");
             m.ProductID = "VELANTRA-CLIPWELL";
             f.key.Sign(m);
             return json::Write(m);
         },
         "manifest ürün kimliği beklenenden farklı: VELANTRA-CLIPWELL"},
        {"changed after signing",
         [](FeedFixture& f) {
             auto m = f.Offer("1.2.0");
             f.key.Sign(m);
             m.LatestVersion = "9.9.9";
             return json::Write(m);
         },
         "manifest imzası doğrulanamadı"},
        {"signed with another key",
         [](FeedFixture& f) {
             auto m = f.Offer("1.2.0");
             updatetest::TestKey().Sign(m);
             return json::Write(m);
         },
         "manifest imzası doğrulanamadı"},
        {"a body past 1 MiB",
         [](FeedFixture& f) {
             // The message alone has 1 << 20 = 1048576 bytes, so the cut falls inside it and the
             // string has no closing quote. The expected column depends on the length of the lines
             // written before the message: if the offer's earlier fields grow, the column shrinks
             // by as much.
             auto m = f.Offer("1.2.0");
             m.Message = std::string(1 << 20, 'a');
             m.Signature = "c2lnbmF0dXJl";  // never reached: the body is cut at 1 MiB
             return json::Write(m);
         },
         // Cut at exactly 1 MiB, inside the message (line 7).
         "json: parse error at line 7, column 1048423: syntax error while parsing value - invalid string: missing "
         "closing quote"},
        {"not JSON", [](FeedFixture&) { return std::string("<html>"); },
         "json: parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {"a long payload signed and then changed",
         [](FeedFixture& f) {
             // Only the last of 200000 message bytes differs from what was signed, which shows
             // that the signature covers a long payload to its end.
             auto m = f.Offer("1.2.0");
             m.Message = std::string(200000, 'a');
             f.key.Sign(m);
             m.Message.back() = 'b';
             return json::Write(m);
         },
         "manifest imzası doğrulanamadı"},
    };
    for (const auto& c : cases) {
        FeedFixture f;
        // The body goes out as built, so the defect put into it reaches the service.
        f.PublishRaw(c.body(f));
        auto s = f.MakeService().Check({}, update::kManual);
        // A refused feed is still a successful call: the result holds a status, and the refusal is
        // reported inside it.
        ASSERT_TRUE(s) << c.name;
        EXPECT_TRUE(s->CheckFailed) << c.name;
        // Every manifest here names a version above 1.0.1, or the body is no manifest at all;
        // nothing from a refused body may show up as an offer.
        EXPECT_FALSE(s->UpdateAvailable) << c.name;
        EXPECT_TRUE(s->ErrorMessage.starts_with(std::string("Güncelleme sunucusuna ulaşılamadı: ") + c.reason))
            << c.name << ": " << s->ErrorMessage.substr(0, 300);
    }
}

TEST(UpdateCheck, FeedWithSpacesAroundTheProductAndUpperCaseDigestIsAccepted) {
    FeedFixture f;
    auto m = f.Offer("1.2.0");
    m.Message = std::string(300000, 'x');  // long, but within the 1 MiB the feed may take
    // Spaces around the product are tolerated, whereas a different letter case is refused.
    m.ProductID = "  velantra-clipwell ";
    m.SHA256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    // The JSON writer escapes <, > and &, so this title also shows that the escapes are turned
    // back on reading.
    m.Title = "<Yeni> & güzel";
    f.Publish(m);
    auto s = f.MakeService().Check({}, update::kManual).value();
    EXPECT_FALSE(s.CheckFailed) << s.ErrorMessage;
    EXPECT_EQ(s.Title, "<Yeni> & güzel");
}

// Unlike a bad feed, a bad state file makes Check itself return an error, with no status to look
// at.
TEST(UpdateCheck, ACorruptStateFileIsAnErrorInBothModes) {
    FeedFixture f;
    f.Publish(f.Offer("1.2.0"));
    auto svc = f.MakeService();
    // The configuration folder has to exist before the broken file can be written into it.
    ASSERT_TRUE(platform::MkdirAll(f.paths.ConfigDir));
    ASSERT_TRUE(platform::WriteFile(svc.Store().FilePath(), "["));
    EXPECT_FALSE(svc.Check({}, update::kStartup));
    EXPECT_FALSE(svc.Check({}, update::kManual));
    // The state is read before any fetch, so even a manual check stops without touching the feed.
    EXPECT_EQ(f.FeedHits(), 0);
}

TEST(UpdateCheck, ACancelledCheckCountsAsFailed) {
    FeedFixture f;
    std::stop_source stop;
    // The stop is requested before Check begins and the published manifest is good, so the failure
    // can only come from the token.
    stop.request_stop();
    f.Publish(f.Offer("1.2.0"));
    auto s = f.MakeService().Check(stop.get_token(), update::kManual).value();
    EXPECT_TRUE(s.CheckFailed);
}

TEST(UpdateStatus, IsWrittenWithEveryKey) {
    FeedFixture f;
    auto svc = f.MakeService();
    auto text = json::Write(svc.statusFromKnownState(true, update::State{}), json::Style::Compact);
    // The exact text fixes the key names, their order and the rule that empty values are written
    // rather than left out. A new or renamed status field has to be entered here too.
    EXPECT_EQ(
        text,
        R"({"currentVersion":"1.0.1","latestVersion":"1.0.1","minimumVersion":"1.0.1","title":"","message":"",)"
        R"("releaseNotesUrl":"","updateAvailable":false,"updateRequired":false,"canRun":true,"checked":false,)"
        R"("checkSkipped":true,"checkFailed":false,"errorMessage":"","lastCheckedAt":"","nextCheckAt":"","packageUrl":""})");
}

TEST(UpdateService, ProductionWiringUsesHTTPS) {
    auto c = update::productionConfig();
    // Only the scheme and the path are fixed here; the host between them may change without
    // touching the test.
    EXPECT_TRUE(c.feedURL.starts_with("https://")) << c.feedURL;
    EXPECT_TRUE(c.feedURL.ends_with("/clw/latest.json")) << c.feedURL;
    EXPECT_EQ(c.version, "1.0.1");
    EXPECT_EQ(c.productID, "velantra-clipwell");
    EXPECT_EQ(encoding::Base64Decode(c.publicKey).value().size(), 32u);
    EXPECT_TRUE(update::validateHTTPSURL(c.feedURL, "feed"));
}

// The maker's tool: a key pair, a signed manifest the service accepts, and
// the private key nowhere but in its file.
TEST(SigningTool, SignsAManifestTheServiceAccepts) {
    FeedFixture f;
    const std::string tool = platform::JoinPath({testsupport::BuildBinDir(), "clw-sign" + testsupport::ExeSuffix()});
    // Appends to out without clearing it, so each call gets a string of its own. A tool that
    // cannot be started, fails or does not succeed within 60 seconds gives false.
    auto run = [&](std::vector<std::string> args, std::string& out) {
        platform::ProcessOptions o;
        o.program = tool;
        o.args = std::move(args);
        // Standard output only: Wine may note things of its own on standard error.
        o.onStdout = [&out](std::string_view chunk) { out.append(chunk); };
        o.timeLimit = std::chrono::seconds(60);
        auto r = platform::RunProcess(o);
        return r && r->Succeeded();
    };
    const std::string keyFile = f.root / "feed.key";
    std::string pub;
    ASSERT_TRUE(run({"keygen", keyFile}, pub)) << pub;
    // The tool's output is trimmed because the key is compared below and passed to the verifier as
    // bare text.
    pub = std::string(core::TrimSpace(pub));
    std::string again;
    EXPECT_FALSE(run({"keygen", keyFile}, again));  // an existing key is never overwritten
    std::string pub2;
    // The public key derived again from the key file must equal the one printed when the pair was
    // made.
    ASSERT_TRUE(run({"public", keyFile}, pub2));
    EXPECT_EQ(core::TrimSpace(pub2), pub);
    const std::string seedText = std::string(core::TrimSpace(platform::ReadFile(keyFile).value()));
    // The private text must not appear in what keygen prints, nor in the output of sign below.
    EXPECT_EQ(pub.find(seedText), std::string::npos);

    auto m = f.Offer("1.2.0");
    m.Title = "<b>Yeni</b>";
    // Cleared so that the signature found afterwards is the tool's own work.
    m.Signature = "";
    ASSERT_TRUE(platform::WriteFile(f.root / "latest.json", json::Write(m)));
    std::string out;
    ASSERT_TRUE(run({"sign", keyFile, f.root / "latest.json"}, out)) << out;
    EXPECT_EQ(out.find(seedText), std::string::npos);
    // The tool signs in place: the manifest is read back from the path that was handed to it.
    auto signedManifest = update::decodeManifest(platform::ReadFile(f.root / "latest.json").value()).value();
    EXPECT_TRUE(update::VerifyManifestSignature(pub, signedManifest));
    // The fixture's key is a different one and must not verify this manifest.
    EXPECT_FALSE(update::VerifyManifestSignature(f.key.PublicBase64(), signedManifest));
}

TEST(FormatBytes, Table) {
    // Zero and negative sizes print as a dash. The unit is chosen before rounding: 1048575 is
    // below 1048576, so it stays in KB, and 1023.999 rounds to 1024.0.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-1, "-"},
        {0, "-"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1099511627776LL * 2, "2.0 TB"},
    };
    for (auto [n, want] : cases) EXPECT_EQ(core::FormatBytes(n), want) << n;
}

}  // namespace
