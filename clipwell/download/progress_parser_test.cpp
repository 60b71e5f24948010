#include "download/progress_parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "download/service.h"
#include "json/json.h"
#include "support/downloadrecorder.h"

namespace {

using downloadtest::Recorded;
using downloadtest::Recorder;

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
        auto r = download::ParseProgressLine(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(r.percent, c.percent) << c.line;
        EXPECT_EQ(r.speed, c.speed) << c.line;
        EXPECT_EQ(r.eta, c.eta) << c.line;
    }
}

// Percentages read exactly as a full decimal reader reads them: the short
// forms yt-dlp prints and the long ones past any shortcut.
TEST(ParseProgressLine, PercentagesAreReadExactly) {
    const char* texts[] = {"99.95", "0.1", "0.3", "45.2", "100.0", "7", "5.", ".5", "00012.50", "33.333333333333",
                           "123456789012345", "1234567.891234", "1234567.8912345", "0.12345678901234567", "1e2",
                           "2.5E-1", "12345678901234567890"};
    for (const char* t : texts) {
        double want = 0;
        std::from_chars(t, t + std::strlen(t), want);
        EXPECT_EQ(download::ParseProgressLine(std::string("[progress]") + t + "%;;;a;;;b").percent, want) << t;
    }
}

TEST(CleanMetric, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Hesaplanıyor"}, {"  ", "Hesaplanıyor"}, {"NA", "Hesaplanıyor"}, {" na ", "Hesaplanıyor"},
        {"UNKNOWN", "Hesaplanıyor"}, {" 1.2MiB/s ", "1.2MiB/s"}, {"N/A", "N/A"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(download::cleanMetric(in), out) << in;
}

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
        {"[info] clip: Downloading 1 format(s): 0+1", false, "", "", false, 0},
        {"[download] destination: lower case is not the marker", false, "", "", false, 0},
    };
    for (const auto& c : cases) {
        auto r = download::parseStatusLine(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(r.stage, c.stage) << c.line;
        EXPECT_EQ(r.file, c.file) << c.line;
        EXPECT_EQ(r.newDownload, c.newDownload) << c.line;
        EXPECT_EQ(r.percent, c.percent) << c.line;
    }
}

TEST(CutAfter, FindsTheFirstMarker) {
    auto r = download::cutAfter("a: b :  c  ", ":");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.rest, "b :  c");
    r = download::cutAfter("abc", ":");
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.rest, "");
}

TEST(CalculateDisplayPercent, Table) {
    struct Case {
        const char* mode;
        std::int64_t part;
        double raw;
        double want;
    } cases[] = {
        {"audio", 1, 50, 44},   {"audio", 3, 100, 88},  {"video", 0, 100, 46}, {"video", 1, 50, 23},
        {"video", 2, 50, 68},   {"video", 2, 100, 90},  {"video", 3, 100, 95}, {"video", 7, 0, 90},
        {"video", 1, -10, 0},   {"video", 3, 500, 100}, {"Audio", 1, 100, 46},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(download::calculateDisplayPercent(c.mode, c.part, c.raw), c.want)
            << c.mode << " " << c.part << " " << c.raw;
    }
    EXPECT_EQ(download::stageForPart("audio", 1), "Ses indiriliyor");
    EXPECT_EQ(download::stageForPart("video", 1), "Video indiriliyor");
    EXPECT_EQ(download::stageForPart("video", 2), "Ses indiriliyor");
}

// Feeds output straight into a registered job's progress state: the parsing
// path of the service without a process. Every change of the state is sent
// here; the pacing of events has tests of its own.
class LineFeed : public ::testing::Test {
protected:
    void Register(const std::string& mode) {
        ASSERT_TRUE(svc.registerJob(id, mode, std::stop_source()));
        stream = download::streamScan{id};
    }
    void Feed(std::string_view text) { svc.scanOutput(stream, text); }
    void End() { svc.scanOutput(stream, {}, true); }
    std::vector<Recorded> Events() { return rec->Events(); }
    std::vector<std::string> Logs() {
        std::vector<std::string> out;
        for (const auto& e : rec->Events()) {
            if (e.name == "download:log") out.push_back(e.Job()->Message);
        }
        return out;
    }
    const download::ProgressEvent& LastProgress() {
        all = rec->Events();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->Progress()) return *it->Progress();
        }
        static download::ProgressEvent none;
        ADD_FAILURE() << "no progress event";
        return none;
    }

    engine::Manager engines{platform::Paths{}};
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    download::Service svc{engines, rec, download::sleepFor, download::ProgressPace{.interval = std::chrono::milliseconds(0)}};
    std::string id = "job-1";
    download::streamScan stream;
    std::vector<Recorded> all;
};

