#include "download/service.h"

#include "core/text.h"
#include "download/runner.h"
#include "download/ytdlp_args.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/downloadrecorder.h"
#include "support/testsupport.h"

namespace {

using downloadtest::Recorded;
using downloadtest::Recorder;
using namespace std::chrono_literals;
using testsupport::InstallFakeTool;
using testsupport::TempDir;
using testsupport::ToolFile;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
        pos = nl + 1;
    }
    return out;
}

// A path inside a fake tool's TEXT, where a backslash starts an escape.
std::string Esc(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string ReadOr(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : std::string();
}

const std::vector<std::string> kFixedArgs = {
    "--newline",
    "--no-colors",
    "--continue",
    "--retries",
    "infinite",
    "--fragment-retries",
    "infinite",
    "--extractor-retries",
    "5",
    "--socket-timeout",
    "20",
    "--retry-sleep",
    "linear=3::15",
    "--retry-sleep",
    "fragment:linear=3::15",
    "--progress-template",
    "[progress]%(progress._percent_str)s;;;%(progress._speed_str)s;;;%(progress._eta_str)s",
};

std::vector<std::string> ExpectedArgs(const std::string& dir, const std::string& mode, const std::string& ffmpeg,
                                      const std::string& url, const std::string& jsRuntime = "") {
    std::vector<std::string> a = {"-o", platform::JoinPath({dir, "%(title)s.%(ext)s"})};
    a.insert(a.end(), kFixedArgs.begin(), kFixedArgs.end());
    if (mode == "audio") {
        a.insert(a.end(), {"--format", "bestaudio/best", "-x", "--audio-format", "mp3", "--audio-quality", "0"});
    } else {
        a.insert(a.end(), {"--format", "bestvideo+bestaudio/best", "--merge-output-format", "mp4"});
    }
    if (!ffmpeg.empty()) a.insert(a.end(), {"--ffmpeg-location", ffmpeg});
    if (!jsRuntime.empty()) a.insert(a.end(), {"--js-runtimes", "deno:" + jsRuntime});
    a.insert(a.end(), {"--ignore-config", "--", url});
    return a;
}

// A request's checked choices, as the service hands them to the runner.
download::detail::Choices ChoicesOf(const download::Request& req) {
    auto choices = download::requestChoices(req);
    EXPECT_TRUE(choices) << choices.error().Text();
    return choices.value_or(download::detail::Choices{});
}

// The arguments of a request's choices, as a download attempt builds them.
std::vector<std::string> ArgsOf(const std::string& ffmpeg, const std::string& url, const std::string& dir,
                                const std::string& mode, const std::string& quality, const std::string& title,
                                const std::string& jsRuntime = {}) {
    return download::detail::buildYTDLPArgs(ffmpeg, url, dir, ChoicesOf({url, dir, mode, quality, title}), jsRuntime);
}

// With every choice at its default (an empty quality is "best").
TEST(BuildYTDLPArgs, VideoAndAudioListsTheBestQualityAndTitleChangeNothing) {
    auto video = ArgsOf("/t/ffmpeg.exe", " https://v.example/x ", "/d/out", "video", "best", "T");
    EXPECT_EQ(video, ExpectedArgs("/d/out", "video", "/t/ffmpeg.exe", "https://v.example/x"));
    EXPECT_EQ(ArgsOf("/t/ffmpeg.exe", " https://v.example/x ", "/d/out", "video", "best", ""), video);
    EXPECT_EQ(ArgsOf("/t/ffmpeg.exe", "https://v.example/x", "/d/out", "mp4", "", ""), video);
    auto audio = ArgsOf("/t/ffmpeg.exe", "https://v.example/x", "/d/out", "audio", "", "");
    EXPECT_EQ(audio, ExpectedArgs("/d/out", "audio", "/t/ffmpeg.exe", "https://v.example/x"));
    // "Audio" is not "audio": a video.
    EXPECT_EQ(ArgsOf("/t/ffmpeg.exe", "https://v.example/x", "/d/out", "Audio", "", ""), video);
    EXPECT_EQ(ArgsOf("", "u", "/d/out", "video", "", ""), ExpectedArgs("/d/out", "video", "", "u"));
    // A link that looks like an option still comes after "--".
    auto evil = ArgsOf("", "--exec=calc.exe", "/d", "video", "", "");
    EXPECT_EQ(evil[evil.size() - 2], "--");
    EXPECT_EQ(evil.back(), "--exec=calc.exe");
}

// The runtime is named only when the status calls it usable; otherwise the
// list is the one above, byte for byte.
TEST(BuildYTDLPArgs, AUsableJSRuntimeIsNamedBeforeTheLink) {
    struct Case {
        bool ready;
        const char* path;
        bool named;
    } cases[] = {
        {true, "/t/deno", true},   {true, "C:\\Users\\Ayşe\\AppData\\Local\\Velantra\\Clipwell\\bin\\deno.exe", true},
        {false, "/t/deno", false},  // found but too old, or its query failed
        {true, "", false},         {false, "", false},
    };
    for (const auto& c : cases) {
        engine::Status st;
        st.JSRuntimeReady = c.ready;
        st.JSRuntimePath = c.path;
        for (const char* mode : {"video", "audio"}) {
            auto args = ArgsOf("/t/ffmpeg", "https://v.example/x", "/d/out", mode, "", "",
                               download::detail::usableJSRuntime(st));
            EXPECT_EQ(args, ExpectedArgs("/d/out", mode, "/t/ffmpeg", "https://v.example/x", c.named ? c.path : ""))
                << c.ready << " " << c.path;
        }
    }
}

TEST(CheckLink, WebAddressesAndBareVideoIDsPass) {
    const char* good[] = {
        "https://media.example/v",
        "  http://media.example/v \n",
        "HTTPS://Media.Example:8443/watch?v=1#t=3",
        "https://user:secret@media.example/v",
        "http://[::1]:8080/clip.mpd",
        "http://127.0.0.1/clip.mp4",
        "https://media.example",
        "dQw4w9WgXcQ",
        " a-b_c1234XY ",
    };
    for (const char* url : good) EXPECT_TRUE(download::checkLink(url).has_value()) << url;
}

TEST(BoundedErrorLine, CutsLongLinesAtACharacterBoundary) {
    EXPECT_EQ(download::detail::boundedErrorLine("ERROR: short"), "ERROR: short");
    const std::string exact(download::detail::kMaxErrorLineBytes, 'e');
    EXPECT_EQ(download::detail::boundedErrorLine(exact), exact);
    EXPECT_EQ(download::detail::boundedErrorLine(exact + "e"), exact + "…");
    // "ş" is two bytes: from an odd start the limit falls inside one.
    std::string turkish = "x";
    for (int i = 0; i < 400; ++i) turkish += "ş";
    const std::string cut = download::detail::boundedErrorLine(turkish);
    EXPECT_EQ(cut, turkish.substr(0, download::detail::kMaxErrorLineBytes - 1) + "…");
}

TEST(NormalizeDownloadURL, BareIDsBecomeWatchAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"  dQw4w9WgXcQ\n", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"dQw4w9WgXcQx", "dQw4w9WgXcQx"},
        {"a://bcdefgh", "a://bcdefgh"},
        {" https://example.com/v ", "https://example.com/v"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(download::detail::normalizeDownloadURL(in), out) << in;
}

TEST(IsRetryableDownloadError, ThePhrases) {
    const char* permanent[] = {"private video",   "video unavailable",      "this video is unavailable",
                               "copyright",       "sign in to confirm",     "requested format is not available",
                               "unsupported url", "playlist does not exist"};
    const char* network[] = {"timed out",
                             "timeout",
                             "temporary failure",
                             "network is unreachable",
                             "no route to host",
                             "connection reset",
                             "connection aborted",
                             "connection refused",
                             "connection timed out",
                             "remote end closed connection",
                             "unable to download webpage",
                             "unable to download api page",
                             "tls handshake timeout",
                             "name resolution",
                             "resolve host",
                             "dns",
                             "http error 5",
                             "http error 429",
                             "incomplete read",
                             "read tcp",
                             "write tcp",
                             "proxyerror"};
    for (const char* p : permanent) {
        EXPECT_FALSE(download::detail::isRetryableDownloadError(std::string("ERROR: x ") + p + "\n")) << p;
        // A permanent phrase beats any network phrase, in any letter case.
        std::string mixed = std::string("ERROR: Connection Timed Out\nERROR: ") + p;
        for (auto& c : mixed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(download::detail::isRetryableDownloadError(mixed)) << p;
    }
    for (const char* p : network) {
        std::string upper = std::string("[progress]1%;;;a;;;b\nERROR: ") + p;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(download::detail::isRetryableDownloadError(upper)) << p;
    }
    EXPECT_TRUE(
        download::detail::isRetryableDownloadError("ERROR: Unable to download: HTTP Error 503: Service Unavailable"));
    EXPECT_FALSE(download::detail::isRetryableDownloadError("ERROR: HTTP Error 404: Not Found"));
    EXPECT_FALSE(download::detail::isRetryableDownloadError(""));
    // Plain substring tests, file names included.
    EXPECT_TRUE(download::detail::isRetryableDownloadError("[download] Destination: dns-talk.mp4\nERROR: boom"));
}

// What the tool made comes over into the download folder; a name the folder
// has already keeps its file, and nothing but files comes over.
TEST(DeliverFiles, MovesNewFilesAndKeepsTheUsersOwn) {
    TempDir work, out;
    ASSERT_TRUE(platform::WriteFile(work / "İkinci klip.mp4", "video"));
    ASSERT_TRUE(platform::WriteFile(work / "clip.mp3", "new audio"));
    ASSERT_TRUE(platform::MkdirAll(work / "sub"));
    ASSERT_TRUE(platform::WriteFile(out / "clip.mp3", "mine"));
    ASSERT_TRUE(download::detail::deliverFiles(work.Path(), out.Path()));
    EXPECT_EQ(ReadOr(out / "İkinci klip.mp4"), "video");
    EXPECT_EQ(ReadOr(out / "clip.mp3"), "mine");
    EXPECT_FALSE(platform::Stat(out / "sub"));
    EXPECT_FALSE(platform::Stat(work / "İkinci klip.mp4"));

    // A download folder that went away meanwhile: the failure is named.
    ASSERT_TRUE(platform::WriteFile(work / "late.mp4", "x"));  // clip.mp3 is still there too
    auto gone = download::detail::deliverFiles(work.Path(), out / "missing");
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().Text().find(out / "missing"), std::string::npos) << gone.error().Text();
}

TEST(RetryDelay, Table) {
    const std::pair<int, std::chrono::milliseconds> cases[] = {{0, 3s},  {1, 5s},  {2, 8s}, {3, 13s},
                                                               {4, 20s}, {5, 20s}, {9, 20s}};
    for (auto [counter, wait] : cases) EXPECT_EQ(download::detail::retryDelay(counter), wait) << counter;
}

TEST(SleepFor, WaitsOrEndsAtTheStop) {
    std::stop_source src;
    EXPECT_TRUE(download::sleepFor(src.get_token(), 1ms));
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        src.request_stop();
    });
    EXPECT_FALSE(download::sleepFor(src.get_token(), std::chrono::hours(1)));  // would hang if the stop were missed
    stopper.join();
    EXPECT_FALSE(download::sleepFor(src.get_token(), std::chrono::hours(1)));
}

