#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "crypto/sha256.h"
#include "engine/install_lock.h"
#include "engine/manager.h"
#include "json/json.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/httpserver.h"
#include "support/testsupport.h"
#include "zip/zip.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testsupport::ToolFile;

std::string Pattern(std::size_t n, int seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11 + i / 251) & 0xff);
    return s;
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
    core::StringWriter out;
    zip::Writer w(out);
    for (const auto& [name, data] : files) EXPECT_TRUE(w.Add(name, data));
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// Records every event, from any thread.
class Recorder {
public:
    std::shared_ptr<engine::EventSink> Sink() {
        return std::make_shared<engine::EventSinkFunc>([this](const std::string& name, const engine::ProgressEvent& e) {
            std::lock_guard lock(mu_);
            EXPECT_EQ(name, "engine:progress");
            events_.push_back(e);
        });
    }
    std::vector<engine::ProgressEvent> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> Stages() {
        std::vector<std::string> out;
        for (const auto& e : Events()) out.push_back(e.Stage);
        return out;
    }
    std::vector<engine::ProgressEvent> Of(const std::string& stage) {
        std::vector<engine::ProgressEvent> out;
        for (const auto& e : Events())
            if (e.Stage == stage) out.push_back(e);
        return out;
    }
    bool Saw(const std::string& stage) { return !Of(stage).empty(); }

private:
    std::mutex mu_;
    std::vector<engine::ProgressEvent> events_;
};

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths_.DataDir = dir_ / "data";
        paths_.BinDir = dir_ / "bin";
        paths_.LogDir = dir_ / "data" + platform::kPathSeparator + "logs";
        paths_.ConfigDir = dir_ / "data" + platform::kPathSeparator + "config";
        paths_.ConfigFile = platform::JoinPath({paths_.ConfigDir, "settings.json"});
        paths_.DownloadsDir = dir_ / "downloads";
        ffmpeg_ = Pattern(200000, 7);
        // A build archive for this platform: the tool below bin/ under its file name.
        archive_ = Zip({{"ffmpeg-7.1-essentials_build/README.txt", "readme"},
                        {"ffmpeg-7.1-essentials_build/bin/" + ToolFile("ffprobe"), Pattern(1000, 3)},
                        {"ffmpeg-7.1-essentials_build/bin/" + ToolFile("ffmpeg"), ffmpeg_},
                        {"ffmpeg-7.1-essentials_build/doc/bin/" + ToolFile("ffmpeg"), "a later match is never taken"}});
    }

    engine::Manager NewManager(Recorder& rec) {
        engine::Sources s{.YTDLP = server_.URL("/yt-dlp.exe"),
                          .YTDLPDigests = server_.URL("/SHA2-256SUMS"),
                          .FFmpegArchive = server_.URL("/ffmpeg.zip"),
                          .FFmpegDigest = server_.URL("/ffmpeg.zip.sha256")};
        engine::Manager m(paths_, s);
        m.SetEventSink(rec.Sink());
        return m;
    }

    std::string Bin(std::string_view name) const { return platform::JoinPath({paths_.BinDir, name}); }
    std::vector<std::string> BinFiles() const {
        auto names = platform::ListDir(paths_.BinDir);
        return names ? *names : std::vector<std::string>{};
    }
    void ServeDigest(const std::string& digest) {
        server_.Serve("/ffmpeg.zip.sha256", digest + " *ffmpeg-release-essentials.zip\n");
    }

    testsupport::TempDir dir_;
    platform::Paths paths_;
    testsupport::HttpServer server_;
    std::string ffmpeg_;
    std::string archive_;
};

