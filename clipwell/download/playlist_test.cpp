/*
 * Checks playlist listing at two levels. The ParsePlaylistJSON and FirstNonEmpty tests hand
 * literal text straight to the parsing functions, while the Playlists fixture runs
 * Service::AnalyzePlaylist against a scripted yt-dlp in a temporary folder. That script logs its
 * arguments to a file, so a test can compare the exact command line or see that nothing was
 * started. Tools has to install the script before AnalyzePlaylist is called.
 */
#include "download/playlist.h"

#include <gtest/gtest.h>

#include "download/service.h"
#include "json/json.h"
#include "platform/fs.h"
#include "support/downloadrecorder.h"
#include "support/testsupport.h"

namespace {

using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

// Entry 1 has an empty url, so its original_url is used, trimmed. Entry 2 has no address and is
// dropped. Entry 3 has only an id, which serves as its URL too. Entry 4 shows that keys match in
// any letter case, and entry 5 that url wins over webpage_url and a null title reads as empty.
TEST(ParsePlaylistJSON, PicksAddressesTitlesAndIDs) {
    auto r = download::detail::parsePlaylistJSON(R"({
        "_type": "playlist", "title": "  My list ", "extra": {"x": [1, 2]},
        "entries": [
            {"id": "abc", "title": "First", "url": "", "original_url": "  https://o.example/1  ", "duration": 12.5},
            {"id": null, "title": "", "description": "no address at all"},
            {"id": "dQw4w9WgXcQ"},
            {"WEBPAGE_URL": "https://w.example/4", "Title": "Fourth"},
            {"url": "https://u.example/5", "webpage_url": "https://w.example/5", "title": null}
        ]})");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Title, "  My list ");  // as read
    // Stops the test on a wrong count, because the loop below indexes four items.
    ASSERT_EQ(r->Items.size(), 4u);
    const download::PlaylistItem want[] = {
        {"abc", "First", "https://o.example/1", true},
        {"dQw4w9WgXcQ", "Video 3", "dQw4w9WgXcQ", true},  // the skipped second entry still counts
        {"https://w.example/4", "Fourth", "https://w.example/4", true},
        {"https://u.example/5", "Video 5", "https://u.example/5", true},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r->Items[i].ID, want[i].ID) << i;
        EXPECT_EQ(r->Items[i].Title, want[i].Title) << i;
        EXPECT_EQ(r->Items[i].URL, want[i].URL) << i;
        EXPECT_TRUE(r->Items[i].Selected) << i;
    }
}

TEST(ParsePlaylistJSON, ASingleVideoHasNoItems) {
    auto r = download::detail::parsePlaylistJSON(R"({"id": "x", "title": "Just <one>", "url": "https://v.example/x"})");
    ASSERT_TRUE(r.has_value());
    // Without an "entries" key Items stays empty, which the writer prints as null and not as [];
    // it also escapes the angle brackets.
    EXPECT_EQ(json::Write(*r, json::Style::Compact), R"({"title":"Just \u003cone\u003e","items":null})");
}

TEST(ParsePlaylistJSON, UnreadableDocumentsFail) {
    // Each refused by the JSON reader, with its reason.
    const std::pair<const char*, const char*> bad[] = {
        {"not json", "json: parse error at line 1, column 2: syntax error while parsing value - invalid literal"},
        {"[1, 2]", "json: cannot unmarshal array of type object"},
        {R"({"title": 5})", "json: cannot unmarshal number into field \"title\" of type string"},
        {R"({"entries": {"id": "x"}})", "json: cannot unmarshal object into field \"entries\" of type array"},
        {R"({"entries": [{"id": 7}]})", "json: cannot unmarshal number into field \"id\" of type string"},
        {R"({"entries": ["https://v.example/x"]})",
         "json: cannot unmarshal string into field \"entries\" of type object"},
    };
    for (auto [doc, want] : bad) {
        auto r = download::detail::parsePlaylistJSON(doc);
        ASSERT_FALSE(r.has_value()) << doc;
        // Only the start of the message is compared, so the reader may add more detail after it.
        EXPECT_TRUE(r.error().Text().starts_with(want)) << doc << ": " << r.error().Text();
    }
}

TEST(FirstNonEmpty, TrimsAndSkipsBlanks) {
    EXPECT_EQ(download::detail::firstNonEmpty({"", " \t", " b ", "c"}), "b");
    EXPECT_EQ(download::detail::firstNonEmpty({"", "  "}), "");
    EXPECT_EQ(download::detail::firstNonEmpty({}), "");
}

class Playlists : public ::testing::Test {
protected:
    // The argument log comes first in the script so that the version query is recorded too. The
    // --version block exits on its own, so ytdlpBody runs only for the listing.
    void Tools(const std::string& ytdlpBody, bool ffmpeg = true) {
        InstallFakeTool(bin.Path(), ToolFile("yt-dlp"),
                        "args " + calls + "\nwhen-arg --version\nstdout 2023.03.04\nexit 0\nend\n" + ytdlpBody);
        if (ffmpeg) InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), "exit 0\n");
    }
    // A log that cannot be read gives "", which is also what a test sees when no tool ran.
    std::string Calls() {
        auto r = platform::ReadFile(calls);
        return r ? *r : std::string();
    }

    // The declaration order matters: calls is built from work, engines reads the path of bin, and
    // svc takes engines and rec.
    TempDir bin, work;
    std::string calls = work / "calls.txt";
    engine::Manager engines{[this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }()};
    std::shared_ptr<downloadtest::Recorder> rec = std::make_shared<downloadtest::Recorder>();
    download::Service svc{engines, rec};
};