TEST(NewJobID, FormatAndUniqueness) {
    std::string a = download::detail::newJobID(), b = download::detail::newJobID();
    EXPECT_NE(a, b);
    ASSERT_TRUE(a.starts_with("job-"));
    EXPECT_GT(std::stoll(a.substr(4)), 1'600'000'000'000'000'000LL);  // nanoseconds since 1970
}

// A service over a tool folder with the fake yt-dlp and ffmpeg, and a sleeper
// that records the retry waits instead of sleeping. svc sends every change of
// progress; paced sends them as the product does, by a clock the test moves.
class Jobs : public ::testing::Test {
protected:
    // body runs for download attempts; every start of the tool is noted in calls.
    void Tool(const std::string& body) {
        InstallFakeTool(
            bin.Path(), ToolFile("yt-dlp"),
            "args " + calls + "\nwhen-arg --version\nstdout 2023.03.04\nexit 0\nend\nargs " + argsFile + "\n" + body);
        InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), "stdout ffmpeg version 5.1\n");
    }
    download::Request Req(const std::string& mode = "video") {
        return {"https://media.example/watch/1", out.Path(), mode, "best", ""};
    }
    std::string MustStart(const download::Request& req) {
        auto id = svc.Start({}, req);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().Text());
        return id ? *id : std::string();
    }
    std::vector<Recorded> RunToEnd(const download::Request& req) {
        std::string id = MustStart(req);
        EXPECT_TRUE(rec->WaitFinal(id));
        svc.Wait();
        return rec->Of(id);
    }
    // The tool wrote into a folder of the job's own, never the download
    // folder, and the folder went with the job.
    void ExpectArgsWithJobFolder(const std::string& mode, const std::string& url) {
        auto args = Lines(ReadOr(argsFile));
        ASSERT_GE(args.size(), 2u);
        const std::string folder = platform::DirName(args[1]);
        EXPECT_TRUE(platform::BaseName(folder).starts_with(download::detail::kWorkFolderPrefix)) << folder;
        EXPECT_NE(platform::CleanPath(folder), platform::CleanPath(out.Path()));
        EXPECT_FALSE(platform::Stat(folder));
        EXPECT_EQ(args, ExpectedArgs(folder, mode, bin / ToolFile("ffmpeg"), url));
    }
    int Attempts() {
        int n = 0;
        for (const auto& l : Lines(ReadOr(argsFile))) n += l == "--newline";
        return n;
    }
    std::vector<std::chrono::milliseconds> Waits() {
        std::lock_guard lock(waitMu);
        return waits;
    }

    TempDir bin, out, work;
    std::string calls = work / "calls.txt";
    std::string argsFile = work / "args.txt";
    std::mutex waitMu;
    std::vector<std::chrono::milliseconds> waits;
    std::atomic<bool> blockInWait{false};
    download::Sleeper sleeper = [this](std::stop_token stop, std::chrono::milliseconds d) {
        {
            std::lock_guard lock(waitMu);
            waits.push_back(d);
        }
        if (blockInWait) return download::sleepFor(stop, std::chrono::hours(1));
        return !stop.stop_requested();
    };
    engine::Manager engines{[this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }()};
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    download::Service svc{engines, rec, sleeper, download::ProgressPace{.interval = 0ms}};
    // The same jobs' parts, each on its own.
    download::detail::Runner runner{rec, sleeper, download::ProgressPace{.interval = 0ms}};
    std::atomic<std::chrono::steady_clock::rep> clockTicks{0};
    std::atomic<int> clockReads{0};
    download::Service paced{engines, rec, sleeper,
                            download::ProgressPace{.interval = 40ms, .clock = [this] {
                                                       ++clockReads;
                                                       return std::chrono::steady_clock::time_point(
                                                           std::chrono::steady_clock::duration(clockTicks.load()));
                                                   }}};

    // Moves paced's clock on and waits until the attempt's watch has looked at
    // the new time and acted on it (or the job has ended). While the tool is
    // silent only the watch reads the clock: once at each turn, once more when
    // it sends, so three reads take in a whole turn after the move.
    void Advance(std::chrono::steady_clock::duration d) {
        clockTicks += d.count();
        const int seen = clockReads;
        auto final = [](const Recorded& e) { return e.IsFinal(); };
        while (clockReads < seen + 3 && !rec->WaitFor(final, 0s)) std::this_thread::sleep_for(1ms);
    }
    // The waiting notices of a job so far, in seconds.
    std::vector<int> WaitingNotices(const std::string& id) {
        std::vector<int> out;
        for (const auto& e : rec->Of(id)) {
            if (auto p = e.Progress(); p && p->WaitingSeconds > 0) out.push_back(p->WaitingSeconds);
        }
        return out;
    }
    // False when the job ended before its nth attempt.
    bool WaitForAttempts(int n) {
        auto final = [](const Recorded& e) { return e.IsFinal(); };
        while (Attempts() < n) {
            if (rec->WaitFor(final, 0s)) return Attempts() >= n;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(Jobs, RefusedRequestsRunNothingAndEmitNothing) {
    Tool("exit 0\n");
    std::string file = out / "file.txt";
    ASSERT_TRUE(platform::WriteFile(file, "x"));
    struct Case {
        download::Request req;
        const char* err;
    } cases[] = {
        {{"   ", out.Path()}, "URL boş olamaz"},
        {{"", ""}, "URL boş olamaz"},
        {{"u", " \t "}, "indirme klasörü boş olamaz"},
        {{"u", out / "missing"}, "indirme klasörü bulunamadı"},
        {{"u", file}, "indirme klasörü bulunamadı"},
        {{"u", " " + out.Path()}, "indirme klasörü bulunamadı"},  // the folder is taken as given
    };
    for (const auto& c : cases) {
        auto r = svc.Start({}, c.req);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().Text(), c.err);
    }
    EXPECT_EQ(ReadOr(calls), "");  // refused before the engines were asked
    EXPECT_TRUE(rec->Events().empty());
}

TEST_F(Jobs, NotReadyEnginesGiveTheStatusMessage) {
    Tool("exit 0\n");
    ASSERT_TRUE(platform::RemoveFile(bin / ToolFile("ffmpeg")));
    auto r = svc.Start({}, Req());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "ffmpeg motoru eksik.");
    EXPECT_EQ(Attempts(), 0);
    EXPECT_TRUE(rec->Events().empty());
}