TEST_F(InstallTest, PresentToolDownloadsNothing) {
    server_.Serve("/yt-dlp.exe", "new");
    server_.Start();
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    ASSERT_TRUE(platform::WriteFile(Bin(ToolFile("yt-dlp")), "old"));
    Recorder rec;
    auto m = NewManager(rec);
    ASSERT_TRUE(m.UpdateYTDLP({}));
    EXPECT_THAT(rec.Stages(), ElementsAre("lock", "complete"));
    EXPECT_EQ(rec.Events()[0].Message, "Motor kurulumu hazırlanıyor");
    EXPECT_EQ(rec.Events()[1].Message, "yt-dlp hazır");
    EXPECT_EQ(rec.Events()[1].Percent, 100);
    EXPECT_EQ(server_.Hits("/yt-dlp.exe"), 0);
    EXPECT_EQ(server_.Hits("/SHA2-256SUMS"), 0);
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?"), "old");
}

TEST_F(InstallTest, YTDLPIsCheckedAgainstItsReleaseChecksums) {
    server_.Serve("/yt-dlp.exe", Pattern(5000));
    std::string upper = crypto::HexSum256(Pattern(5000));
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The release lists a program per platform; only this platform's name vouches.
    const std::string mine = ToolFile("yt-dlp");
    const std::string other = mine == "yt-dlp" ? "yt-dlp.exe" : "yt-dlp";
    struct Case {
        const char* name;
        std::string sums;
        bool ok;
    } cases[] = {
        {"listed in upper case, binary marker", "AA  " + other + "\n" + upper + " *" + mine + "\n", true},
        {"listed with another digest", crypto::HexSum256("other") + "  " + mine + "\n", false},
        {"not listed", crypto::HexSum256(Pattern(5000)) + "  yt-dlp_linux\n", false},
        {"listed only under the other platform's name", crypto::HexSum256(Pattern(5000)) + "  " + other + "\n", false},
    };
    server_.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Serve("/SHA2-256SUMS", c.sums);
        (void)platform::RemoveFile(Bin(ToolFile("yt-dlp")));
        Recorder rec;
        auto m = NewManager(rec);
        auto r = m.UpdateYTDLP({});
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_THAT(rec.Stages(), ElementsAre("lock", "download", "verify", "complete"));
            EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?"), Pattern(5000));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().Text(), "SHA-256 doğrulaması başarısız");
            EXPECT_THAT(BinFiles(), ElementsAre("yt-dlp.install.lock"));
            EXPECT_FALSE(rec.Saw("complete"));
        }
    }
}

TEST_F(InstallTest, YTDLPOfOneChunkGivesOneDownloadEvent) {
    server_.Serve("/yt-dlp.exe", Pattern(1536));
    server_.Serve("/SHA2-256SUMS", crypto::HexSum256(Pattern(1536)) + "  " + ToolFile("yt-dlp") + "\n");
    server_.Start();
    Recorder rec;
    auto m = NewManager(rec);
    auto r = m.UpdateYTDLP({});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_THAT(rec.Stages(), ElementsAre("lock", "download", "verify", "complete"));
    const auto d = rec.Of("download")[0];
    EXPECT_EQ(d.Tool, "yt-dlp");
    EXPECT_EQ(d.Message, "İndiriliyor");
    EXPECT_EQ(d.DownloadedBytes, 1536);
    EXPECT_EQ(d.TotalBytes, 1536);
    EXPECT_EQ(d.DownloadedText, "1.5 KB");
    EXPECT_EQ(d.TotalText, "1.5 KB");
    EXPECT_EQ(d.Percent, 92);
    EXPECT_EQ(rec.Events().back().Message, "yt-dlp kurulumu tamam");
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?"), Pattern(1536));
    EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("yt-dlp"), "yt-dlp.install.lock"));
    EXPECT_EQ(platform::ReadFile(Bin("yt-dlp.install.lock")).value_or("?"), "");
    EXPECT_EQ(m.Status().YTDLPPath, Bin(ToolFile("yt-dlp")));
}

