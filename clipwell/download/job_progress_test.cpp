#include "download/job_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/output_scanner.h"

namespace {

using namespace std::chrono_literals;
namespace detail = download::detail;
using download::ProgressEvent;

// A scanner feeding one job's progress, joined as the download's task joins
// them, at the time the test sets; every event due is kept.
class Job : public detail::ScanListener {
public:
    Job(const std::string& mode, std::chrono::milliseconds interval)
        : progress(mode, interval), scanner(interval.count() == 0) {}
    void Feed(std::string_view text) { scanner.Feed(text, *this); }
    void End() { scanner.End(*this); }
    // The last state before an attempt ends.
    void Flush() {
        if (progress.Unsent()) take();
    }
    void Retry(int attempt, int retries, std::chrono::milliseconds wait) {
        progress.Retry(attempt, retries, wait);
        take();
    }
    void OnProgress(std::span<const double> percents, std::string_view speed, std::string_view eta) override {
        if (progress.Progress(now, percents, speed, eta)) take();
    }
    void OnStatus(const detail::statusLine& line) override {
        if (progress.Status(now, line)) take();
    }
    void OnErrorLine(std::string_view) override {}
    void take(int waitingSeconds = 0) {
        events.emplace_back();
        progress.Take(now, "job-1", events.back(), waitingSeconds);
    }