TEST_F(Jobs, VideoJobRunsTheToolAndReportsItsLife) {
    Tool(
        "stdout [info] x: Downloading 1 format(s): 137+140\n"
        "stdout [download] Destination: " +
        Esc(out / "clip.f137.mp4") +
        "\n"
        "stdout [progress]  0.0%;;;NA;;;NA\n"
        "stderr WARNING: something\n"
        "stdout [progress] 50.0%;;;1.00MiB/s;;;00:01\n"
        "stdout [progress]100.0%;;;1.00MiB/s;;;00:00\n"
        "stdout [download] Destination: " +
        Esc(out / "clip.f140.m4a") +
        "\n"
        "stdout [progress] 50.0%;;;1.00MiB/s;;;00:01\n"
        "stdout [progress]100.0%;;;1.00MiB/s;;;00:00\n"
        "stdout [Merger] Merging formats into \"" +
        Esc(out / "clip.mp4") +
        "\"\n"
        "touch cwd-check\n"
        "exit 0\n");
    download::Request req = Req();
    req.URL = "  dQw4w9WgXcQ ";
    auto ev = RunToEnd(req);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:finished");
    EXPECT_TRUE(ev.back().Finished()->Success);
    EXPECT_EQ(ev.back().Finished()->Message, "İndirme tamamlandı");
    // The first data of each file says at once what comes in.
    EXPECT_EQ(downloadtest::Percents(ev), (std::vector<double>{0, 0, 0, 0, 23, 46, 46, 68, 90, 95}));
    EXPECT_EQ(ev[ev.size() - 2].Progress()->CurrentFile, "clip.mp4");
    ExpectArgsWithJobFolder("video", "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    EXPECT_TRUE(platform::Stat(out / "cwd-check").has_value());  // ran in the download folder
    // The job is gone: Cancel no longer knows it.
    EXPECT_EQ(svc.Cancel(ev[0].JobID()).error().Text(), "download job not found: " + ev[0].JobID());
}

TEST_F(Jobs, AudioJobAsksForMP3) {
    Tool(
        "stdout [download] Destination: a.webm\nstdout [progress]100%;;;1MiB/s;;;00:00\n"
        "stdout [ExtractAudio] Destination: " +
        Esc(out / "a.mp3") + "\nexit 0\n");
    auto ev = RunToEnd(Req("audio"));
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(downloadtest::Percents(ev), (std::vector<double>{0, 0, 88, 92}));
    EXPECT_EQ(ev[ev.size() - 2].Progress()->Stage, "MP3 dönüştürülüyor");
    EXPECT_EQ(ev[ev.size() - 2].Progress()->CurrentFile, "a.mp3");
    ExpectArgsWithJobFolder("audio", "https://media.example/watch/1");
}

// The file name shown keeps every Turkish letter, the dotted capital İ and
// the dotless ı included.
TEST_F(Jobs, TurkishFileNamesKeepEveryLetter) {
    const std::string name = "İkinci klip çğıiöşü ÇĞIİÖŞÜ";
    Tool("stdout [download] Destination: " + Esc(out / (name + ".f1.mp4")) +
         "\nstdout [progress] 50.0%;;;1.00MiB/s;;;00:01\n"
         "stdout [Merger] Merging formats into \"" +
         Esc(out / (name + ".mp4")) + "\"\nexit 0\n");
    auto ev = RunToEnd(Req());
    std::vector<std::string> shown;
    for (const auto& e : ev) {
        if (auto p = e.Progress(); p && !p->CurrentFile.empty()) shown.push_back(p->CurrentFile);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{name + ".f1.mp4", name + ".f1.mp4", name + ".mp4"}));
}