TEST_F(InstallTest, YTDLPFailuresLeaveNothingBehind) {
    server_.ServeStatus("/missing", 404, "Not Found", "gone");
    server_.ServeDropping("/drop", Pattern(300000), 1000000);
    server_.Start();
    struct Case { const char* path; const char* error; };
    const Case cases[] = {
        {"/missing", "indirme başarısız: 404 Not Found"},
        {"/drop", ""},  // the connection drops mid-body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder rec;
        engine::Manager m(paths_, {.YTDLP = server_.URL(c.path)});
        m.SetEventSink(rec.Sink());
        auto r = m.UpdateYTDLP({});
        ASSERT_FALSE(r);
        if (std::string(c.path) == "/missing") {
            EXPECT_EQ(r.error().Text(), c.error);
        } else {
            EXPECT_TRUE(r.error().Is(std::errc::connection_aborted)) << r.error().Text();
        }
        EXPECT_THAT(BinFiles(), ElementsAre("yt-dlp.install.lock"));
        EXPECT_FALSE(rec.Saw("complete"));
    }
}

TEST_F(InstallTest, UnannouncedLengthReportsMinusOneAndNoPercent) {
    server_.ServeChunked("/yt-dlp.exe", Pattern(3 << 20));
    server_.Serve("/SHA2-256SUMS", crypto::HexSum256(Pattern(3 << 20)) + "  " + ToolFile("yt-dlp") + "\n");
    server_.Start();
    Recorder rec;
    auto m = NewManager(rec);
    ASSERT_TRUE(m.UpdateYTDLP({}));
    auto downloads = rec.Of("download");
    ASSERT_FALSE(downloads.empty());
    for (const auto& d : downloads) {
        EXPECT_EQ(d.TotalBytes, -1);
        EXPECT_EQ(d.TotalText, "-");
        EXPECT_EQ(d.Percent, 0);
        EXPECT_GT(d.DownloadedBytes, 0);
    }
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?").size(), 3u << 20);
}

TEST_F(InstallTest, FFmpegInstallsFromTheVerifiedArchive) {
    server_.Serve("/ffmpeg.zip", archive_);
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    Recorder rec;
    auto m = NewManager(rec);
    auto r = m.UpdateFFmpeg({});
    ASSERT_TRUE(r) << r.error().Text();
    auto stages = rec.Stages();
    stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
    EXPECT_THAT(stages, ElementsAre("lock", "metadata", "download", "verify", "extract", "complete"));
    EXPECT_EQ(rec.Of("metadata")[0].Message, "ffmpeg paket bilgisi alınıyor");
    EXPECT_EQ(rec.Of("verify")[0].Message, "Paket doğrulanıyor");
    EXPECT_EQ(rec.Of("verify")[0].Percent, 94);
    EXPECT_EQ(rec.Of("extract")[0].Message, "İndirildi, paket hazırlanıyor");
    EXPECT_EQ(rec.Of("extract")[0].Percent, 96);
    EXPECT_EQ(rec.Events().back().Message, "Kurulum tamam");
    EXPECT_EQ(rec.Of("download").back().Percent, 92);
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("ffmpeg"))).value_or("?"), ffmpeg_);
    EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("ffmpeg"), "ffmpeg.install.lock"));
}

