/*
 * Pins the yt-dlp command line that download choices produce, the checks that turn a request into
 * choices, and the note given when the height taken lies above the one asked for. The argument
 * cases go through buildYTDLPArgs and compare only the part a choice may alter, once the rest is
 * known to equal the defaults. The request cases go through requestChoices and compare error texts
 * word for word, so a reworded message has to change here too. The paths and links are plain text
 * for these functions; no download is started.
 */
#include "download/ytdlp_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "download/service.h"
#include "platform/fs.h"

namespace {

using download::detail::Choices;
using Args = std::vector<std::string>;

// The height file's expected path is derived from this folder as well, so the arguments and the
// expectation must both start from the same value.
const std::string kOut = "/d/out";

// Tool path, link and folder are constant, so two lists can differ only through the choices passed
// in.
Args Build(const Choices& c) { return download::detail::buildYTDLPArgs("/t/ffmpeg", "https://v.example/x", kOut, c); }

// The arguments a choice brings: what stands between the fixed head (up to
// "--format") and the fixed tail (from "--ffmpeg-location"), both checked
// against the defaults'.
Args Middle(const Choices& c) {
    // The baseline shares the Audio flag with the tested choices and leaves the rest at the
    // defaults. A head or tail that began to vary with, say, Quality would therefore fail here,
    // even though the returned slice leaves both out.
    const Args all = Build(c), base = Build(Choices{.Audio = c.Audio});
    // Offsets are returned instead of iterators because they are applied to two separate lists,
    // whose middles may differ in length.
    const auto from = [](const Args& a) { return std::ranges::find(a, "--format") - a.begin(); };
    const auto to = [](const Args& a) { return std::ranges::find(a, "--ffmpeg-location") - a.begin(); };
    // The head is compared up to, but not including, "--format", which is the first element of the
    // slice returned below.
    EXPECT_EQ(Args(all.begin(), all.begin() + from(all)), Args(base.begin(), base.begin() + from(base)));
    EXPECT_EQ(Args(all.begin() + to(all), all.end()), Args(base.begin() + to(base), base.end()));
    // The order inside the slice is kept, so a case fails when the right options come in another
    // order.
    return Args(all.begin() + from(all), all.begin() + to(all));
}

// Each row gives choices and the exact middle they must yield. Rows that expect plain `video` or
// `mp3` prove that a choice is ignored in that mode: a height of 720 with Audio set, for example,
// must leave the mp3 arguments untouched.
TEST(ChoiceArgs, EachChoiceAloneAndTogether) {
    // Taken from the production function, so the rows check that this path is passed to
    // "--print-to-file" without fixing its name.
    const std::string height = download::detail::chosenHeightFile(kOut);
    const Args video = {"--format", "bestvideo+bestaudio/best", "--merge-output-format", "mp4"};
    const Args mp3 = {"--format", "bestaudio/best", "-x", "--audio-format", "mp3", "--audio-quality", "0"};
    const Args embedded = {"--embed-thumbnail", "--embed-metadata", "--embed-chapters"};
    // Joins argument groups in the order given, which lets a row say "the defaults, then these"
    // without repeating the defaults.
    const auto cat = [](std::initializer_list<Args> parts) {
        Args out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Designated initializers leave unnamed choices at their defaults, so a row shows just what it
    // changes; a changed default can break many rows at once.
    struct Case {
        const char* name;
        Choices choices;
        Args want;
    } cases[] = {
        {"video defaults", {}, video},
        {"audio defaults", {.Audio = true}, mp3},
        {"a height",
         {.Quality = "720"},
         {"--format", "bv*+ba/b", "-S", "res:720", "--merge-output-format", "mp4", "--print-to-file", "%(height)s",
          height}},
        {"a height not offered by the page",
         {.Quality = "240"},
         {"--format", "bv*+ba/b", "-S", "res:240", "--merge-output-format", "mp4", "--print-to-file", "%(height)s",
          height}},
        {"audio ignores the height", {.Audio = true, .Quality = "720"}, mp3},
        {"compatible video",
         {.PreferCompatible = true},
         {"--format", "bv*+ba/b", "-S", "vcodec:h264,acodec:aac", "--merge-output-format", "mp4"}},
        {"compatible before the height",
         {.Quality = "1080", .PreferCompatible = true},
         {"--format", "bv*+ba/b", "-S", "vcodec:h264,res:1080,acodec:aac", "--merge-output-format", "mp4",
          "--print-to-file", "%(height)s", height}},
        {"compatible means nothing for sound", {.Audio = true, .PreferCompatible = true}, mp3},
        {"m4a",
         {.Audio = true, .AudioFormat = "m4a"},
         {"--format", "bestaudio/best", "-S", "acodec:aac", "-x", "--audio-format", "m4a", "--audio-quality", "0"}},
        {"opus",
         {.Audio = true, .AudioFormat = "opus"},
         {"--format", "bestaudio/best", "-S", "acodec:opus", "-x", "--audio-format", "opus", "--audio-quality", "0"}},
        {"the audio format means nothing for a video", {.AudioFormat = "opus"}, video},
        {"subtitles in a video are embedded",
         {.Subtitles = true},
         cat({video, {"--write-subs", "--sub-langs", "tr,en", "--embed-subs", "--compat-options", "no-keep-subs"}})},
        {"subtitles with sound are files",
         {.Audio = true, .Subtitles = true, .SubtitleLanguages = "de,all"},
         cat({mp3, {"--write-subs", "--sub-langs", "de,all"}})},
        {"automatic captions alone",
         {.AutoSubtitles = true, .SubtitleLanguages = "tr"},
         cat({video, {"--write-auto-subs", "--sub-langs", "tr", "--embed-subs", "--compat-options", "no-keep-subs"}})},
        {"both kinds of subtitles",
         {.Audio = true, .Subtitles = true, .AutoSubtitles = true},
         cat({mp3, {"--write-subs", "--write-auto-subs", "--sub-langs", "tr,en"}})},
        {"languages without subtitles change nothing", {.SubtitleLanguages = "de"}, video},
        {"cover, metadata and chapters", {.EmbedMetadata = true}, cat({video, embedded})},
        {"cover in sound", {.Audio = true, .EmbedMetadata = true}, cat({mp3, embedded})},
        {"a range",
         {.Range = download::TimeRange{2, 5}},
         cat({video, {"--download-sections", "*2-5", "--force-keyframes-at-cuts", "--no-playlist"}})},
        {"everything in a video",
         {.Quality = "480",
          .PreferCompatible = true,
          .Subtitles = true,
          .SubtitleLanguages = "en",
          .EmbedMetadata = true,
          .Range = download::TimeRange{60, std::nullopt}},
         cat({{"--format", "bv*+ba/b", "-S", "vcodec:h264,res:480,acodec:aac", "--merge-output-format", "mp4",
               "--print-to-file", "%(height)s", height},
              {"--write-subs", "--sub-langs", "en", "--embed-subs", "--compat-options", "no-keep-subs"},
              embedded,
              {"--download-sections", "*60-99999999", "--force-keyframes-at-cuts", "--no-playlist"}})},
        {"everything in sound",
         {.Audio = true,
          .Quality = "480",
          .AudioFormat = "m4a",
          .AutoSubtitles = true,
          .EmbedMetadata = true,
          .Range = download::TimeRange{0, 30}},
         cat({{"--format", "bestaudio/best", "-S", "acodec:aac", "-x", "--audio-format", "m4a", "--audio-quality", "0",
               "--write-auto-subs", "--sub-langs", "tr,en"},
              embedded,
              {"--download-sections", "*0-30", "--force-keyframes-at-cuts", "--no-playlist"}})},
    };
    // The trace adds the row's name to failures raised inside Middle as well, where the row would
    // otherwise be unknown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Middle(c.choices), c.want);
    }
    // The chosen height is written in a folder of the job's, which is never delivered.
    EXPECT_EQ(platform::DirName(platform::DirName(height)), kOut);
}

// The request's choices: what it leaves out takes the defaults; bad values are refused.
TEST(RequestChoices, DefaultsAndTheirChecks) {
    // The fourth value is the quality. It is empty here, which must be accepted and mean the same
    // as the default choices.
    download::Request req{"https://v.example/x", "/d", "video", "", "T"};
    auto c = download::requestChoices(req);
    ASSERT_TRUE(c) << c.error().Text();
    // Comparing the built arguments instead of the fields lets an empty quality be stored in
    // either form, as long as the command line is the same.
    EXPECT_EQ(Build(*c), Build(Choices{}));

    // Assigning a whole new request resets the fields set by name, so nothing carries over from
    // the case above.
    req = {"https://v.example/x", "/d", "audio", "2160", "T"};
    req.PreferCompatible = true;
    req.AudioFormat = "opus";
    // The two subtitle flags get opposite values, so a mix-up between them would show in the
    // expectations below.
    req.Subtitles = false;
    req.AutoSubtitles = true;
    // Blanks around the codes are dropped while case and order stay: " de , en-US " becomes
    // "de,en-US".
    req.SubtitleLanguages = " de , en-US ";
    req.EmbedMetadata = true;
    // Only a start is given: "1:00" is one minute, so the range expected below is 60 seconds with
    // no end.
    req.RangeStart = "1:00";
    c = download::requestChoices(req);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_TRUE(c->Audio);
    EXPECT_EQ(c->Quality, "2160");
    EXPECT_TRUE(c->PreferCompatible);
    EXPECT_EQ(c->AudioFormat, "opus");
    EXPECT_FALSE(c->Subtitles);
    EXPECT_TRUE(c->AutoSubtitles);
    EXPECT_EQ(c->SubtitleLanguages, "de,en-US");
    EXPECT_TRUE(c->EmbedMetadata);
    EXPECT_EQ(c->Range, (download::TimeRange{60, std::nullopt}));

    // Each row spoils one field of a valid request. The change is a plain function pointer, so
    // these lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*change)(download::Request&);
        const char* error;
    } bad[] = {
        {"quality", [](download::Request& r) { r.Quality = "1080p"; },
         "geçersiz kalite (1080p): en iyi (best) ya da bir video yüksekliği (ör. 1080) olmalı"},
        {"quality with a leading zero", [](download::Request& r) { r.Quality = "0720"; },
         "geçersiz kalite (0720): en iyi (best) ya da bir video yüksekliği (ör. 1080) olmalı"},
        {"audio format", [](download::Request& r) { r.AudioFormat = "flac"; },
         "geçersiz ses biçimi (flac): mp3, m4a ya da opus olmalı"},
        {"languages", [](download::Request& r) { r.SubtitleLanguages = "tr;--exec=calc"; },
         "geçersiz altyazı dilleri (tr;--exec=calc): virgülle ayrılmış dil kodları yazılmalı (ör. tr,en)"},
        {"empty languages", [](download::Request& r) { r.SubtitleLanguages = ""; },
         "geçersiz altyazı dilleri (): virgülle ayrılmış dil kodları yazılmalı (ör. tr,en)"},
        {"range", [](download::Request& r) { r.RangeEnd = "0:3o"; },
         "geçersiz bitiş zamanı (0:3o): saniye, dakika:saniye ya da saat:dakika:saniye olarak yazılmalı (ör. 90, "
         "1:30, 1:02:03)"},
        {"range on a playlist",
         [](download::Request& r) {
             // The link names a video and a list together, and with a range it still counts as a
             // playlist. The end time "10" is valid, so the link alone causes the refusal.
             r.URL = "https://v.example/watch?v=abc&list=PL1";
             r.RangeEnd = "10";
         },
         "zaman aralığı yalnızca tek bir video için seçilebilir: bu bağlantı bir oynatma listesi"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // A fresh valid request for each row keeps one row's bad value from causing the error
        // expected in the next.
        download::Request r{"https://v.example/x", "/d", "video", "best", "T"};
        b.change(r);
        auto got = download::requestChoices(r);
        // This has to stop the test, because error() may be read only when the result holds no
        // value.
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), b.error);
    }
    // A playlist link without a range is fine.
    EXPECT_TRUE(download::requestChoices({"https://v.example/playlist?list=PL1", "/d", "video", "best", ""}));
}