    detail::TimePoint now{};
    detail::JobProgress progress;
    detail::OutputScanner scanner;
    std::vector<ProgressEvent> events;
};

// Every change of the state is sent here; the pacing has tests of its own.
class EveryChange : public ::testing::Test {
protected:
    void Start(const std::string& mode) { job = std::make_unique<Job>(mode, 0ms); }
    void Feed(std::string_view text) { job->Feed(text); }
    void Retry(int attempt, int retries, std::chrono::milliseconds wait) { job->Retry(attempt, retries, wait); }
    const ProgressEvent& LastProgress() {
        if (job->events.empty()) {
            static ProgressEvent none;
            ADD_FAILURE() << "no progress event";
            return none;
        }
        return job->events.back();
    }
    std::vector<double> Percents() {
        std::vector<double> out;
        for (const auto& e : job->events) out.push_back(e.Percent);
        return out;
    }
    std::unique_ptr<Job> job;
};

TEST_F(EveryChange, VideoJobFillsTheBarAcrossBothDownloadsAndTheMerge) {
    Start("video");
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
    EXPECT_EQ(LastProgress().Stage, "Ses indiriliyor");  // data flows: no longer "İndirme hazırlanıyor"
    Feed("[Merger] Merging formats into \"/tmp/out/My Clip.mp4\"\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 95);
    EXPECT_EQ(LastProgress().Stage, "Birleştiriliyor");
    EXPECT_EQ(LastProgress().CurrentFile, "My Clip.mp4");
    // A late progress line of a small raw value never pulls the bar back.
    Feed("[progress]  1.0%;;;1MiB/s;;;00:01\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 95);
    double last = 0;
    for (double p : Percents()) {
        EXPECT_GE(p, last);
        last = p;
    }
}

TEST_F(EveryChange, AudioJobConvertsAt92) {
    Start("audio");
    Feed("[progress]50%;;;1MiB/s;;;00:01\n");
    EXPECT_EQ(LastProgress().Stage, "Ses indiriliyor");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 44);
    Feed("[ExtractAudio] Destination: /tmp/out/song.mp3\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 92);
    EXPECT_EQ(LastProgress().Stage, "MP3 dönüştürülüyor");
    EXPECT_EQ(LastProgress().CurrentFile, "song.mp3");
}

TEST_F(EveryChange, AClearFallStartsTheNextDownloadASmallOneDoesNot) {
    Start("video");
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

TEST_F(EveryChange, AlreadyDownloadedJumpsTo100) {
    Start("video");
    Feed("[download] /tmp/out/clip.mp4 has already been downloaded\n");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 100);
    EXPECT_EQ(LastProgress().Stage, "Zaten indirilmiş");
    EXPECT_EQ(LastProgress().CurrentFile, "clip.mp4");
}

TEST_F(EveryChange, RetryNoticeKeepsThePercentAndStaysUntilAStatusLine) {
    Start("video");
    Feed("[progress]50%;;;1MiB/s;;;00:01\n");
    Retry(1, 5, std::chrono::seconds(3));
    auto p = LastProgress();
    EXPECT_EQ(p.Stage, "Bağlantı kontrol ediliyor");
    EXPECT_EQ(p.CurrentFile, "İnternet bağlantısı bekleniyor - tekrar deneme 1/5 (3s)");
    EXPECT_EQ(p.Speed, "");
    EXPECT_EQ(p.ETA, "");
    EXPECT_DOUBLE_EQ(p.Percent, 23);
    Retry(4, 5, std::chrono::milliseconds(13999));
    EXPECT_EQ(LastProgress().CurrentFile, "İnternet bağlantısı bekleniyor - tekrar deneme 4/5 (13s)");
    Feed("[progress]60%;;;1MiB/s;;;00:01\n");
    EXPECT_EQ(LastProgress().Stage, "Bağlantı kontrol ediliyor");
    EXPECT_DOUBLE_EQ(LastProgress().Percent, 27.6);
    Feed("[download] Destination: /tmp/out/a.m4a\n");
    EXPECT_EQ(LastProgress().Stage, "İndirme hazırlanıyor");
    EXPECT_EQ(LastProgress().CurrentFile, "a.m4a");
}

// What yt-dlp prints, as captured from it (a plain MP4, a DASH manifest of
// two formats in fragments, a resumed download), through the scanner to the
// events: where the bar stands, what the stage says, and that while data
// flows it never says "İndirme hazırlanıyor" or shows yt-dlp's English.
TEST(CapturedOutput, TheBarAndTheStageTellWhatHappens) {
    const std::string oneFormatStart =
        "[generic] Extracting URL: http://127.0.0.1:8080/small.mp4\n"
        "[generic] small: Downloading webpage\n"
        "[info] small: Downloading 1 format(s): 18\n"
        "[download] Destination: /tmp/out/small.mp4\n"
        "[progress]  0.3%;;; Unknown B/s;;;Unknown\n";
    const std::string twoFormatsStart =
        "[info] clip: Downloading 1 format(s): 137+140\n"
        "[dashsegments] Total fragments: 3\n"
        "[download] Destination: /tmp/out/clip.f137.mp4\n"
        "[progress] 33.3%;;; 236.42KiB/s;;;00:00\n"
        "[progress]  0.7%;;; 155.86KiB/s;;;00:01\n"
        "[progress] 48.1%;;;  12.07MiB/s;;;00:00\n"
        "[progress] 66.7%;;;  15.91MiB/s;;;00:00\n"
        "[progress] 48.0%;;; 196.40KiB/s;;;00:00\n";
    // Subtitles come first, a download of their own beside the formats.
    const std::string subtitleStart =
        "[info] page-1: Downloading subtitles: tr\n"
        "[info] page-1: Downloading 1 format(s): 0\n"
        "[info] Writing video subtitles to: out/Sample clip (1).tr.vtt\n"
        "[download] Destination: out/Sample clip (1).tr.vtt\n"
        "[progress]100.0%;;; Unknown B/s;;;Unknown\n"
        "[progress]100.0%;;;2.90KiB/s;;;NA\n";
    // A resumed job whose video part an earlier attempt finished.
    const std::string resumedStart =
        "[info] clip: Downloading 1 format(s): 137+140\n"
        "[download] /tmp/out/clip.f137.mp4 has already been downloaded\n";
    struct Case {
        const char* name;
        const char* mode;
        std::string text;
        double percent;
        const char* stage;
        const char* speed;
        const char* eta;
    } cases[] = {
        {"one format: the whole width", "video", oneFormatStart + "[progress] 91.0%;;;  96.49MiB/s;;;00:00\n", 91,
         "Video indiriliyor", "96.49MiB/s", "00:00"},
        {"one format, nothing known yet", "video", oneFormatStart, 0.3, "Video indiriliyor", "Hesaplanıyor",
         "Hesaplanıyor"},
        {"one format's end", "video", oneFormatStart + "[progress]100.0%;;;48.22MiB/s;;;NA\n", 100, "Video indiriliyor",
         "48.22MiB/s", "Hesaplanıyor"},
        {"an older yt-dlp's words", "video", oneFormatStart + "[progress] 5.0%;;;Unknown speed;;;Unknown ETA\n", 5,
         "Video indiriliyor", "Hesaplanıyor", "Hesaplanıyor"},
        // Fragments are counted first, bytes after: the fall is not a new download.
        {"two formats: the video's part", "video", twoFormatsStart + "[progress] 91.0%;;; 1MiB/s;;;00:01\n", 0.46 * 91,
         "Video indiriliyor", "1MiB/s", "00:01"},
        {"two formats: the sound's part", "video",
         twoFormatsStart + "[progress]100.0%;;;13.01MiB/s;;;NA\n"
                           "[download] Destination: /tmp/out/clip.f140.m4a\n"
                           "[progress] 50.0%;;; 2MiB/s;;;00:01\n",
         68, "Ses indiriliyor", "2MiB/s", "00:01"},
        {"two formats merged", "video",
         twoFormatsStart + "[download] Destination: /tmp/out/clip.f140.m4a\n[progress]100.0%;;;1MiB/s;;;NA\n"
                           "[Merger] Merging formats into \"/tmp/out/clip.mp4\"\n",
         95, "Birleştiriliyor", "", ""},
        {"resumed: the finished part counts", "video", resumedStart, 46, "Zaten indirilmiş", "", ""},
        {"resumed: the rest follows", "video",
         resumedStart + "[download] Destination: /tmp/out/clip.f140.m4a\n[progress] 50.0%;;; 2MiB/s;;;00:01\n", 68,
         "Ses indiriliyor", "2MiB/s", "00:01"},
        {"the merged file is there already", "video",
         "[info] clip: Downloading 1 format(s): 137+140\n"
         "[download] /tmp/out/clip.mp4 has already been downloaded\n",
         100, "Zaten indirilmiş", "", ""},
        {"a subtitle moves no bar", "video", subtitleStart, 0, "Altyazı indiriliyor", "2.90KiB/s", "Hesaplanıyor"},
        {"the video after its subtitle", "video",
         subtitleStart + "[info] There's no video thumbnails to download\n"
                         "[download] Destination: out/Sample clip (1).mp4\n"
                         "[progress] 44.2%;;;   7.43MiB/s;;;00:00\n",
         44.2, "Video indiriliyor", "7.43MiB/s", "00:00"},
        // Sound: the download runs to 88, the conversion shows at 92.
        {"sound downloading", "audio", oneFormatStart + "[progress] 50.0%;;; 6.72MiB/s;;;00:00\n", 44,
         "Ses indiriliyor", "6.72MiB/s", "00:00"},
        {"sound converting", "audio",
         oneFormatStart + "[progress]100.0%;;;44.38MiB/s;;;NA\n[ExtractAudio] Destination: /tmp/out/small.mp3\n", 92,
         "MP3 dönüştürülüyor", "", ""},
    };
    for (const auto& c : cases) {
        Job job(c.mode, 0ms);
        job.Feed(c.text);
        job.End();
        ASSERT_FALSE(job.events.empty()) << c.name;
        double last = 0;
        for (const auto& e : job.events) {
            EXPECT_GE(e.Percent, last) << c.name;
            last = e.Percent;
            if (!e.Speed.empty()) {
                EXPECT_NE(e.Stage, "İndirme hazırlanıyor") << c.name;
            }
            EXPECT_EQ(e.Speed.find("Unknown"), std::string::npos) << c.name;
            EXPECT_EQ(e.ETA.find("Unknown"), std::string::npos) << c.name;
        }
        const auto& got = job.events.back();
        EXPECT_NEAR(got.Percent, c.percent, 1e-9) << c.name;
        EXPECT_EQ(got.Stage, c.stage) << c.name;
        EXPECT_EQ(got.Speed, c.speed) << c.name;
        EXPECT_EQ(got.ETA, c.eta) << c.name;
    }
}

// Progress events are paced by the job's clock: at most one an interval
// from progress lines, stage changes at once, and the last state on request.
TEST(PacedProgress, ABurstOfLinesGivesAFewEventsAndTheExactLastState) {
    Job job("video", 40ms);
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
        job.Feed(std::string_view(text).substr(at, cut - at));
        at = cut;
        job.now += 10us;
    }
    job.End();
    job.Flush();
    const auto flushed = job.events.size();
    job.Flush();  // nothing new: nothing sent
    EXPECT_EQ(job.events.size(), flushed);

    const auto& ev = job.events;
    // One at the start, at 40 and 80 ms, the status line's at 100 ms, the
    // stage its first progress line gives at once, then 40 ms after that
    // (140 and 180 ms), and the last state: exactly eight.
    EXPECT_EQ(ev.size(), 8u);
    int stageEvents = 0;
    double last = 0;
    for (const auto& e : ev) {
        // An event shows one line's state: its speed (the line's number) and
        // the percentage that line gives.
        if (!e.Speed.empty()) {
            const int n = std::stoi(e.Speed);
            EXPECT_EQ(e.Speed, std::to_string(n) + "KiB/s");
            const double raw = (n % 10000) / 100.0;
            EXPECT_DOUBLE_EQ(e.Percent, n < 10000 ? 0.46 * raw : 46 + 0.44 * raw) << e.Speed;
        }
        EXPECT_GE(e.Percent, last);
        last = e.Percent;
        if (e.Stage == "İndirme hazırlanıyor" && e.Speed.empty()) {
            ++stageEvents;
            EXPECT_EQ(e.CurrentFile, "second.m4a");
        }
    }
    EXPECT_EQ(stageEvents, 1);
    const auto& final = ev.back();
    EXPECT_DOUBLE_EQ(final.Percent, 46 + 0.44 * 99.99);
    EXPECT_EQ(final.Speed, "19999KiB/s");
    EXPECT_EQ(final.ETA, "00:01");
    EXPECT_EQ(final.Stage, "Ses indiriliyor");
    EXPECT_EQ(final.CurrentFile, "second.m4a");
}

// Step by step on the clock: a line within the interval of the last event is
// held back and due an interval after the output's last change (a pause), a
// line an interval on goes out, a change of stage goes out at once, and a
// status line that changes nothing shown waits like progress.
TEST(PacedProgress, HeldBackUntilAnIntervalPassesOrThePageMustSeeIt) {
    Job job("video", 40ms);
    auto at = [&job](std::chrono::milliseconds t) { job.now = detail::TimePoint(t); };
    at(0ms);
    job.Feed("[progress]10%;;;1KiB/s;;;00:09\n");
    ASSERT_EQ(job.events.size(), 1u);  // the first goes out at once
    at(10ms);
    job.Feed("[progress]20%;;;2KiB/s;;;00:08\n");
    at(30ms);
    job.Feed("[progress]30%;;;3KiB/s;;;00:07\n");
    EXPECT_EQ(job.events.size(), 1u);
    ASSERT_TRUE(job.progress.Unsent());
    EXPECT_EQ(job.progress.HeldUntil(), detail::TimePoint(70ms));  // the last change + 40 ms
    at(40ms);
    job.Feed("[progress]40%;;;4KiB/s;;;00:06\n");
    ASSERT_EQ(job.events.size(), 2u);
    EXPECT_EQ(job.events.back().Speed, "4KiB/s");
    EXPECT_FALSE(job.progress.Unsent());

    at(41ms);
    job.Feed("[download] Destination: /tmp/out/b.m4a\n");  // a new file and stage: at once
    ASSERT_EQ(job.events.size(), 3u);
    EXPECT_EQ(job.events.back().CurrentFile, "b.m4a");
    at(42ms);
    job.Feed("[download] Destination: /tmp/out/b.m4a\n");  // the same again: paced
    EXPECT_EQ(job.events.size(), 3u);
    EXPECT_TRUE(job.progress.Unsent());
    EXPECT_EQ(job.progress.HeldUntil(), detail::TimePoint(82ms));  // 41 ms sent, 42 ms changed
}

// A silence notice shows no speed and no time left, and takes neither from
// the state: the next event shows them again.
TEST(PacedProgress, ASilenceNoticeKeepsTheLastSpeed) {
    Job job("audio", 40ms);
    job.Feed("[progress]50%;;;1MiB/s;;;00:10\n");
    job.now += 61s;
    job.take(61);
    EXPECT_EQ(job.events.back().WaitingSeconds, 61);
    EXPECT_EQ(job.events.back().Speed, "");
    EXPECT_EQ(job.events.back().ETA, "");
    EXPECT_DOUBLE_EQ(job.events.back().Percent, 44);
    job.take();
    EXPECT_EQ(job.events.back().WaitingSeconds, 0);
    EXPECT_EQ(job.events.back().Speed, "1MiB/s");
    EXPECT_EQ(job.events.back().ETA, "00:10");
}

}  // namespace