TEST_F(Jobs, SixFailingAttemptsWaitAndEndWithTheLastError) {
    Tool(
        "stdout [progress] 10%;;;1KiB/s;;;00:10\n"
        "stderr ERROR: [generic] Unable to download webpage: <urlopen error timed out>\nexit 3\n");
    auto ev = RunToEnd(Req());
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(Attempts(), 6);
    EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{3s, 5s, 8s, 13s, 20s}));
    std::vector<std::string> notices;
    for (const auto& e : ev) {
        // The waits' own events are the ones without speed; the later
        // progress lines keep showing the notice until a status line.
        auto p = e.Progress();
        if (!p || p->Stage != "Bağlantı kontrol ediliyor") continue;
        EXPECT_DOUBLE_EQ(p->Percent, 4.6);
        if (p->Speed.empty()) notices.push_back(p->CurrentFile);
    }
    const std::string n = "İnternet bağlantısı bekleniyor - tekrar deneme ";
    EXPECT_EQ(notices, (std::vector<std::string>{n + "1/5 (3s)", n + "2/5 (5s)", n + "3/5 (8s)", n + "4/5 (13s)",
                                                 n + "5/5 (20s)"}));
    EXPECT_EQ(ev.back().name, "download:failed");
    EXPECT_FALSE(ev.back().Finished()->Success);
    // No advice for a connection that stays down: yt-dlp's own words say why.
    EXPECT_EQ(ev.back().Finished()->Message,
              "exit status 3\nERROR: [generic] Unable to download webpage: <urlopen error timed out>");
    EXPECT_EQ(ev.back().Finished()->Action, "");
}

TEST_F(Jobs, ARetriedJobKeepsItsProgressAndCanSucceed) {
    Tool("when-missing " + (work / "failed-once") + "\ntouch " + (work / "failed-once") +
         "\nstdout [progress] 80%;;;1KiB/s;;;00:10\nstderr ERROR: Connection reset by peer\nexit 1\nend\n"
         "stdout [progress] 10%;;;1KiB/s;;;00:10\nstdout [progress]100%;;;1KiB/s;;;00:00\nexit 0\n");
    auto ev = RunToEnd(Req());
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(Attempts(), 2);
    EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{3s}));
    EXPECT_EQ(ev.back().name, "download:finished");
    // 80 shows 36.8; after the retry 10 reads as a fall, so the next download's range goes on from 46.
    EXPECT_EQ(downloadtest::Percents(ev), (std::vector<double>{0, 0.46 * 80, 0.46 * 80, 46 + 0.44 * 10, 90}));
}

TEST_F(Jobs, FailuresThatNoRetryFixesEndAtOnce) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"stderr ERROR: [x] abc: Private video. Sign in if you've been granted access\n"
         "stderr ERROR: connection timed out\nexit 1\n",
         "exit status 1\nBu video özel: yalnızca sahibinin izin verdiği hesaplar izleyebilir."},
        {"stdout nothing to see\nexit 2\n", "exit status 2"},
        {"exit 1\n", "exit status 1"},  // no output at all
        // The two streams' lines count together.
        {"stdout ERROR: connection reset\nstderr ERROR: Video unavailable\nexit 1\n",
         "exit status 1\nVideo kaldırılmış ya da artık erişilemiyor."},
    };
    for (const auto& c : cases) {
        (void)platform::RemoveFile(argsFile);
        Tool(c.body);
        auto ev = RunToEnd(Req());
        downloadtest::ExpectJobShape(ev);
        EXPECT_EQ(Attempts(), 1) << c.body;
        EXPECT_EQ(ev.back().Finished()->Message, c.message);
    }
    EXPECT_TRUE(Waits().empty());
    int logs = 0;
    for (const auto& e : rec->Events()) logs += e.name == "download:log";
    EXPECT_EQ(logs, 4);
}