TEST_F(LineFeed, VideoJobFillsTheBarAcrossBothDownloadsAndTheMerge) {
    Register("video");
    Feed("[progress]  0.0%;;;NA;;;NA\n");
    EXPECT_EQ(LastProgress().Stage, "Video indiriliyor");
    for (int raw = 10; raw <= 100; raw += 10) Feed("[progress]" + std::to_string(raw) + "%;;;1MiB/s;;;00:01\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 46);
    EXPECT_EQ(LastProgress().Speed, "1MiB/s");
    Feed("[download] Destination: /tmp/out/clip.f140.m4a\n");
    EXPECT_EQ(LastProgress().Stage, "İndirme hazırlanıyor");
    EXPECT_EQ(LastProgress().CurrentFile, "clip.f140.m4a");
    EXPECT_EQ(LastProgress().Speed, "");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 46);
    Feed("[progress] 50.0%;;;2MiB/s;;;00:02\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 68);
    EXPECT_EQ(LastProgress().Stage, "İndirme hazırlanıyor");  // a status stage stays while progress follows
    Feed("[Merger] Merging formats into \"/tmp/out/My Clip.mp4\"\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 95);
    EXPECT_EQ(LastProgress().Stage, "Birleştiriliyor");
    EXPECT_EQ(LastProgress().CurrentFile, "My Clip.mp4");
    // A late progress line of a small raw value never pulls the bar back.
    Feed("[progress]  1.0%;;;1MiB/s;;;00:01\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 95);
    double last = 0;
    for (double p : downloadtest::Percents(Events())) {
        EXPECT_GE(p, last);
        last = p;
    }
}

TEST_F(LineFeed, AudioJobConvertsAt92) {
    Register("audio");
    Feed("[progress]50%;;;1MiB/s;;;00:01\n");
    EXPECT_EQ(LastProgress().Stage, "Ses indiriliyor");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 44);
    Feed("[ExtractAudio] Destination: /tmp/out/song.mp3\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 92);
    EXPECT_EQ(LastProgress().Stage, "MP3 dönüştürülüyor");
    EXPECT_EQ(LastProgress().CurrentFile, "song.mp3");
}

TEST_F(LineFeed, AClearFallStartsTheNextDownloadASmallOneDoesNot) {
    Register("video");
    Feed("[progress]80%;;;a;;;b\n[progress]76%;;;a;;;b\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 36.8);  // 76 in the first download shows no fall
    Feed("[progress]100%;;;a;;;b\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 46);  // still the first download
    Feed("[progress]2%;;;a;;;b\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 46.88);  // the second one began
    EXPECT_EQ(LastProgress().Stage, "Video indiriliyor");  // set only while "Hazırlanıyor"
    Feed("[progress]50%;;;a;;;b\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 68);
}

TEST_F(LineFeed, AlreadyDownloadedJumpsTo100) {
    Register("video");
    Feed("[download] /tmp/out/clip.mp4 has already been downloaded\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 100);
    EXPECT_EQ(LastProgress().Stage, "Zaten indirilmiş");
    EXPECT_EQ(LastProgress().CurrentFile, "clip.mp4");
}

TEST_F(LineFeed, RetryNoticeKeepsThePercentAndStaysUntilAStatusLine) {
    Register("video");
    Feed("[progress]50%;;;1MiB/s;;;00:01\n");
    svc.emitRetryProgress(id, 1, 5, std::chrono::seconds(3));
    auto p = LastProgress();
    EXPECT_EQ(p.Stage, "Bağlantı kontrol ediliyor");
    EXPECT_EQ(p.CurrentFile, "İnternet bağlantısı bekleniyor - tekrar deneme 1/5 (3s)");
    EXPECT_EQ(p.Speed, "");
    EXPECT_EQ(p.ETA, "");
    EXPECT_DOUBLE_EQ(p.Percent, 23);
    svc.emitRetryProgress(id, 4, 5, std::chrono::milliseconds(13999));
    EXPECT_EQ(LastProgress().CurrentFile, "İnternet bağlantısı bekleniyor - tekrar deneme 4/5 (13s)");
    Feed("[progress]60%;;;1MiB/s;;;00:01\n");
    EXPECT_EQ(LastProgress().Stage, "Bağlantı kontrol ediliyor");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 27.6);
    Feed("[download] Destination: /tmp/out/a.m4a\n");
    EXPECT_EQ(LastProgress().Stage, "İndirme hazırlanıyor");
    EXPECT_EQ(LastProgress().CurrentFile, "a.m4a");
}

TEST_F(LineFeed, ErrorLinesGoToTheLog) {
    Register("video");
    Feed("  ERROR: [generic] Unable to download webpage: HTTP Error 503  \r\n");
    Feed("[progress]two;;;pieces\n");
    Feed("plain line\n\n   \n");
    Feed("[progress]10%;;;a;;;b ERROR\n");
    auto ev = Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "download:log");
    EXPECT_EQ(ev[0].Job()->JobID, id);
    EXPECT_EQ(ev[0].Job()->Message, "ERROR: [generic] Unable to download webpage: HTTP Error 503");
    EXPECT_EQ(ev[1].name, "download:progress");  // a progress line is never a log line
}

// The retry rule looks at every line, whatever else the line is: status,
// progress (speed and time texts included), log or nothing, in any case.
TEST_F(LineFeed, TheRetryRuleSeesEveryKindOfLine) {
    const struct {
        const char* text;
        bool retryable;
    } cases[] = {
        {"[download] Destination: /tmp/DNS-talk.mp4\n", true},
        {"[progress]10%;;;Connection Reset;;;b\n", true},
        {"[progress]two;;;timed out\n", true},
        {"plain remote end closed connection\n", true},
        {"ERROR: HTTP Error 404: Not Found\n", false},
        {"[progress]10%;;;1.00MiB/s;;;00:01\n", false},
        {"ERROR: timeout\nERROR: Private video\n", false},
        {"ERROR: this video is unavailable\n[progress]1%;;;timeout;;;x\n", false},
        {"   \n\n", false},
    };
    for (const auto& c : cases) {
        download::streamScan s{id};
        svc.scanOutput(s, c.text, true);
        EXPECT_EQ(s.evidence.retryable(), c.retryable) << c.text;
        EXPECT_EQ(s.evidence.retryable(), download::isRetryableDownloadError(c.text)) << c.text;
    }
}

TEST_F(LineFeed, LinesAreCutAtLineFeedsWhereverTheChunksEnd) {
    Register("video");
    const std::string text =
        "ERROR first\r\nERROR sec\rond\r\r\nERROR third\n[progress]10%;;;a;;;b\n"
        "ERROR: connection reset\nERROR last without feed";
    for (char c : text) Feed(std::string_view(&c, 1));
    EXPECT_EQ(Logs(), (std::vector<std::string>{"ERROR first", "ERROR sec\rond", "ERROR third",
                                                "ERROR: connection reset"}));
    EXPECT_TRUE(stream.evidence.retryable());  // a phrase put together from one-byte pieces
    End();
    EXPECT_EQ(Logs().back(), "ERROR last without feed");
    EXPECT_EQ(downloadtest::Percents(Events()).size(), 1u);
}

TEST_F(LineFeed, AnOverlongLineIsSkippedAndReadingGoesOn) {
    Register("video");
    const std::string longLine = "ERROR timeout " + std::string(2 << 20, 'x');
    // In chunks as a pipe delivers them, with the next lines in the same chunk as its end.
    Feed("ERROR before\n");
    for (std::size_t i = 0; i < longLine.size(); i += 65536) Feed(std::string_view(longLine).substr(i, 65536));
    Feed("\n[progress]50%;;;a;;;b\nERROR after\n");
    EXPECT_EQ(Logs(), (std::vector<std::string>{"ERROR before", "ERROR after"}));
    EXPECT_FALSE(stream.evidence.retryable());  // the skipped line counts for nothing
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 23);
    // Exactly at the limit a line is still read; one byte more and it is not,
    // also when it comes in one piece.
    const std::string atLimit = "ERROR " + std::string(download::kMaxLineBytes - 6, 'a');
    Feed(atLimit + "\n");
    EXPECT_TRUE(Logs().back() == atLimit);
    Feed("ERROR timeout" + std::string(download::kMaxLineBytes - 12, 'b') + "\nERROR ok\n");
    EXPECT_EQ(Logs().size(), 4u);
    EXPECT_EQ(Logs().back(), "ERROR ok");
    EXPECT_FALSE(stream.evidence.retryable());
}

TEST_F(LineFeed, NothingHappensForAJobThatHasEnded) {
    Register("video");
    svc.removeJob(id);
    Feed("[progress]50%;;;a;;;b\n[download] Destination: x\nERROR: still logged\n");
    svc.emitRetryProgress(id, 1, 5, std::chrono::seconds(3));
    auto ev = Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "download:log");
}

// Progress events are paced by the service's clock: at most one an interval
// from progress lines, stage changes at once, and the last state on request.
TEST(PacedProgress, ABurstOfLinesGivesAFewEventsAndTheExactLastState) {
    using namespace std::chrono_literals;
    std::chrono::steady_clock::time_point now{};
    engine::Manager engines{platform::Paths{}};
    auto rec = std::make_shared<Recorder>();
    download::Service svc{engines, rec, download::sleepFor,
                          download::ProgressPace{.interval = 40ms, .clock = [&now] { return now; }}};
    ASSERT_TRUE(svc.registerJob("job-1", "video", std::stop_source()));
    download::streamScan stream{"job-1"};
    // 20,000 progress lines over 200 ms; the second half is the second
    // download, announced by a status line. Each chunk holds the end of one
    // line and the start of the next, as a pipe may cut them.
    std::string text;
    for (int n = 0; n < 20000; ++n) {
        if (n == 10000) text += "[download] Destination: /tmp/out/second.m4a\n";
        text += "[progress]" + std::to_string((n % 10000) / 100.0) + "%;;;" + std::to_string(n) + "KiB/s;;;00:01\n";
    }
    for (std::size_t at = 0; at < text.size();) {
        std::size_t cut = text.find('\n', at);
        cut = cut == std::string::npos ? text.size() : std::min(cut + 35, text.size());
        svc.scanOutput(stream, std::string_view(text).substr(at, cut - at));
        at = cut;
        now += 10us;
    }
    svc.scanOutput(stream, {}, true);
    svc.flushProgress("job-1");
    svc.flushProgress("job-1");  // nothing new: nothing sent

    auto ev = rec->Events();
    // One at the start, one each 40 ms, the status line's and the last state.
    EXPECT_LE(ev.size(), 200u / 40 + 3) << rec->Trail();
    EXPECT_GE(ev.size(), 4u) << rec->Trail();
    int stageEvents = 0;
    double last = 0;
    for (const auto& e : ev) {
        ASSERT_NE(e.Progress(), nullptr);
        // An event shows one line's state: its speed (the line's number) and
        // the percentage that line gives.
        if (const std::string& speed = e.Progress()->Speed; !speed.empty()) {
            const int n = std::stoi(speed);
            EXPECT_EQ(speed, std::to_string(n) + "KiB/s");
            const double raw = (n % 10000) / 100.0;
            EXPECT_DOUBLE_EQ(e.Progress()->Percent, n < 10000 ? 0.46 * raw : 46 + 0.44 * raw) << speed;
        }
        EXPECT_GE(e.Progress()->Percent, last);
        last = e.Progress()->Percent;
        if (e.Progress()->Stage == "İndirme hazırlanıyor" && e.Progress()->Speed.empty()) {
            ++stageEvents;
            EXPECT_EQ(e.Progress()->CurrentFile, "second.m4a");
        }
    }
    EXPECT_EQ(stageEvents, 1);
    const auto& final = *ev.back().Progress();
    EXPECT_DOUBLE_EQ(final.Percent, 46 + 0.44 * 99.99);
    EXPECT_EQ(final.Speed, "19999KiB/s");
    EXPECT_EQ(final.ETA, "00:01");
    EXPECT_EQ(final.Stage, "İndirme hazırlanıyor");
    EXPECT_EQ(final.CurrentFile, "second.m4a");
}

TEST(Payloads, AreCompactJSONWithEveryField) {
    EXPECT_EQ(download::PayloadJSON(download::ProgressEvent{"job-1", 45.5, "", "", "", "Hazırlanıyor"}),
              R"({"jobId":"job-1","percent":45.5,"speed":"","eta":"","currentFile":"","stage":"Hazırlanıyor","waitingSeconds":0})");
    EXPECT_EQ(download::PayloadJSON(download::FinishedEvent{"job-2", true, "İndirme tamamlandı"}),
              R"({"jobId":"job-2","success":true,"message":"İndirme tamamlandı","action":""})");
    // Raw bytes of a tool line still make valid JSON.
    auto text = download::PayloadJSON(download::JobEvent{"job-3", "ERROR \xff\xfe <x>\x01"});
    EXPECT_TRUE(json::Parse(text).has_value()) << text;
}

}  // namespace
