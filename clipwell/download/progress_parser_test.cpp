/*
 * Checks the parser of yt-dlp's output lines, mostly table by table: progress lines, cleaned speed
 * and time texts, status lines, the job percentage with its stage text, and the names of part
 * files. The table loops pair an input with its expected result and print the input when a check
 * fails, so the failing row can be found. The last test leaves the parser and checks the JSON
 * payloads of the events. The tests share no state and can run in any order.
 */
#include "download/progress_parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "download/events.h"
#include "json/json.h"

namespace {

namespace detail = download::detail;

// The marker has to open the line in exactly this case, and two ";;;" separators have to follow; a
// leading space, "[Progress]" or a single separator refuses the line. A third separator and what
// comes after it are dropped. An unreadable percentage refuses nothing: "abc%" still gives ok with
// 0, so speed and time are kept.
TEST(ParseProgressLine, Cases) {
    struct Case {
        const char* line;
        bool ok;
        double percent;
        const char* speed;
        const char* eta;
    } cases[] = {
        {"[progress]  45.2%;;;1.20MiB/s;;;00:31", true, 45.2, "1.20MiB/s", "00:31"},
        {"[progress]abc%;;; NA ;;;Unknown", true, 0, "Hesaplanıyor", "Hesaplanıyor"},
        {"[progress]100.0%;;;   1.57MiB/s;;;00:00", true, 100, "1.57MiB/s", "00:00"},
        {"[progress] 7%;;;unknown;;;na;;;ignored;;;too", true, 7, "Hesaplanıyor", "Hesaplanıyor"},
        {"[progress]12.5;;;;;;", true, 12.5, "Hesaplanıyor", "Hesaplanıyor"},
        // NaN or infinity would poison the job's percentage: they count as no number.
        {"[progress]nan%;;;1KiB/s;;;00:01", true, 0, "1KiB/s", "00:01"},
        {"[progress]inf%;;;1KiB/s;;;00:01", true, 0, "1KiB/s", "00:01"},
        {"[progress]1e400%;;;1KiB/s;;;00:01", true, 0, "1KiB/s", "00:01"},
        {"[progress]45.2%;;;1.20MiB/s", false, 0, "", ""},
        {"[Progress]45.2%;;;1.20MiB/s;;;00:31", false, 0, "", ""},
        {" [progress]45.2%;;;1.20MiB/s;;;00:31", false, 0, "", ""},
        {"[download]  45.2% of 10MiB", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        auto r = detail::ParseProgressLine(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        // For a refused line only ok is checked; the other values in its row are fillers.
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(r.percent, c.percent) << c.line;
        EXPECT_EQ(r.speed, c.speed) << c.line;
        EXPECT_EQ(r.eta, c.eta) << c.line;
    }
}

// Percentages read exactly as a full decimal reader reads them: the short
// forms yt-dlp prints and the long ones past any shortcut.
TEST(ParseProgressLine, PercentagesAreReadExactly) {
    // The list goes from a missing digit on one side of the point and leading zeros to exponents,
    // 17 decimals and an integer too large for a signed 64-bit value.
    const char* texts[] = {"99.95",
                           "0.1",
                           "0.3",
                           "45.2",
                           "100.0",
                           "7",
                           "5.",
                           ".5",
                           "00012.50",
                           "33.333333333333",
                           "123456789012345",
                           "1234567.891234",
                           "1234567.8912345",
                           "0.12345678901234567",
                           "1e2",
                           "2.5E-1",
                           "12345678901234567890"};
    for (const char* t : texts) {
        double want = 0;
        // The check below uses plain equality, since EXPECT_DOUBLE_EQ lets a difference of a few
        // last-place units pass. Reading "0.3" as 3 * 0.1 would give 0.30000000000000004 and fail
        // here.
        std::from_chars(t, t + std::strlen(t), want);
        EXPECT_EQ(detail::ParseProgressLine(std::string("[progress]") + t + "%;;;a;;;b").percent, want) << t;
    }
}

TEST(CleanMetric, Cases) {
    // Case and surrounding blanks don't matter, but the word has to be whole: "Unknowns" and "N/A"
    // come back as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Hesaplanıyor"},     {"  ", "Hesaplanıyor"},           {"NA", "Hesaplanıyor"},
        {" na ", "Hesaplanıyor"}, {"UNKNOWN", "Hesaplanıyor"},      {" 1.2MiB/s ", "1.2MiB/s"},
        {"N/A", "N/A"},           {" Unknown B/s", "Hesaplanıyor"}, {"Unknown ETA", "Hesaplanıyor"},
        {"Unknowns", "Unknowns"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(detail::cleanMetric(in), out) << in;
}

// Only the [download] destination starts a new download; the same word after [ExtractAudio] names
// the converted file and must not move the part count. File names lose their folders with either
// kind of slash, and quotes end the name even when more text follows.
TEST(ParseStatusLine, Cases) {
    struct Case {
        const char* line;
        bool ok;
        const char* stage;
        const char* file;
        bool newDownload;
        double percent;
    } cases[] = {
        {"[download] C:\\Users\\a\\Video.mp4 has already been downloaded", true, "Zaten indirilmiş", "Video.mp4", false,
         100},
        {"[download] \"/tmp/x/My clip.mp4\" has already been downloaded and merged", true, "Zaten indirilmiş",
         "My clip.mp4", false, 100},
        {"[download] Destination: /tmp/out/clip.f137.mp4", true, "İndirme hazırlanıyor", "clip.f137.mp4", true, 0},
        {"[ExtractAudio] Destination: C:\\d\\song.mp3", true, "MP3 dönüştürülüyor", "song.mp3", false, 92},
        {"[Merger] Merging formats into \"C:\\Users\\a\\Velantra Download\\Film.mp4\"", true, "Birleştiriliyor",
         "Film.mp4", false, 95},
        {"[Merger] Merging formats into", true, "Birleştiriliyor", "", false, 95},
        {"[info] Writing video subtitles to: out/Sample clip (1).tr.vtt", true, "Altyazı indiriliyor",
         "Sample clip (1).tr.vtt", false, 0},
        {"[download] destination: lower case is not the marker", false, "", "", false, 0},
    };
    for (const auto& c : cases) {
        auto r = detail::parseStatusLine(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(r.stage, c.stage) << c.line;
        EXPECT_EQ(r.file, c.file) << c.line;
        EXPECT_EQ(r.newDownload, c.newDownload) << c.line;
        EXPECT_EQ(r.percent, c.percent) << c.line;
        EXPECT_EQ(r.downloads, 0) << c.line;
    }
}

// The announcement of the formats tells how many downloads the job makes;
// it shows nothing itself.
TEST(ParseStatusLine, AnnouncedFormats) {
    // The count comes from the list after the colon, not from the number before "format(s)": "1
    // format(s): 137+140" makes two downloads. Both "+" and "," separate entries. An empty list or
    // a tag other than [info] leaves the line unrecognised.
    const std::pair<const char*, int> cases[] = {
        {"[info] clip: Downloading 1 format(s): 18", 1},
        {"[info] clip: Downloading 1 format(s): 0+1", 2},
        {"[info] dQw-4_9: Downloading 1 format(s): 137+140", 2},
        {"[info] clip: Downloading 2 format(s): 18, 22", 2},
        {"[info] clip: Downloading 1 format(s):", 0},
        {"[info] clip: Downloading 1 time ranges: 2.0-5.0", 0},
        {"[generic] clip: Downloading 1 format(s): 18", 0},
    };
    for (auto [line, downloads] : cases) {
        auto r = detail::parseStatusLine(line);
        EXPECT_EQ(r.ok, downloads > 0) << line;
        EXPECT_EQ(r.downloads, downloads) << line;
        EXPECT_EQ(r.stage, "") << line;
        EXPECT_EQ(r.file, "") << line;
    }
}

TEST(CutAfter, FindsTheFirstMarker) {
    // The cut is at the first colon, leaving " b :  c  "; only the ends are trimmed, so the later
    // colon and the inner blanks stay.
    auto r = detail::cutAfter("a: b :  c  ", ":");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.rest, "b :  c");
    r = detail::cutAfter("abc", ":");
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.rest, "");
}

// Mode "audio" scales raw to 88, so 50 gives 44 whatever the part. For a video with no count
// announced, the first part covers 0 to 46, the second 46 to 90 and later ones 90 to 95: part 2 at
// 50 gives 46 + 22 = 68. A video announced as one download shows raw itself.
TEST(CalculateDisplayPercent, Table) {
    // downloads: what the tool announced (0: nothing yet).
    struct Case {
        const char* mode;
        int downloads;
        std::int64_t part;
        double raw;
        double want;
    } cases[] = {
        {"audio", 0, 1, 50, 44},   {"audio", 0, 3, 100, 88},  {"video", 0, 0, 100, 46},  {"video", 0, 1, 50, 23},
        {"video", 0, 2, 50, 68},   {"video", 0, 2, 100, 90},  {"video", 0, 3, 100, 95},  {"video", 0, 7, 0, 90},
        {"video", 0, 1, -10, 0},   {"video", 0, 3, 500, 100}, {"Audio", 0, 1, 100, 46},  {"video", 1, 1, 91, 91},
        {"video", 1, 1, 100, 100}, {"video", 1, 2, 50, 50},   {"video", 1, 1, 500, 100}, {"video", 2, 1, 91, 41.86},
        {"video", 2, 2, 50, 68},   {"audio", 1, 1, 50, 44},
    };
    // The limit applies to the result, not to raw: part 3 at 500 gives 90 + 25 = 115, shown as
    // 100, where limiting raw first would give 95. The mode is case-sensitive, so "Audio" gets the
    // video scale.
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(detail::calculateDisplayPercent(c.mode, c.downloads, c.part, c.raw), c.want)
            << c.mode << " " << c.downloads << " " << c.part << " " << c.raw;
    }
    EXPECT_EQ(detail::stageForPart("audio", 1, 1), "Ses indiriliyor");
    EXPECT_EQ(detail::stageForPart("video", 0, 1), "Video indiriliyor");
    EXPECT_EQ(detail::stageForPart("video", 0, 2), "Ses indiriliyor");
    EXPECT_EQ(detail::stageForPart("video", 2, 2), "Ses indiriliyor");
    EXPECT_EQ(detail::stageForPart("video", 1, 2), "Video indiriliyor");  // one file: no sound part
}

TEST(IsPartFile, Names) {
    // The ".f" piece needs an ID before the extension and a name in front of it; a blank inside
    // the piece rules it out, so ordinary titles with ".f" in them are not taken for parts.
    const std::pair<const char*, bool> cases[] = {
        {"clip.f137.mp4", true}, {"My clip.f251-drc.webm", true}, {"clip.f0.mp4", true}, {"clip.mp4", false},
        {"clip.f.mp4", false},   {"Film.from a.mp4", false},      {".f137", false},      {"clip", false},
        {"a.fx y.mp4", false},
    };
    for (auto [name, want] : cases) EXPECT_EQ(detail::isPartFile(name), want) << name;
}

TEST(Payloads, AreCompactJSONWithEveryField) {
    // The whole text is compared, so the field order matters too, and fields the initialiser
    // leaves out, such as waitingSeconds and action, must still be written.
    EXPECT_EQ(
        download::PayloadJSON(download::ProgressEvent{"job-1", 45.5, "", "", "", "Hazırlanıyor"}),
        R"({"jobId":"job-1","percent":45.5,"speed":"","eta":"","currentFile":"","stage":"Hazırlanıyor","waitingSeconds":0})");
    EXPECT_EQ(download::PayloadJSON(download::FinishedEvent{"job-2", true, "İndirme tamamlandı"}),
              R"({"jobId":"job-2","success":true,"message":"İndirme tamamlandı","action":""})");
    // Raw bytes of a tool line still make valid JSON.
    auto text = download::PayloadJSON(download::JobEvent{"job-3", "ERROR \xff\xfe <x>\x01"});
    // Bytes ff and fe never occur in UTF-8, and 01 may not stand unescaped in a JSON string. Only
    // that the result parses is checked, not what replaces them.
    EXPECT_TRUE(json::Parse(text).has_value()) << text;
}

}  // namespace