TEST_F(Jobs, AToolThatCannotStartFailsWithThePlatformsText) {
    Tool("exit 0\n");
    // Present (so the engines are ready) but no program.
    ASSERT_TRUE(platform::WriteFile(bin / ToolFile("yt-dlp"), "not a program", 0644));
    auto ev = RunToEnd(Req());
    downloadtest::ExpectJobShape(ev);
    const std::string msg = ev.back().Finished()->Message;
    EXPECT_NE(msg.find(ToolFile("yt-dlp")), std::string::npos) << msg;
    EXPECT_FALSE(msg.starts_with("exit status")) << msg;
    EXPECT_TRUE(Waits().empty());
}

TEST_F(Jobs, CancelDuringARunEndsTheToolAndWhatItStarted) {
    const std::string child = work / "child-still-alive";
    Tool("spawn-sleeper 2000 " + child + "\nstdout [progress] 30%;;;1KiB/s;;;00:10\nsleep 60000\nexit 0\n");
    std::string id = MustStart(Req());
    ASSERT_TRUE(rec->WaitFor([&](const Recorded& e) { return e.Progress() && e.Progress()->Percent > 0; }));
    ASSERT_TRUE(svc.Cancel(id).has_value());
    ASSERT_TRUE(rec->WaitFinal(id));
    svc.Wait();
    auto ev = rec->Of(id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:failed");
    EXPECT_EQ(ev.back().Finished()->Message, "İndirme iptal edildi");
    EXPECT_TRUE(Waits().empty());
    // The child (think ffmpeg merging) went with the tool: it never writes its file.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(platform::Stat(child).has_value());
    EXPECT_EQ(svc.Cancel(id).error().Text(), "download job not found: " + id);
}

TEST_F(Jobs, CancelCutsARetryWaitShort) {
    Tool("stderr ERROR: HTTP Error 503: Service Unavailable\nexit 1\n");
    blockInWait = true;  // the wait ends only through the stop
    std::string id = MustStart(Req());
    ASSERT_TRUE(rec->WaitFor(
        [&](const Recorded& e) { return e.Progress() && e.Progress()->Stage == "Bağlantı kontrol ediliyor"; }));
    ASSERT_TRUE(svc.Cancel(id).has_value());
    ASSERT_TRUE(rec->WaitFinal(id));
    svc.Wait();
    auto ev = rec->Of(id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().Finished()->Message, "İndirme iptal edildi");
    EXPECT_EQ(Attempts(), 1);
}

TEST_F(Jobs, OneJobAtATimeAndANewOneRightAfterCancel) {
    Tool("stdout [progress] 30%;;;1KiB/s;;;00:10\nsleep 60000\nexit 0\n");
    std::string first = MustStart(Req());
    auto refused = svc.Start({}, Req());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "zaten aktif bir indirme var");
    ASSERT_TRUE(svc.Cancel(first).has_value());
    std::string second = MustStart(Req());  // accepted at once, whatever the first job's task is doing
    EXPECT_NE(first, second);
    ASSERT_TRUE(svc.Cancel(second).has_value());
    ASSERT_TRUE(rec->WaitFinal(first));
    ASSERT_TRUE(rec->WaitFinal(second));
    svc.Wait();
    downloadtest::ExpectJobShape(rec->Of(first));
    downloadtest::ExpectJobShape(rec->Of(second));
    EXPECT_EQ(svc.Cancel("job-1").error().Text(), "download job not found: job-1");
}

TEST_F(Jobs, HugeLinesAndBinaryGarbageDoNotStopTheJob) {
    Tool(
        "stdout-fill 2097152 41\nstdout-raw \\n\n"
        "stdout-raw \\x00\\xff\\xfe\\x1b[31m\\r\\r\\n\n"
        "stdout-fill 300000 00\nstdout-raw \\n\n"
        "stderr ERROR: \\xff\\xc3(bad <utf-8>\n"
        "stdout-fill 1500000 0d\n"
        "stdout-raw \\n[progress] 50%;;;1KiB/s;;;00:01\\n\n"
        "exit 0\n");
    auto ev = RunToEnd(Req());
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:finished");
    EXPECT_DOUBLE_EQ(downloadtest::Percents(ev).back(), 23);
    bool logged = false;
    for (const auto& e : ev) {
        if (e.name != "download:log") continue;
        logged = true;
        auto doc = json::Parse(download::PayloadJSON(e.payload));
        EXPECT_TRUE(doc.has_value());
    }
    EXPECT_TRUE(logged);
}

// yt-dlp is asked for UTF-8 output; everything else of our environment stays.
TEST_F(Jobs, YtDlpRunsWithUTF8OutputAndOurEnvironment) {
    ASSERT_TRUE(platform::Setenv("CLIPWELL_TEST_VISIBLE", "yes"));
    const std::string seen = work / "env.txt";
    Tool("env PYTHONIOENCODING " + seen + "\nenv CLIPWELL_TEST_VISIBLE " + seen + "\nexit 0\n");
    std::string id = "job-env";
    ASSERT_TRUE(runner.Register(id, "video", std::stop_source()));
    auto r = runner.RunAttempt({}, id, Req(), ChoicesOf(Req()), engines.Status(), out.Path());
    (void)platform::Unsetenv("CLIPWELL_TEST_VISIBLE");
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(ReadOr(seen), "PYTHONIOENCODING=utf-8\nCLIPWELL_TEST_VISIBLE=yes\n");
}