TEST_F(InstallTest, FFmpegArchiveAndDigestCases) {
    const std::string good = crypto::HexSum256(archive_);
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string rootOnly = Zip({{ToolFile("ffmpeg"), ffmpeg_}});
    std::string capitals = "x/BIN/" + ToolFile("ffmpeg");
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
    capitals = Zip({{capitals, ffmpeg_}});
    const std::string notFound = ToolFile("ffmpeg") + " arşiv içinde bulunamadı";
    std::string corrupt = archive_;
    corrupt[corrupt.size() / 3] ^= 0x55;  // inside the deflated data of ffmpeg.exe
    const std::string truncated = archive_.substr(0, archive_.size() / 2);

    struct Case {
        const char* what;
        std::string archive;
        std::string digest;  // "" serves none (404)
        const char* error;   // "" for success
        const char* cause;
    };
    const Case cases[] = {
        {"upper-case digest", archive_, upper, "", ""},
        {"BIN in capitals", capitals, crypto::HexSum256(capitals), "", ""},
        {"digest mismatch", archive_, crypto::HexSum256("other"),
         "ffmpeg release essentials indirilemedi: SHA-256 doğrulaması başarısız", "SHA-256 doğrulaması başarısız"},
        {"no bin folder", rootOnly, crypto::HexSum256(rootOnly), notFound.c_str(), ""},
        {"corrupted entry", corrupt, crypto::HexSum256(corrupt), "zip:", ""},
        {"truncated archive", truncated, crypto::HexSum256(truncated), "zip: not a valid zip file", ""},
        {"digest missing", archive_, "", "request failed: 404 Not Found", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::RemoveAll(paths_.BinDir));
        testsupport::HttpServer server;
        server.Serve("/ffmpeg.zip", c.archive);
        if (!c.digest.empty()) server.Serve("/ffmpeg.zip.sha256", c.digest + "  ffmpeg-release-essentials.zip\r\n");
        server.Start();
        Recorder rec;
        engine::Manager m(paths_, {.FFmpegArchive = server.URL("/ffmpeg.zip"),
                                   .FFmpegDigest = server.URL("/ffmpeg.zip.sha256")});
        m.SetEventSink(rec.Sink());
        auto r = m.UpdateFFmpeg({});
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_EQ(platform::ReadFile(Bin(ToolFile("ffmpeg"))).value_or("?"), ffmpeg_);
            EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("ffmpeg"), "ffmpeg.install.lock"));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
        if (std::string(c.cause).size() > 0) {
            ASSERT_NE(r.error().Cause(), nullptr);
            EXPECT_EQ(r.error().Cause()->Text(), c.cause);
        }
        // No archive, no temporary file and above all no half-written tool.
        EXPECT_THAT(BinFiles(), ElementsAre("ffmpeg.install.lock"));
        EXPECT_FALSE(rec.Saw("complete"));
    }
}

