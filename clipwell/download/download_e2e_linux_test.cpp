// End to end on Linux: the service drives Debian's real yt-dlp and ffmpeg, found
// on PATH as the application finds them, against a loopback HTTP server that
// serves media made by ffmpeg here.

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "download/service.h"
#include "download/test_recorder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace {

using downloadtest::Recorded;
using downloadtest::Recorder;
using testsupport::TempDir;

bool RunFFmpeg(const std::string& dir, std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.program = "/usr/bin/ffmpeg";
    o.args = {"-hide_banner", "-loglevel", "error", "-y"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.workingDir = dir;
    o.combinedOutput = true;
    std::string out;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    auto r = platform::RunProcess(o);
    if (!r || !r->Succeeded()) {
        ADD_FAILURE() << "ffmpeg failed: " << (r ? platform::ExitStatusText(*r) : r.error().Text()) << "\n" << out;
        return false;
    }
    return true;
}

// Two seconds of a small test picture and a tone.
const std::vector<std::string> kSources = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                                           "-i", "sine=frequency=440:sample_rate=44100", "-t", "2"};
const std::vector<std::string> kCodecs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                          "-c:a", "aac", "-b:a", "64k"};

class RealTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www = new TempDir();
        const std::string dir = www->Path();
        std::vector<std::string> dash = kSources;
        dash.insert(dash.end(), kCodecs.begin(), kCodecs.end());
        // A keyframe every second; video and audio in separate adaptation sets,
        // so yt-dlp fetches two parts and merges them.
        dash.insert(dash.end(), {"-g", "25", "-f", "dash", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                                 "manifest.mpd"});
        std::vector<std::string> mp4 = kSources;
        mp4.insert(mp4.end(), kCodecs.begin(), kCodecs.end());
        mp4.insert(mp4.end(), {"-movflags", "+faststart", "clip.mp4"});
        mediaReady = RunFFmpeg(dir, dash) && RunFFmpeg(dir, mp4);

        server = new httplib::Server();
        server->set_mount_point("/", dir);
        port = server->bind_to_any_port("127.0.0.1");
        base = "http://127.0.0.1:" + std::to_string(port);
        const std::string feed =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Clip feed</title>"
            "<link>" + base + "/</link><description>test</description>"
            "<item><title>First clip</title><link>" + base + "/clip.mp4</link><guid>c1</guid></item>"
            "<item><title>Second clip</title><link>" + base + "/manifest.mpd</link><guid>c2</guid></item>"
            "</channel></rss>\n";
        mediaReady = mediaReady && platform::WriteFile(platform::JoinPath({dir, "feed.xml"}), feed).has_value();
        serverThread = new std::thread([] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    static void TearDownTestSuite() {
        server->stop();
        serverThread->join();
        delete serverThread;
        delete server;
        delete www;
    }

    void SetUp() override {
        ASSERT_TRUE(mediaReady);
        ASSERT_GT(port, 0);
        // An empty tool folder: the application finds the system's tools on PATH.
        auto status = engines.Status();
        ASSERT_TRUE(status.Ready) << status.Message;
    }

    std::vector<Recorded> Download(const std::string& url, const std::string& mode) {
        auto id = svc.Start({}, {url, out.Path(), mode, "best", ""});
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().Text());
        if (!id) return {};
        EXPECT_TRUE(rec->WaitFinal(*id));
        svc.Wait();
        return rec->Of(*id);
    }
    static std::string Head(const std::string& path, std::size_t n) {
        auto data = platform::ReadFile(path);
        return data ? data->substr(0, n) : std::string();
    }
    static void ExpectEndsInFinished(const std::vector<Recorded>& ev) {
        downloadtest::ExpectJobShape(ev);
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().name, "download:finished");
        for (const auto& e : ev) {
            if (e.name == "download:log" || e.name == "download:failed") ADD_FAILURE() << e.Job()->Message;
        }
    }

    static inline TempDir* www = nullptr;
    static inline httplib::Server* server = nullptr;
    static inline std::thread* serverThread = nullptr;
    static inline int port = 0;
    static inline std::string base;
    static inline bool mediaReady = false;

    TempDir bin, out;
    engine::Manager engines = engine::NewManager([this] {
        platform::Paths p;
        p.BinDir = bin.Path();
        return p;
    }());
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::mutex waitMu;
    std::vector<std::chrono::milliseconds> waits;
    download::Service svc{engines, rec, [this](std::stop_token, std::chrono::milliseconds d) {
                              std::lock_guard lock(waitMu);
                              waits.push_back(d);
                              return true;
                          }};
};