TEST_F(Jobs, BothStreamsAreReadWhole) {
    std::string body;
    for (int i = 0; i < 200; ++i) {
        body += "stdout ERROR out " + std::to_string(i) + "\n";
        body += "stderr ERROR err " + std::to_string(i) + "\n";
    }
    Tool(body + "exit 0\n");
    std::string id = "job-direct";
    ASSERT_TRUE(runner.Register(id, "video", std::stop_source()));
    engine::Status st = engines.Status();
    auto r = runner.RunAttempt({}, id, Req(), ChoicesOf(Req()), st, out.Path());
    EXPECT_FALSE(r.err.has_value());
    int nextOut = 0, nextErr = 0;
    for (const auto& e : rec->Of(id)) {
        ASSERT_EQ(e.name, "download:log");
        const std::string& l = e.Job()->Message;
        if (l.starts_with("ERROR out ")) EXPECT_EQ(l, "ERROR out " + std::to_string(nextOut++));
        else EXPECT_EQ(l, "ERROR err " + std::to_string(nextErr++));
    }
    EXPECT_EQ(nextOut, 200);
    EXPECT_EQ(nextErr, 200);
}

// Output and notices of a job that has ended change nothing; its error lines
// still reach the log.
TEST_F(Jobs, NothingHappensForAJobThatHasEnded) {
    const std::string id = "job-ended";
    ASSERT_TRUE(runner.Register(id, "video", std::stop_source()));
    runner.Remove(id);
    download::detail::Runner::Stream stream{runner, id};
    stream.Feed("[progress]50%;;;a;;;b\n[download] Destination: x\nERROR: still logged\n");
    stream.End();
    runner.RetryNotice(id, 1, 5, std::chrono::seconds(3));
    runner.Flush(id);
    auto ev = rec->Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "download:log");
}

// Progress held back by the interval is not lost: it goes out when the output
// pauses (the clock moves on while the tool is silent) or, at the latest,
// before the job's final event.
TEST_F(Jobs, HeldBackProgressGoesOutInAPauseAndBeforeTheEnd) {
    const std::string first =
        "stdout [progress] 10%;;;1KiB/s;;;00:10\nsleep 100\n"
        "stdout [progress] 50%;;;9MiB/s;;;00:01\nsleep 200\nstdout ERROR: marker\n";
    auto nineMiB = [](const Recorded& e) { return e.Progress() && e.Progress()->Speed == "9MiB/s"; };

    // A pause: the clock frozen while both lines are read holds the second back.
    Tool(first + "sleep 30000\nexit 0\n");
    auto id = paced.Start({}, Req());
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    ASSERT_TRUE(rec->WaitFor([](const Recorded& e) { return e.name == "download:log"; }));
    EXPECT_FALSE(rec->WaitFor(nineMiB, 0s)) << rec->Trail();
    clockTicks += std::chrono::steady_clock::duration(1s).count();
    EXPECT_TRUE(rec->WaitFor(nineMiB, 10s)) << rec->Trail();  // while the tool still sleeps
    EXPECT_FALSE(rec->WaitFinal(*id, 0s));
    ASSERT_TRUE(paced.Cancel(*id).has_value());
    ASSERT_TRUE(rec->WaitFinal(*id));
    paced.Wait();
    downloadtest::ExpectJobShape(rec->Of(*id));

    // No pause: the clock never moves, the last state goes out before the end.
    Tool(first + "exit 0\n");
    auto ev = [&] {
        auto id2 = paced.Start({}, Req());
        EXPECT_TRUE(id2.has_value());
        EXPECT_TRUE(rec->WaitFinal(*id2));
        paced.Wait();
        return rec->Of(*id2);
    }();
    downloadtest::ExpectJobShape(ev);
    ASSERT_GE(ev.size(), 2u);
    const Recorded& beforeEnd = ev[ev.size() - 2];
    ASSERT_NE(beforeEnd.Progress(), nullptr) << rec->Trail();
    EXPECT_EQ(beforeEnd.Progress()->Speed, "9MiB/s");
    EXPECT_DOUBLE_EQ(beforeEnd.Progress()->Percent, 23);
    EXPECT_EQ(ev.back().name, "download:finished");
}

TEST_F(Jobs, ASinkSetLaterReceivesTheEvents) {
    Tool("exit 0\n");
    svc.SetEventSink(nullptr);  // no sink: events go nowhere, nothing breaks
    MustStart(Req());
    svc.Wait();
    EXPECT_TRUE(rec->Events().empty());
    svc.SetEventSink(rec);
    auto ev = RunToEnd(Req());
    downloadtest::ExpectJobShape(ev);
}