TEST_F(InstallTest, ArchiveDownloadFailureIsWrapped) {
    server_.ServeStatus("/ffmpeg.zip", 404, "Not Found");
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    Recorder rec;
    auto m = NewManager(rec);
    auto r = m.UpdateFFmpeg({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "ffmpeg release essentials indirilemedi: indirme başarısız: 404 Not Found");
    ASSERT_NE(r.error().Cause(), nullptr);
    EXPECT_EQ(r.error().Cause()->Text(), "indirme başarısız: 404 Not Found");
    EXPECT_THAT(BinFiles(), ElementsAre("ffmpeg.install.lock"));
}

TEST(InstallLock, SecondOpenInTheSameProcessWaitsUntilRelease) {
    testsupport::TempDir dir;
    const std::string path = dir / "ffmpeg.install.lock";
    auto first = engine::acquireInstallLock({}, path);
    ASSERT_TRUE(first) << first.error().Text();

    std::stop_source giveUp;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(700ms);
        giveUp.request_stop();
    });
    auto blocked = engine::acquireInstallLock(giveUp.get_token(), path);
    ASSERT_FALSE(blocked) << "a second open must not get the lock while the first holds it";
    EXPECT_TRUE(blocked.error().Is("cancelled"));

    std::atomic<bool> got{false};
    std::jthread waiter([&] {
        auto second = engine::acquireInstallLock({}, path);
        EXPECT_TRUE(second);
        got = true;
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(got);
    first->Release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(platform::ReadFile(path).value_or("?"), "");
}

TEST_F(InstallTest, ConcurrentInstallsInOneProcessDownloadOnce) {
    server_.Serve("/ffmpeg.zip", archive_);
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    Recorder a, b;
    auto ma = NewManager(a);
    auto mb = NewManager(b);
    core::Result<> ra, rb;
    {
        std::jthread first([&] { ra = ma.UpdateFFmpeg({}); });
        // Start the second once the first holds the lock.
        while (!a.Saw("metadata") && !a.Saw("complete")) std::this_thread::sleep_for(5ms);
        std::jthread second([&] { rb = mb.UpdateFFmpeg({}); });
    }
    ASSERT_TRUE(ra) << ra.error().Text();
    ASSERT_TRUE(rb) << rb.error().Text();
    EXPECT_EQ(server_.Hits("/ffmpeg.zip"), 1);
    EXPECT_EQ(a.Events().back().Message, "Kurulum tamam");
    EXPECT_THAT(b.Stages(), ElementsAre("lock", "complete"));
    EXPECT_EQ(b.Events().back().Message, "ffmpeg hazır");
}

TEST_F(InstallTest, AnotherProcessHoldingTheLockIsWaitedFor) {
    server_.Serve("/ffmpeg.zip", archive_);
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    const std::string ready = dir_ / "ready", release = dir_ / "release";
    std::jthread holder([&] {
        platform::ProcessOptions o;
        o.program = platform::JoinPath({testsupport::BuildBinDir(), "install_lock_holder" + testsupport::ExeSuffix()});
        o.args = {Bin("ffmpeg.install.lock"), ready, release};
        o.timeLimit = 60s;
        auto r = platform::RunProcess(o);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_TRUE(r->Succeeded()) << platform::ExitStatusText(*r);
    });
    while (!platform::Stat(ready)) std::this_thread::sleep_for(10ms);

    Recorder rec;
    auto m = NewManager(rec);
    core::Result<> r;
    std::jthread installer([&] { r = m.UpdateFFmpeg({}); });
    while (!rec.Saw("lock")) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(800ms);
    EXPECT_THAT(rec.Stages(), ElementsAre("lock")) << "the install must wait for the other process";
    // The other copy finishes its install and lets go.
    ASSERT_TRUE(platform::WriteFile(Bin(ToolFile("ffmpeg")), "installed elsewhere"));
    ASSERT_TRUE(platform::WriteFile(release, ""));
    installer.join();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_THAT(rec.Stages(), ElementsAre("lock", "complete"));
    EXPECT_EQ(rec.Events().back().Message, "ffmpeg hazır");
    EXPECT_EQ(server_.Hits("/ffmpeg.zip"), 0);
}

TEST(EngineHelpers, FormatBytesPercentAndFirstToken) {
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "-"}, {-1, "-"}, {1, "1 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"},
        {1099511627776, "1.0 TB"}, {1125899906842624, "1024.0 TB"},
    };
    for (const auto& [n, text] : sizes) EXPECT_EQ(engine::formatBytes(n), text) << n;

    EXPECT_EQ(engine::downloadPercent(5, 0), 0);
    EXPECT_EQ(engine::downloadPercent(5, -1), 0);
    EXPECT_EQ(engine::downloadPercent(50, 100), 46);
    EXPECT_EQ(engine::downloadPercent(150, 100), 92);

    EXPECT_EQ(engine::firstToken("abc123  ffmpeg.zip\n"), "abc123");
    EXPECT_EQ(engine::firstToken("\r\n\t abc\tdef"), "abc");
    EXPECT_EQ(engine::firstToken(" \n\t "), "");
    EXPECT_EQ(engine::firstToken(""), "");
    const char* sums = "abc  yt-dlp\r\ndef *yt-dlp.exe\r\n0123  yt-dlp.exe.sig\n";
    EXPECT_EQ(engine::digestFor(sums, "yt-dlp.exe"), "def");
    EXPECT_EQ(engine::digestFor(sums, "yt-dlp"), "abc");
    EXPECT_EQ(engine::digestFor(sums, "ffmpeg.exe"), "");
    EXPECT_EQ(engine::digestFor("", "yt-dlp.exe"), "");
}

TEST(EngineEvents, ProgressEventJSONKeysInOrder) {
    engine::ProgressEvent e{.Tool = "ffmpeg", .Stage = "download", .Message = "İndiriliyor", .Percent = 46,
                            .DownloadedBytes = 1536, .TotalBytes = -1, .DownloadedText = "1.5 KB", .TotalText = "-"};
    EXPECT_EQ(json::Write(e, json::Style::Compact),
              R"({"tool":"ffmpeg","stage":"download","message":"İndiriliyor","percent":46,)"
              R"("downloadedBytes":1536,"totalBytes":-1,"downloadedText":"1.5 KB","totalText":"-"})");
}

}  // namespace