// Listing needs yt-dlp alone, and a warning on stderr does no harm when the exit code is 0.
TEST_F(Playlists, ListsEntriesWithoutFFmpeg) {
    Tools(R"(stdout {"title": "Feed", "entries": [{"url": "https://v.example/1", "title": "One"}, {"id": "x2"}]})"
          "\nstderr some warning\nexit 0\n",
          false);
    // The blanks around the address reach the tool unchanged, as AnalyzePlaylist trims only for
    // its blank check.
    auto r = svc.AnalyzePlaylist({}, "  https://list.example/p?x=1&y=2  ");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(json::Write(*r, json::Style::Compact),
              R"({"title":"Feed","items":[{"id":"https://v.example/1","title":"One","url":"https://v.example/1",)"
              R"("selected":true},{"id":"x2","title":"Video 2","url":"x2","selected":true}]})");
    // The version query, then the listing with the address as given, after "--".
    EXPECT_EQ(Calls(),
              "--version\n--flat-playlist\n--dump-single-json\n--no-warnings\n--ignore-config\n--\n"
              "  https://list.example/p?x=1&y=2  \n");
    EXPECT_TRUE(rec->Events().empty());
}

// yt-dlp writes titles with \u escapes (doubled here for the fake tool's
// script); every Turkish letter comes through, the dotted capital İ and the
// dotless ı included.
TEST_F(Playlists, TurkishTitlesKeepEveryLetter) {
    Tools(
        R"(stdout {"title": "\\u0130stanbul", "entries": [{"url": "https://v.example/1", )"
        R"("title": "\\u0130kinci klip \\u00e7\\u011f\\u0131i\\u00f6\\u015f\\u00fc \\u00c7\\u011eI\\u0130\\u00d6\\u015e\\u00dc"}, )"
        R"({"url": "https://v.example/2", "title": "İkinci klip çğıiöşü ÇĞIİÖŞÜ"}]})"
        "\nexit 0\n");
    auto r = svc.AnalyzePlaylist({}, "https://list.example/p");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Title, "İstanbul");
    ASSERT_EQ(r->Items.size(), 2u);
    // One title arrived as escapes and the other as plain letters; both must end up as the same
    // text.
    for (const auto& item : r->Items) EXPECT_EQ(item.Title, "İkinci klip çğıiöşü ÇĞIİÖŞÜ");
}

// The steps share one service and one log, so their order matters.
TEST_F(Playlists, Failures) {
    Tools("stderr   ERROR: Unsupported URL: https://nope.example  \nexit 1\n");
    auto r = svc.AnalyzePlaylist({}, "https://nope.example");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "playlist okunamadı: ERROR: Unsupported URL: https://nope.example");

    // A zero exit is not enough, the output must parse as well. The exact reasons are checked in
    // UnreadableDocumentsFail.
    Tools("stdout this is no json\nexit 0\n");
    r = svc.AnalyzePlaylist({}, "https://x.example");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().Text().empty());

    (void)platform::RemoveFile(calls);
    // The log was removed just before, so an empty one afterwards shows that a blank address is
    // refused before even the version query.
    r = svc.AnalyzePlaylist({}, " \t ");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "playlist URL boş olamaz");
    EXPECT_EQ(Calls(), "");  // nothing was started

    // Comes last because the earlier steps need the tool. The same service must notice that it is
    // gone.
    ASSERT_TRUE(platform::RemoveFile(bin / ToolFile("yt-dlp")));
    r = svc.AnalyzePlaylist({}, "https://x.example");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "yt-dlp motoru eksik");
}

}  // namespace