// The advice table, each phrase as yt-dlp prints it, on either stream: the
// error stays the first line, the advice follows with its action, and no
// attempt is repeated (a 404 page also carries a network phrase).
TEST_F(Jobs, EachFailurePhraseGivesItsAdviceOnEitherStream) {
    const std::string runtime =
        "Site bir JavaScript çalışma zamanı istiyor: JS çalışma zamanını kurun ya da "
        "güncelleyin, ardından yt-dlp'yi güncelleyin.";
    const std::string update = "Site değişmiş olabilir: yt-dlp'yi güncelleyip yeniden deneyin.";
    const std::string ffmpeg = "Dosyalar ffmpeg ile işlenemedi: ffmpeg'i kurun ya da yeniden kurun.";
    const std::string notFound = "Adres bulunamadı: bağlantı yanlış ya da sayfa kaldırılmış.";
    const std::string geo = "Bu video bulunduğunuz ülkede yayınlanmıyor (bölge kısıtlaması).";
    struct Case {
        std::string line;
        std::string advice;
        std::string action;
    } cases[] = {
        {"WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default; "
         "to use another runtime add  --js-runtimes RUNTIME[:PATH]",
         runtime, "jsRuntime"},
        {"WARNING: [youtube] abc: nsig extraction failed: You may experience throttling for some formats", runtime,
         "jsRuntime"},
        {"ERROR: [youtube] abc: Signature extraction failed: Some formats may be missing", runtime, "jsRuntime"},
        {"ERROR: [youtube] abc: Unable to extract initial player response; please report this issue", update, "ytDlp"},
        {"ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of available formats",
         update, "ytDlp"},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", update, "ytDlp"},
        {"ERROR: [youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser",
         "Site bu video için oturum açmanızı istiyor; video oturum açılmadan indirilemez.", ""},
        {"ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate for some users.",
         "Bu video yaş doğrulaması istiyor; oturum açılmadan indirilemez.", ""},
        {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video",
         "Bu video özel: yalnızca sahibinin izin verdiği hesaplar izleyebilir.", ""},
        {"ERROR: [youtube] abc: Join this channel to get access to members-only content like this video, and other "
         "exclusive perks.",
         "Bu video yalnızca kanalın üyelerine açık; indirilemez.", ""},
        {"ERROR: [youtube] abc: Video unavailable. This video has been removed by the uploader",
         "Video kaldırılmış ya da artık erişilemiyor.", ""},
        {"ERROR: [youtube] abc: The uploader has not made this video available in your country", geo, ""},
        {"ERROR: [vimeo] 123: This video is not available from your location due to geo restriction", geo, ""},
        {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed. Aborting due to "
         "--abort-on-error",
         ffmpeg, "ffmpeg"},
        {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
         "--ffmpeg-location",
         ffmpeg, "ffmpeg"},
        {"ERROR: Postprocessing: Conversion failed!", ffmpeg, "ffmpeg"},
        {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not "
         "Found'>)",
         notFound, ""},
        {"ERROR: [generic] Unable to download webpage: HTTP Error 410: Gone", notFound, ""},
    };
    for (const auto& c : cases) {
        for (const char* stream : {"stdout", "stderr"}) {
            (void)platform::RemoveFile(argsFile);
            Tool(std::string(stream) + " " + c.line + "\nexit 1\n");
            auto ev = RunToEnd(Req());
            downloadtest::ExpectJobShape(ev);
            ASSERT_EQ(ev.back().name, "download:failed") << c.line;
            EXPECT_EQ(ev.back().Finished()->Message, "exit status 1\n" + c.advice) << stream << ": " << c.line;
            EXPECT_EQ(ev.back().Finished()->Action, c.action) << stream << ": " << c.line;
            EXPECT_EQ(Attempts(), 1) << stream << ": " << c.line;
        }
    }
    EXPECT_TRUE(Waits().empty());
}

// When several phrases occur, the most telling one advises.
TEST_F(Jobs, TheMostTellingPhraseAdvises) {
    const std::string jsWarning = "stderr WARNING: [youtube] No supported JavaScript runtime could be found.\n";
    struct Case {
        std::string body;
        std::string message;
        std::string action;
        int attempts;
    } cases[] = {
        // Formats went missing for want of the runtime.
        {jsWarning + "stderr ERROR: [youtube] abc: Requested format is not available\nexit 1\n",
         "exit status 1\nSite bir JavaScript çalışma zamanı istiyor: JS çalışma zamanını kurun ya da güncelleyin, "
         "ardından yt-dlp'yi güncelleyin.",
         "jsRuntime", 1},
        // No runtime helps a private video.
        {jsWarning + "stderr ERROR: [youtube] abc: Private video. Sign in if you've been granted access\nexit 1\n",
         "exit status 1\nBu video özel: yalnızca sahibinin izin verdiği hesaplar izleyebilir.", "", 1},
        // The connection broke down: retried, then yt-dlp's own words.
        {jsWarning + "stderr ERROR: [youtube] abc: Unable to download API page: <urlopen error timed out>\nexit 1\n",
         "exit status 1\nERROR: [youtube] abc: Unable to download API page: <urlopen error timed out>", "", 6},
    };
    for (const auto& c : cases) {
        (void)platform::RemoveFile(argsFile);
        Tool(c.body);
        auto ev = RunToEnd(Req());
        downloadtest::ExpectJobShape(ev);
        EXPECT_EQ(ev.back().Finished()->Message, c.message);
        EXPECT_EQ(ev.back().Finished()->Action, c.action);
        EXPECT_EQ(Attempts(), c.attempts) << c.body;
    }
}

// "exit status 1" never stands alone: without advice, yt-dlp's last ERROR
// line follows it (standard error's before standard output's), bounded.
TEST_F(Jobs, WithoutAdviceTheLastErrorLineFollows) {
    const std::string longLine = "ERROR: [generic] " + std::string(1000, 'z');
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"stderr ERROR: [generic] first\nstdout ERROR: on stdout\nstderr WARNING: later\n"
         "stderr ERROR: [generic] 'abc' is not a valid URL\nexit 1\n",
         "exit status 1\nERROR: [generic] 'abc' is not a valid URL"},
        {"stdout ERROR: only on stdout\nexit 2\n", "exit status 2\nERROR: only on stdout"},
        {"stderr " + longLine + "\nexit 1\n", "exit status 1\n" + download::detail::boundedErrorLine(longLine)},
        {"stderr WARNING: no error line at all\nexit 1\n", "exit status 1"},
    };
    for (const auto& c : cases) {
        Tool(c.body);
        auto ev = RunToEnd(Req());
        downloadtest::ExpectJobShape(ev);
        EXPECT_EQ(ev.back().Finished()->Message, c.message);
        EXPECT_EQ(ev.back().Finished()->Action, "");
    }
    EXPECT_LT(download::detail::boundedErrorLine(longLine).size(), 310u);
}

// Links that are no web address are refused at once, by StartDownload and
// AnalyzePlaylist alike: no tool runs, not even a version query.
TEST_F(Jobs, BadLinksAreRefusedBeforeAnythingStarts) {
    Tool("exit 0\n");
    const std::string noScheme = "geçersiz bağlantı: adres http:// ya da https:// ile başlamalı";
    const std::string noHost = "geçersiz bağlantı: adreste site adı yok";
    auto scheme = [](const char* s) {
        return std::string("desteklenmeyen bağlantı türü (") + s + ":): yalnızca http ve https adresleri indirilebilir";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"not a url", noScheme},
        {"www.example.com/watch?v=1", noScheme},
        {"abc def ghi", noScheme},  // eleven characters, but no video ID
        {"://example.com/v", noScheme},
        {"https:example.com/v", noScheme},
        {"file:///etc/passwd", scheme("file")},
        {"FTP://example.com/v.mp4", scheme("ftp")},
        {"javascript:alert(1)", scheme("javascript")},
        {"ytsearch:cats", scheme("ytsearch")},
        {"https://", noHost},
        {"http:///etc/passwd", noHost},
        {"https://:443/v", noHost},
        {"https://user@/v", noHost},
        {"https://[]/v", noHost},
        {" \t\n ", "URL boş olamaz"},
    };
    for (const auto& [url, err] : cases) {
        auto r = svc.Start({}, {url, out.Path(), "video", "", ""});
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().Text(), err) << url;
        auto p = svc.AnalyzePlaylist({}, url);
        ASSERT_FALSE(p.has_value()) << url;
        EXPECT_EQ(p.error().Text(), core::TrimSpace(url).empty() ? "playlist URL boş olamaz" : err) << url;
    }
    EXPECT_EQ(ReadOr(calls), "");
    EXPECT_TRUE(rec->Events().empty());
}