// The last line written decides, and heights are compared as numbers. For "240" with "1080\n360\n"
// the note names 360p; for "720" with "1080\n480\n" there is none, since 480 is within the limit.
// As text "1080" would sort before "999", which is why that row exists. A height of "NA", an empty
// file and a quality that is no number give no note.
TEST(NearestQualityNote, SaysWhenTheHeightChosenIsAboveTheLimit) {
    struct Case {
        // `asked` is the requested quality and `written` the content of the height file, with line
        // ends as they may occur: none, "\n" or "\r\n".
        const char *asked, *written;
        std::optional<std::string> note;
    } cases[] = {
        {"240", "360\n", "240p ya da altı yok; en yakın kalite 360p indirildi"},
        {"720", "1080", "720p ya da altı yok; en yakın kalite 1080p indirildi"},
        {"999", "1080\r\n", "999p ya da altı yok; en yakın kalite 1080p indirildi"},  // longer number
        {"240", "1080\n360\n", "240p ya da altı yok; en yakın kalite 360p indirildi"},  // a retry's line counts
        {"720", "720\n", std::nullopt},
        {"720", "480\n", std::nullopt},
        {"1080", "360\n", std::nullopt},
        {"720", "1080\n480\n", std::nullopt},
        {"720", "NA\n", std::nullopt},
        {"720", "", std::nullopt},
        {"best", "2160\n", std::nullopt},
        {"", "2160\n", std::nullopt},
    };
    // Both inputs are printed on failure because these rows have no names.
    for (const auto& c : cases) {
        EXPECT_EQ(download::detail::nearestQualityNote(c.asked, c.written), c.note) << c.asked << " " << c.written;
    }
}

}  // namespace
