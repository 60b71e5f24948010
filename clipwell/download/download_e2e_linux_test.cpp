// End to end on Linux: the service drives Debian's real yt-dlp and ffmpeg, found
// on PATH as the application finds them, against a loopback HTTP server that
// serves media made by ffmpeg here.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "download/playlist.h"
#include "download/service.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/downloadrecorder.h"
#include "support/mediaserver_linux.h"
#include "support/realtools_linux.h"
#include "support/testsupport.h"

namespace {

using downloadtest::Recorded;
using testsupport::TempDir;

class RealTools : public downloadtest::RealToolsFixture {
protected:
    static void SetUpTestSuite() {
        media = new testsupport::MediaServer();
        base = media->Base();
    }
    static void TearDownTestSuite() { delete media; }

    void SetUp() override {
        ASSERT_TRUE(media->Ready());
        RealToolsFixture::SetUp();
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

    static inline testsupport::MediaServer* media = nullptr;
    static inline std::string base;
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

// yt-dlp works in a folder of the job's own: the MP3 of a link never takes
// the MP4 the user already has of it for its intermediate file (and deletes it).
TEST_F(RealTools, TheMP3OfALinkLeavesItsMP4Alone) {
    // The job's folder is made in TMPDIR: here, one the test can look into.
    TempDir jobs;
    const std::string oldTmp = platform::Getenv("TMPDIR");
    ASSERT_TRUE(platform::Setenv("TMPDIR", jobs.Path()));
    struct restore {
        std::string value;
        ~restore() { (void)platform::Setenv("TMPDIR", value); }
    } restoreTmp{oldTmp};

    ExpectEndsInFinished(Download(base + "/clip.mp4", "video"));
    auto mp4 = platform::ReadFile(out / "clip.mp4");
    ASSERT_TRUE(mp4.has_value());
    ExpectEndsInFinished(Download(base + "/clip.mp4", "audio"));
    EXPECT_TRUE(platform::ReadFile(out / "clip.mp4").value_or("") == *mp4) << "the MP4 changed or went";
    EXPECT_EQ(Head(out / "clip.mp3", 3).size(), 3u);
    auto names = platform::ListDir(out.Path());
    ASSERT_TRUE(names.has_value());
    std::ranges::sort(*names);
    EXPECT_EQ(*names, (std::vector<std::string>{"clip.mp3", "clip.mp4"}));
    // Every job's folder went with its job.
    EXPECT_EQ(platform::ListDir(jobs.Path()).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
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

// The tool's own output, through our reading of it, to the records the page
// gets: titles and file names keep every Turkish letter, the dotted capital
// İ and the dotless ı included.
TEST_F(RealTools, TurkishLettersReachThePageUnchanged) {
    const std::string title = testsupport::kTurkishTitle;
    auto list = svc.AnalyzePlaylist({}, base + "/turkish.xml");
    ASSERT_TRUE(list.has_value()) << list.error().Text();
    EXPECT_EQ(list->Title, "İstanbul " + title);
    ASSERT_EQ(list->Items.size(), 1u);
    EXPECT_EQ(list->Items[0].Title, title);
    download::PlaylistResult read;
    ASSERT_TRUE(json::Read(json::Write(*list), read));
    EXPECT_EQ(read.Items.at(0).Title, title);

    std::string path = "/";
    for (unsigned char c : title + ".mp4") {
        if (c < 0x80 && c != ' ') {
            path.push_back(static_cast<char>(c));
        } else {
            path += {'%', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
        }
    }
    auto ev = Download(base + path, "video");
    ExpectEndsInFinished(ev);
    std::set<std::string> shown;
    for (const auto& e : ev) {
        if (auto p = e.Progress(); p && !p->CurrentFile.empty()) shown.insert(p->CurrentFile);
    }
    EXPECT_EQ(shown, std::set<std::string>{title + ".mp4"});
    EXPECT_TRUE(platform::Stat(out / (title + ".mp4")));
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
    // yt-dlp's own words follow the exit status.
    const std::string msg = ev.back().Finished()->Message;
    EXPECT_TRUE(msg.starts_with("exit status 1\nERROR: ")) << msg;
    EXPECT_NE(msg.find("Connection refused"), std::string::npos) << msg;
    std::lock_guard lock(waitMu);
    EXPECT_EQ(waits.size(), 5u);
}

// yt-dlp reports a missing page with a network phrase too ("Unable to
// download webpage"): the 404 wins, and nothing is retried.
TEST_F(RealTools, AMissingPageFailsAtOnceAndSaysSo) {
    auto ev = Download(base + "/missing.mp4", "video");
    downloadtest::ExpectJobShape(ev);
    EXPECT_EQ(ev.back().name, "download:failed");
    EXPECT_EQ(ev.back().Finished()->Message,
              "exit status 1\nAdres bulunamadı: bağlantı yanlış ya da sayfa kaldırılmış.");
    EXPECT_EQ(ev.back().Finished()->Action, "");
    std::lock_guard lock(waitMu);
    EXPECT_TRUE(waits.empty());
}

TEST_F(RealTools, PlaylistOfAMissingPageFails) {
    auto r = svc.AnalyzePlaylist({}, base + "/missing.xml");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("playlist okunamadı: ")) << r.error().Text();
    EXPECT_NE(r.error().Text().find("404"), std::string::npos) << r.error().Text();
}

}  // namespace