TEST_F(RealTools, DashVideoIsFetchedInTwoPartsAndMergedIntoMP4) {
    auto ev = Download(base + "/manifest.mpd", "video");
    ExpectEndsInFinished(ev);
    int destinations = 0;
    bool merged = false;
    for (const auto& e : ev) {
        auto p = e.Progress();
        if (!p) continue;
        destinations += p->Stage == "İndirme hazırlanıyor" && p->Speed.empty();
        if (p->Stage == "Birleştiriliyor") {
            merged = true;
            EXPECT_EQ(p->CurrentFile, "manifest.mp4");
            EXPECT_DOUBLE_EQ(p->Percent, 95);
        }
    }
    EXPECT_EQ(destinations, 2);
    EXPECT_TRUE(merged);
    EXPECT_EQ(Head(out / "manifest.mp4", 8).substr(4), "ftyp");
    auto names = platform::ListDir(out.Path());
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{"manifest.mp4"});  // the parts were removed after the merge
}

TEST_F(RealTools, PlainMP4BecomesMP3) {
    auto ev = Download(base + "/clip.mp4", "audio");
    ExpectEndsInFinished(ev);
    auto last = ev[ev.size() - 2].Progress();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Stage, "MP3 dönüştürülüyor");
    EXPECT_EQ(last->CurrentFile, "clip.mp3");
    EXPECT_DOUBLE_EQ(last->Percent, 92);
    std::string head = Head(out / "clip.mp3", 3);
    EXPECT_TRUE(head == "ID3" || (head.size() == 3 && static_cast<unsigned char>(head[0]) == 0xFF)) << head;
}

// yt-dlp reads option files from its working folder, the download folder;
// one dropped there (by a web page, say) must add nothing to the command.
TEST_F(RealTools, AnOptionFileInTheDownloadFolderIsIgnored) {
    const std::string marker = bin / "ran";
    ASSERT_TRUE(platform::WriteFile(out / "yt-dlp.conf", "--exec \"touch " + marker + "\"\n"));
    auto ev = Download(base + "/clip.mp4", "audio");
    ExpectEndsInFinished(ev);
    EXPECT_TRUE(platform::Stat(out / "clip.mp3"));
    EXPECT_FALSE(platform::Stat(marker)) << "the option file was read";
}

TEST_F(RealTools, FeedIsListedFlat) {
    auto r = svc.AnalyzePlaylist({}, base + "/feed.xml");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Title, "Clip feed");
    ASSERT_EQ(r->Items.size(), 2u);
    EXPECT_EQ(r->Items[0].Title, "First clip");
    EXPECT_EQ(r->Items[1].Title, "Second clip");
    EXPECT_TRUE(r->Items[0].URL.starts_with(base + "/clip.mp4")) << r->Items[0].URL;
    EXPECT_TRUE(r->Items[1].URL.starts_with(base + "/manifest.mpd")) << r->Items[1].URL;
    EXPECT_TRUE(r->Items[0].Selected);
    EXPECT_TRUE(rec->Events().empty());
}

TEST_F(RealTools, ARefusedConnectionIsRetriedFiveTimes) {
    // A port that was just free and is closed again: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    const int closed = ntohs(addr.sin_port);
    auto ev = Download("http://127.0.0.1:" + std::to_string(closed) + "/gone.mp4", "video");
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:failed");
    EXPECT_EQ(ev.back().Finished()->Message, "exit status 1");
    std::lock_guard lock(waitMu);
    EXPECT_EQ(waits.size(), 5u);
}

TEST_F(RealTools, PlaylistOfAMissingPageFails) {
    auto r = svc.AnalyzePlaylist({}, base + "/missing.xml");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("playlist okunamadı: ")) << r.error().Text();
    EXPECT_NE(r.error().Text().find("404"), std::string::npos) << r.error().Text();
}

}  // namespace