// End to end: the fake yt-dlp records what it was given.
TEST_F(Jobs, AUsableJSRuntimeReachesYtDlp) {
    Tool("exit 0\n");
    engine::Status st = engines.Status();
    st.JSRuntimePath = bin / ToolFile("deno");
    st.JSRuntimeReady = true;
    ASSERT_TRUE(runner.Register("job-js", "video", std::stop_source()));
    auto r = runner.RunAttempt({}, "job-js", Req(), ChoicesOf(Req()), st, out.Path());
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(Lines(ReadOr(argsFile)), ExpectedArgs(out.Path(), "video", bin / ToolFile("ffmpeg"),
                                                    "https://media.example/watch/1", bin / ToolFile("deno")));
}

// A silent tool, by a clock the test moves: the waiting state at 60 s and
// every 5 s after, back to 0 with the next output, and at 5 minutes the
// attempt ends (the tool with it) as a network failure: the retry rule waits
// and tries again.
TEST_F(Jobs, ASilentToolIsNamedAtOneMinuteAndEndedAtFive) {
    const std::string go = work / "go", first = work / "first-attempt";
    Tool("when-missing " + first + "\ntouch " + first + "\n" + "stdout [progress] 10%;;;1KiB/s;;;00:10\nwait-for " +
         go + "\n" +
         "stdout [progress] 20%;;;1KiB/s;;;00:10\nsleep 600000\nexit 0\nend\n"
         "stdout [progress]100%;;;1KiB/s;;;00:00\nexit 0\n");
    auto id = paced.Start({}, Req());
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    ASSERT_TRUE(rec->WaitFor([](const Recorded& e) { return e.Progress() && e.Progress()->Percent > 0; }));

    Advance(59s);
    EXPECT_TRUE(WaitingNotices(*id).empty());
    Advance(1s);
    ASSERT_EQ(WaitingNotices(*id), std::vector<int>{60}) << rec->Trail();
    Advance(4s);
    EXPECT_EQ(WaitingNotices(*id), std::vector<int>{60});
    Advance(1s);
    ASSERT_EQ(WaitingNotices(*id), (std::vector<int>{60, 65}));
    {
        // The notice keeps what the page showed, with nothing moving.
        auto ev = rec->Of(*id);
        const auto* p = ev.back().Progress();
        ASSERT_NE(p, nullptr);
        EXPECT_DOUBLE_EQ(p->Percent, 4.6);
        EXPECT_EQ(p->Stage, "Video indiriliyor");
        EXPECT_EQ(p->Speed, "");
    }

    const std::size_t before = rec->Of(*id).size();
    ASSERT_TRUE(platform::WriteFile(go, ""));  // the tool speaks again
    for (auto limit = std::chrono::steady_clock::now() + 60s;
         rec->Of(*id).size() <= before && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(rec->Of(*id).size(), before);
    {
        auto ev = rec->Of(*id);
        ASSERT_NE(ev[before].Progress(), nullptr);
        EXPECT_EQ(ev[before].Progress()->WaitingSeconds, 0);
    }

    // Silence again, counted from that output.
    Advance(download::detail::kStallLimit - 1s);
    // Other readers of the clock (the output just handled) may count among the
    // reads Advance waits for: give the watch its turn before looking.
    for (auto limit = std::chrono::steady_clock::now() + 10s;
         WaitingNotices(*id).size() < 3 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(WaitingNotices(*id), (std::vector<int>{60, 65, 299}));
    EXPECT_TRUE(Waits().empty());
    Advance(1s);
    ASSERT_TRUE(rec->WaitFinal(*id));
    paced.Wait();
    auto ev = rec->Of(*id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:finished");
    EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{3s}));
    EXPECT_EQ(Attempts(), 2);
}

// Silent every time: the retry rule's five waits, then the failure says why.
TEST_F(Jobs, AToolSilentOnEveryAttemptFailsAsStalled) {
    Tool("sleep 600000\nexit 0\n");
    auto id = paced.Start({}, Req());
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(WaitForAttempts(n)) << rec->Trail();
        Advance(download::detail::kStallLimit);
    }
    ASSERT_TRUE(rec->WaitFinal(*id));
    paced.Wait();
    auto ev = rec->Of(*id);
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{3s, 5s, 8s, 13s, 20s}));
    EXPECT_EQ(ev.back().Finished()->Message,
              "yt-dlp 5 dakika boyunca hiçbir çıktı vermedi\n"
              "Site ya da internet bağlantısı yanıt vermiyor; bağlantınızı kontrol edin.");
    EXPECT_EQ(ev.back().Finished()->Action, "");
}

// ffmpeg merging prints nothing and may take minutes: no notice, no end.
TEST_F(Jobs, MergingIsNeverTakenForAHang) {
    const std::string go = work / "go";
    Tool("stdout [Merger] Merging formats into \"" + Esc(out / "clip.mp4") + "\"\nwait-for " + go + "\nexit 0\n");
    auto id = paced.Start({}, Req());
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    ASSERT_TRUE(
        rec->WaitFor([](const Recorded& e) { return e.Progress() && e.Progress()->Stage == "Birleştiriliyor"; }));
    Advance(download::detail::kStallLimit + 5min);
    EXPECT_TRUE(WaitingNotices(*id).empty());
    ASSERT_TRUE(platform::WriteFile(go, ""));
    ASSERT_TRUE(rec->WaitFinal(*id));
    paced.Wait();
    EXPECT_EQ(rec->Of(*id).back().name, "download:finished");
    EXPECT_EQ(Attempts(), 1);
}

}  // namespace
