/*
 * Runs installs and upgrades of yt-dlp, ffmpeg and Deno end to end against loopback HTTP servers
 * and temporary folders. A fixture points the manager at the served URLs, and a recorder turns its
 * JSON events back into structs. The tests then compare the stage sequence, the request counts and
 * the files left in the tool folder. Routes have to be registered before the manager asks for
 * them, and a recorder has to outlive the manager whose events it receives. Smaller tests cover
 * the lock, the helper functions and the event's JSON.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/bytes.h"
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

// Repeatable bytes that depend on position and seed, so seeds 2 and 3 give different content of
// the same length. The i / 251 term keeps the data from simply repeating with the 256-byte period
// of i * 37. With seed 1, byte 0 is 11 and byte 251 is (9287 + 11 + 1) & 0xff = 83.
std::string Pattern(std::size_t n, int seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11 + i / 251) & 0xff);
    return s;
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
    core::StringWriter out;
    zip::Writer w(out);
    for (const auto& [name, data] : files) EXPECT_TRUE(w.Add(name, data));
    // Has to come before the data is read, since a zip's central directory is written last.
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// Records every event, from any thread.
class Recorder {
public:
    // The sink captures this recorder by raw pointer, so the recorder has to outlive every manager
    // holding the sink. The payload is parsed before the mutex is taken, which keeps the locked
    // part short.
    std::shared_ptr<report::Sink> Sink() {
        return report::MakeSink([this](std::string_view name, std::string payload) {
            report::TransferProgress e;
            EXPECT_TRUE(json::Read(payload, e)) << payload;
            std::lock_guard lock(mu_);
            EXPECT_EQ(name, "engine:progress");
            events_.push_back(e);
        });
    }
    // Returns a copy made under the mutex, so a test can look on while an install thread is still
    // adding events. Stages, Of and Saw build on this copy and take no lock themselves.
    std::vector<report::TransferProgress> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> Stages() {
        std::vector<std::string> out;
        for (const auto& e : Events()) out.push_back(e.Stage);
        return out;
    }
    std::vector<report::TransferProgress> Of(const std::string& stage) {
        std::vector<report::TransferProgress> out;
        for (const auto& e : Events())
            if (e.Stage == stage) out.push_back(e);
        return out;
    }
    bool Saw(const std::string& stage) { return !Of(stage).empty(); }

private:
    std::mutex mu_;
    std::vector<report::TransferProgress> events_;
};

// Gives a test its own folder, paths and server. SetUp neither starts the server nor creates the
// tool folder, so tests register routes and call Start themselves, and make BinDir before writing
// into it.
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

    // Sends events to rec, which has to outlive the manager. YTDLPAsset keeps its default here,
    // and the lists these tests accept name the program as ToolFile("yt-dlp").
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

// The lock is still taken and reported, but a program already in the folder ends the run there.
// The old content and zero hits on both routes show that an update call does not look for a newer
// release; that is the upgrade's work.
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

// The cases serve the same program and change only the checksum list. The digest has to stand
// beside this platform's file name and is compared without regard to case. A wrong digest, a
// missing name and a right digest under another name end in the same error.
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
        // The program installed by the first case is removed below, because a present tool would
        // end the next run before the download.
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

// "latest" names one release for the checksum list and the program alike,
// even when a newer release appears between the two requests.
TEST_F(InstallTest, YTDLPComesFromTheReleaseItsChecksumsCameFrom) {
    // The two latest addresses lead to different releases, the list to v2 and the program to v3.
    // Following the program's own redirect would fetch v3 and fail against v2's digest, so the
    // program address has to be derived from where the list ended up.
    server_.Redirect("/releases/latest/download/SHA2-256SUMS", server_.URL("/releases/download/v2/SHA2-256SUMS"));
    server_.Redirect("/releases/latest/download/yt-dlp.exe", server_.URL("/releases/download/v3/yt-dlp.exe"));
    server_.Serve("/releases/download/v2/SHA2-256SUMS",
                  crypto::HexSum256(Pattern(4000, 2)) + "  " + ToolFile("yt-dlp") + "\n");
    server_.Serve("/releases/download/v2/yt-dlp.exe", Pattern(4000, 2));
    server_.Serve("/releases/download/v3/yt-dlp.exe", Pattern(4000, 3));
    server_.Start();
    Recorder rec;
    engine::Manager m(paths_, {.YTDLP = server_.URL("/releases/latest/download/yt-dlp.exe"),
                               .YTDLPDigests = server_.URL("/releases/latest/download/SHA2-256SUMS")});
    m.SetEventSink(rec.Sink());
    auto r = m.UpdateYTDLP({});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?"), Pattern(4000, 2));
    EXPECT_EQ(server_.Hits("/releases/download/v2/yt-dlp.exe"), 1);
    EXPECT_EQ(server_.Hits("/releases/download/v3/yt-dlp.exe"), 0);

    // Sources in different folders are taken as they are.
    EXPECT_EQ(engine::programFromRelease("https://a/x/yt-dlp.exe", "https://a/y/SUMS", "https://a/z/SUMS"),
              "https://a/x/yt-dlp.exe");
    EXPECT_EQ(engine::programFromRelease("https://a/l/yt-dlp.exe", "https://a/l/SUMS", "https://a/t/v9/SUMS?x=1"),
              "https://a/t/v9/yt-dlp.exe");
}

// The small body arrives as one chunk, so the exact event sequence can be compared without first
// dropping repeated download events.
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
    // Downloading fills the bar only up to 92; verifying, extracting and completing use the rest.
    EXPECT_EQ(d.Percent, 92);
    EXPECT_EQ(rec.Events().back().Message, "yt-dlp kurulumu tamam");
    EXPECT_EQ(platform::ReadFile(Bin(ToolFile("yt-dlp"))).value_or("?"), Pattern(1536));
    EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("yt-dlp"), "yt-dlp.install.lock"));
    // Taking the lock writes nothing: byte 0 can be locked even in an empty file.
    EXPECT_EQ(platform::ReadFile(Bin("yt-dlp.install.lock")).value_or("?"), "");
    EXPECT_EQ(m.Status().YTDLPPath, Bin(ToolFile("yt-dlp")));
}

// A refused request and a body cut off midway both have to clear away the partial download,
// leaving only the lock file and sending no complete event.
TEST_F(InstallTest, YTDLPFailuresLeaveNothingBehind) {
    server_.ServeStatus("/missing", 404, "Not Found", "gone");
    server_.ServeDropping("/drop", Pattern(300000), 1000000);
    server_.Start();
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/missing", "indirme başarısız: 404 Not Found"}, {"/drop", ""},  // the connection drops mid-body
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
            // The dropped connection is recognised by its error code, so the empty error text in
            // its table row is never read.
            EXPECT_TRUE(r.error().Is(std::errc::connection_aborted)) << r.error().Text();
        }
        EXPECT_THAT(BinFiles(), ElementsAre("yt-dlp.install.lock"));
        EXPECT_FALSE(rec.Saw("complete"));
    }
}

// A chunked response carries no Content-Length, so the total is unknown. It is reported as -1 with
// "-" as its text, and the percentage stays 0 while the byte count is still given.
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

// The archive also holds another program in bin/ and a later match in doc/bin/, both with
// different bytes, so equal content shows that the right entry was taken.
TEST_F(InstallTest, FFmpegInstallsFromTheVerifiedArchive) {
    server_.Serve("/ffmpeg.zip", archive_);
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    Recorder rec;
    auto m = NewManager(rec);
    auto r = m.UpdateFFmpeg({});
    ASSERT_TRUE(r) << r.error().Text();
    auto stages = rec.Stages();
    // std::unique drops only neighbouring repeats, so a run of download events becomes one while a
    // stage that returned later would still show.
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

// Where the fault lies in the archive, the digest is computed from the faulty bytes. The digest
// check then passes and the error has to come from unpacking.
TEST_F(InstallTest, FFmpegArchiveAndDigestCases) {
    const std::string good = crypto::HexSum256(archive_);
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The ffmpeg lookup has to refuse a program without bin/ above it, unlike Deno's, which wants
    // the program at the root.
    const std::string rootOnly = Zip({{ToolFile("ffmpeg"), ffmpeg_}});
    // The whole entry name is put in capitals, so folder and file name both have to match without
    // regard to case. The installed file still gets its usual name.
    std::string capitals = "x/BIN/" + ToolFile("ffmpeg");
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
    capitals = Zip({{capitals, ffmpeg_}});
    const std::string notFound = ToolFile("ffmpeg") + " arşiv içinde bulunamadı";
    std::string corrupt = archive_;
    corrupt[corrupt.size() / 3] ^= 0x55;  // inside the deflated data of ffmpeg.exe
    // Half the file lacks the central directory at the end of a zip, so the archive is refused as
    // a whole rather than at one entry.
    const std::string truncated = archive_.substr(0, archive_.size() / 2);

    struct Case {
        const char* what;
        std::string archive;
        std::string digest;  // "" serves none (404)
        const char* error;   // "" for success
        // Empty means the cause is not checked, not that there is none.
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
        // A program left by a successful case would end the next run as already present. The
        // server is new for each case too, so the row without a digest cannot be answered from an
        // earlier row's route.
        ASSERT_TRUE(platform::RemoveAll(paths_.BinDir));
        testsupport::HttpServer server;
        server.Serve("/ffmpeg.zip", c.archive);
        if (!c.digest.empty()) server.Serve("/ffmpeg.zip.sha256", c.digest + "  ffmpeg-release-essentials.zip\r\n");
        server.Start();
        Recorder rec;
        engine::Manager m(
            paths_, {.FFmpegArchive = server.URL("/ffmpeg.zip"), .FFmpegDigest = server.URL("/ffmpeg.zip.sha256")});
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

// The message gets a prefix naming the package, while the cause keeps the download's own text.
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

// Two opens of one file in one process have to exclude each other. The first wait is ended by a
// stop request, the second by the holder's release.
TEST(InstallLock, SecondOpenInTheSameProcessWaitsUntilRelease) {
    testsupport::TempDir dir;
    const std::string path = dir / "ffmpeg.install.lock";
    auto first = engine::acquireInstallLock({}, path);
    ASSERT_TRUE(first) << first.error().Text();

    std::stop_source giveUp;
    // At 300 ms between tries, 700 ms leaves room for tries at about 0, 300 and 600 ms, each
    // refused, before the stop request arrives.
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
    // The release above has to come first: the waiter passes an empty stop token, so only a free
    // lock ends its loop. Once join returns, the waiter's own lock is gone as well, released by
    // its destructor.
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(platform::ReadFile(path).value_or("?"), "");
}

// The second manager waits for the lock and then finds the program present, so it goes from lock
// straight to complete. This needs the presence check to run after the lock is taken, not only
// before.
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
        // The wait above looks for metadata rather than lock, because the lock event is sent
        // before the lock is held.
        std::jthread second([&] { rb = mb.UpdateFFmpeg({}); });
    }
    ASSERT_TRUE(ra) << ra.error().Text();
    ASSERT_TRUE(rb) << rb.error().Text();
    EXPECT_EQ(server_.Hits("/ffmpeg.zip"), 1);
    EXPECT_EQ(a.Events().back().Message, "Kurulum tamam");
    EXPECT_THAT(b.Stages(), ElementsAre("lock", "complete"));
    EXPECT_EQ(b.Events().back().Message, "ffmpeg hazır");
}

// A helper process holds the lock, and the tool is put in place before it lets go. The waiting
// install then finds the tool and downloads nothing.
TEST_F(InstallTest, AnotherProcessHoldingTheLockIsWaitedFor) {
    server_.Serve("/ffmpeg.zip", archive_);
    ServeDigest(crypto::HexSum256(archive_));
    server_.Start();
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    // Marker files carry the signals between the processes: the test starts the install only once
    // ready exists, and creates release to end the helper's hold.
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
    // Written only after the tool is in place. In the other order the installer could take the
    // lock, find no program and download it.
    ASSERT_TRUE(platform::WriteFile(release, ""));
    installer.join();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_THAT(rec.Stages(), ElementsAre("lock", "complete"));
    EXPECT_EQ(rec.Events().back().Message, "ffmpeg hazır");
    EXPECT_EQ(server_.Hits("/ffmpeg.zip"), 0);
}

// A program that answers its version query like Deno.
std::string FakeDeno(const std::string& version) {
    // The version is the second word of the first line; the text around it and the lines after it
    // have to be ignored.
    return testsupport::FakeToolWithScript("when-arg --version\nstdout deno " + version +
                                           " (stable, release, x86_64)\nstdout v8 13.0\nstdout typescript 5.6\nend\n");
}

// A program that answers its version query like yt-dlp.
std::string FakeYTDLP(const std::string& version) {
    return testsupport::FakeToolWithScript("when-arg --version\nstdout " + version + "\nend\n");
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Deno's release on the loopback server, "latest" redirected to a versioned folder.
class JSRuntimeTest : public InstallTest {
protected:
    const std::string asset_ = engine::jsRuntimeReleaseAsset();

    std::string ZipURL(const std::string& release) const { return "/deno/releases/download/" + release + "/" + asset_; }
    // Serves release with zip and the sum file's text, both under "latest"'s redirect.
    void Release(testsupport::HttpServer& server, const std::string& release, const std::string& zip,
                 const std::string& sum) {
        // Only the sum file has a route under latest. The installer has to build the zip's address
        // from the folder the sum file led to, or it gets a 404. An empty zip or sum leaves that
        // route out.
        server.Redirect("/deno/releases/latest/download/" + asset_ + ".sha256sum",
                        server.URL(ZipURL(release) + ".sha256sum"));
        if (!zip.empty()) server.Serve(ZipURL(release), zip);
        if (!sum.empty()) server.Serve(ZipURL(release) + ".sha256sum", sum);
    }
    std::string SumLine(const std::string& zip) const { return crypto::HexSum256(zip) + "  " + asset_ + "\n"; }
    // The sum as PowerShell's Get-FileHash lists it: CRLF line ends, a hash in capitals and a full
    // Windows path, from whose end the asset name has to be read.
    std::string Listing(const std::string& zip) const {
        return "\r\nAlgorithm       : SHA256\r\nHash            : " + Upper(crypto::HexSum256(zip)) +
               "\r\nPath            : D:\\a\\deno\\deno\\target\\release\\" + asset_ + "\r\n\r\n";
    }
    engine::Manager Manager(testsupport::HttpServer& server, Recorder& rec) {
        engine::Manager m(paths_,
                          {.JSRuntimeArchive = server.URL("/deno/releases/latest/download/" + asset_),
                           .JSRuntimeDigest = server.URL("/deno/releases/latest/download/" + asset_ + ".sha256sum")});
        m.SetEventSink(rec.Sink());
        return m;
    }
    std::string Deno() const { return Bin(ToolFile("deno")); }
};

// Both sum forms have to lead to the same result. The verify stage appears twice, before and after
// unpacking, as the program can be asked for its version only once it is unpacked.
TEST_F(JSRuntimeTest, InstallsTheVerifiedReleaseWithEitherSumForm) {
    const std::string zip = Zip({{"README.md", "# Deno"}, {ToolFile("deno"), FakeDeno("2.1.4")}});
    for (bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "PowerShell's listing" : "a sum line");
        ASSERT_TRUE(platform::RemoveAll(paths_.BinDir));
        testsupport::HttpServer server;
        Release(server, "v2.1.4", zip, listing ? Listing(zip) : SumLine(zip));
        server.Start();
        Recorder rec;
        auto m = Manager(server, rec);
        auto r = m.UpdateJSRuntime({});
        ASSERT_TRUE(r) << r.error().Text();
        auto stages = rec.Stages();
        stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
        EXPECT_THAT(stages, ElementsAre("lock", "metadata", "download", "verify", "extract", "verify", "complete"));
        for (const auto& e : rec.Events()) EXPECT_EQ(e.Tool, "deno");
        EXPECT_EQ(rec.Of("metadata")[0].Message, "Deno paket bilgisi alınıyor");
        EXPECT_EQ(rec.Events().back().Message, "JS çalışma zamanı kurulumu tamam");
        EXPECT_EQ(server.Hits(ZipURL("v2.1.4")), 1);

        auto s = m.Status();
        EXPECT_EQ(s.JSRuntimePath, Deno());
        EXPECT_EQ(s.JSRuntimeVersion, "2.1.4");
        EXPECT_TRUE(s.JSRuntimeReady);
        EXPECT_EQ(platform::ReadFile(Deno()).value_or("?"), FakeDeno("2.1.4"));
        EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("deno"), "deno.install.lock", "deno.installed.json"));

        // Present and usable: asked again, nothing is fetched.
        Recorder again;
        // A second manager, so the answer comes from the folder and not from anything the first
        // one kept. The sum file's count staying at 1 shows that a usable runtime is accepted
        // before any request.
        auto m2 = Manager(server, again);
        ASSERT_TRUE(m2.UpdateJSRuntime({}));
        EXPECT_THAT(again.Stages(), ElementsAre("lock", "complete"));
        EXPECT_EQ(again.Events().back().Message, "JS çalışma zamanı hazır");
        EXPECT_EQ(server.Hits(ZipURL("v2.1.4") + ".sha256sum"), 1);
    }
}

// Trouble with the sum file has to stop the install before the zip is requested, which zipFetched
// records. A wrong digest or an unsuitable program can show only after the download. In either
// case just the lock file may remain.
TEST_F(JSRuntimeTest, FailuresLeaveNothingUsableAndSayWhy) {
    const std::string good = Zip({{ToolFile("deno"), FakeDeno("2.1.4")}});
    // The program sits in a subfolder and deno.txt lies at the root; neither counts, since the
    // exact name is wanted at the top level.
    const std::string nested = Zip({{"deno/" + ToolFile("deno"), FakeDeno("2.1.4")}, {"deno.txt", "not it"}});
    const std::string old = Zip({{ToolFile("deno"), FakeDeno("1.46.3")}});
    const std::string mute = Zip({{ToolFile("deno"), testsupport::FakeToolWithScript("exit 1\n")}});
    struct Case {
        const char* what;
        std::string zip, sum;  // sum "": no sum file (404)
        std::string error;
        bool zipFetched;
    };
    const Case cases[] = {
        {"wrong digest", good, SumLine("other"), "JS çalışma zamanı kurulamadı: SHA-256 doğrulaması başarısız", true},
        {"no sum file", good, "",
         "JS çalışma zamanı kurulamadı: Deno'nun SHA-256 özeti alınamadı: request failed: 404 Not Found", false},
        {"a sum for another file", good, crypto::HexSum256(good) + "  deno-aarch64-apple-darwin.zip\n",
         "JS çalışma zamanı kurulamadı: SHA-256 özet dosyası " + asset_ + " için değil", false},
        {"an unreadable sum file", good, "<html>rate limited</html>",
         "JS çalışma zamanı kurulamadı: SHA-256 özet dosyası tanınmadı", false},
        {"no program at the zip's root", nested, SumLine(nested),
         "JS çalışma zamanı kurulamadı: " + ToolFile("deno") + " arşiv içinde bulunamadı", true},
        {"older than 2.0.0", old, Listing(old),
         "JS çalışma zamanı kurulamadı: indirilen Deno 1.46.3 çok eski (en az 2.0.0 gerekli)", true},
        {"no version answer", mute, SumLine(mute), "JS çalışma zamanı kurulamadı: indirilen Deno sürüm bilgisi vermedi",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::RemoveAll(paths_.BinDir));
        testsupport::HttpServer server;
        // The folder says v9 while the old program answers 1.46.3, so the version in the message
        // has to come from the program itself.
        Release(server, "v9", c.zip, c.sum);
        server.Start();
        Recorder rec;
        auto m = Manager(server, rec);
        auto r = m.UpdateJSRuntime({});
        EXPECT_FALSE(r);
        // The check above does not end the test, so the folder and hit checks still run after an
        // unexpected success; this guard keeps error() from being called then.
        if (!r) {
            EXPECT_EQ(r.error().Text(), c.error);
        }
        EXPECT_EQ(server.Hits(ZipURL("v9")), c.zipFetched ? 1 : 0);
        EXPECT_FALSE(rec.Saw("complete"));
        EXPECT_THAT(BinFiles(), ElementsAre("deno.install.lock"));
        auto s = m.Status();
        EXPECT_EQ(s.JSRuntimePath, "");
        EXPECT_FALSE(s.JSRuntimeReady);
    }
}

// For Deno, being present is not enough: 1.45.0 is below the 2.0.0 minimum, so an update call
// replaces it where it would have kept a usable version.
TEST_F(JSRuntimeTest, AnOldRuntimeInTheToolFolderIsReplaced) {
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    ASSERT_TRUE(platform::WriteFile(Deno(), FakeDeno("1.45.0"), 0755));
    const std::string zip = Zip({{ToolFile("deno"), FakeDeno("2.0.2")}});
    testsupport::HttpServer server;
    Release(server, "v2.0.2", zip, SumLine(zip));
    server.Start();
    Recorder rec;
    auto m = Manager(server, rec);
    EXPECT_EQ(m.Status().JSRuntimeMessage, "Deno 1.45.0 çok eski; en az 2.0.0 gerekli.");
    auto r = m.UpdateJSRuntime({});
    ASSERT_TRUE(r) << r.error().Text();
    auto s = m.Status();
    EXPECT_EQ(s.JSRuntimeVersion, "2.0.2");
    EXPECT_TRUE(s.JSRuntimeReady);
    EXPECT_EQ(s.JSRuntimeMessage, "");
}

// The steps build on one another: each starts from the folder the one before left, and the hit
// counts on the first server add up across them.
TEST_F(JSRuntimeTest, UpgradeDownloadsOnlyWhatIsNotInstalled) {
    const std::string v1 = Zip({{ToolFile("deno"), FakeDeno("2.1.4")}});
    const std::string v2 = Zip({{ToolFile("deno"), FakeDeno("2.2.0")}});
    const std::string bad = Zip({{ToolFile("deno"), FakeDeno("1.46.3")}});
    testsupport::HttpServer server;
    Release(server, "v2.1.4", v1, SumLine(v1));
    server.Start();
    Recorder rec;
    auto m = Manager(server, rec);

    // Nothing installed: the upgrade installs.
    auto u = m.UpgradeJSRuntime({});
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(
        json::Write(*u, json::Style::Compact),
        R"({"tool":"deno","updated":true,"version":"2.1.4","message":"JS çalışma zamanı güncellendi: Deno 2.1.4"})");
    EXPECT_EQ(rec.Events().back().Message, "JS çalışma zamanı güncellendi: Deno 2.1.4");

    // The same release again: told by the record, nothing downloaded.
    u = m.UpgradeJSRuntime({});
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_FALSE(u->Updated);
    EXPECT_EQ(u->Version, "2.1.4");
    EXPECT_EQ(u->Message, "JS çalışma zamanı zaten güncel (Deno 2.1.4)");
    // The sum file is requested again to learn the current release, while the zip's count stays at
    // 1.
    EXPECT_EQ(server.Hits(ZipURL("v2.1.4")), 1);
    EXPECT_EQ(server.Hits(ZipURL("v2.1.4") + ".sha256sum"), 2);

    // A program that no longer matches the record is fetched again.
    ASSERT_TRUE(platform::WriteFile(Deno(), FakeDeno("2.1.4") + "changed", 0755));
    u = m.UpgradeJSRuntime({});
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_TRUE(u->Updated);
    // The release is unchanged, so comparing releases alone would miss this; the file itself has
    // to be compared with the record.
    EXPECT_EQ(server.Hits(ZipURL("v2.1.4")), 2);
    EXPECT_EQ(platform::ReadFile(Deno()).value_or("?"), FakeDeno("2.1.4"));

    // A newer release replaces it.
    testsupport::HttpServer newer;
    Release(newer, "v2.2.0", v2, Listing(v2));
    newer.Start();
    auto m2 = Manager(newer, rec);
    u = m2.UpgradeJSRuntime({});
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->Message, "JS çalışma zamanı güncellendi: Deno 2.2.0");
    EXPECT_EQ(m2.Status().JSRuntimeVersion, "2.2.0");

    // A release that fails its check leaves the installed one working.
    testsupport::HttpServer broken;
    // The digest is right, so the refusal has to come from the version check, and before the
    // installed 2.2.0 is replaced.
    Release(broken, "v1", bad, SumLine(bad));
    broken.Start();
    auto m3 = Manager(broken, rec);
    u = m3.UpgradeJSRuntime({});
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(),
              "JS çalışma zamanı güncellenemedi: indirilen Deno 1.46.3 çok eski (en az 2.0.0 gerekli)");
    auto s = m3.Status(engine::Query::Fresh);
    EXPECT_EQ(s.JSRuntimeVersion, "2.2.0");
    EXPECT_TRUE(s.JSRuntimeReady);
    EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("deno"), "deno.install.lock", "deno.installed.json"));
}

// Sets YTDLPAsset, so the program is looked up in the list by its release name while the installed
// file keeps the name ToolFile gives.
class YTDLPUpgrade : public InstallTest {
protected:
    // The release's checksum list names the program under its release name.
    void Release(testsupport::HttpServer& server, const std::string& program, const std::string& listed) {
        // The digest is computed from listed, while program is what gets served, so two different
        // values make a release that fails its check. The yt-dlp.tar.gz line must not be taken for
        // the program's.
        server.Serve("/yt/SHA2-256SUMS", crypto::HexSum256("x") + "  yt-dlp.tar.gz\n" + crypto::HexSum256(listed) +
                                             "  " + engine::ytdlpReleaseAsset() + "\n");
        server.Serve("/yt/" + engine::ytdlpReleaseAsset(), program);
    }
    engine::Manager Manager(testsupport::HttpServer& server, Recorder& rec) {
        engine::Manager m(paths_, {.YTDLP = server.URL("/yt/" + engine::ytdlpReleaseAsset()),
                                   .YTDLPDigests = server.URL("/yt/SHA2-256SUMS"),
                                   .YTDLPAsset = engine::ytdlpReleaseAsset()});
        m.SetEventSink(rec.Sink());
        return m;
    }
    std::string Program() const { return Bin(ToolFile("yt-dlp")); }
    int ProgramHits(testsupport::HttpServer& server) { return server.Hits("/yt/" + engine::ytdlpReleaseAsset()); }
};

// The list holds digests but no version, so the match has to come from hashing the installed file.
// One request for the list settles it, and no install record is needed.
TEST_F(YTDLPUpgrade, TheInstalledReleaseIsNotDownloadedAgain) {
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    ASSERT_TRUE(platform::WriteFile(Program(), FakeYTDLP("2026.11.01"), 0755));
    testsupport::HttpServer server;
    Release(server, FakeYTDLP("2026.11.01"), FakeYTDLP("2026.11.01"));
    server.Start();
    Recorder rec;
    auto m = Manager(server, rec);
    auto u = m.UpgradeYTDLP({});
    ASSERT_TRUE(u) << u.error().Text();
    // The j delimiter is needed because the text itself contains )", which would end a plain raw
    // string.
    EXPECT_EQ(
        json::Write(*u, json::Style::Compact),
        R"j({"tool":"yt-dlp","updated":false,"version":"2026.11.01","message":"yt-dlp zaten güncel (2026.11.01)"})j");
    EXPECT_THAT(rec.Stages(), ElementsAre("lock", "metadata", "complete"));
    EXPECT_EQ(rec.Events().back().Message, "yt-dlp zaten güncel (2026.11.01)");
    EXPECT_EQ(server.Hits("/yt/SHA2-256SUMS"), 1);
    EXPECT_EQ(ProgramHits(server), 0);
    EXPECT_EQ(platform::ReadFile(Program()).value_or("?"), FakeYTDLP("2026.11.01"));
}

TEST_F(YTDLPUpgrade, ANewerReleaseReplacesItOnlyOnceChecked) {
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    ASSERT_TRUE(platform::WriteFile(Program(), FakeYTDLP("2026.09.01"), 0755));
    Recorder rec;
    {
        testsupport::HttpServer server;
        Release(server, FakeYTDLP("2026.12.10"), FakeYTDLP("2026.12.10"));
        server.Start();
        auto m = Manager(server, rec);
        // Asking now lets the manager keep an answer, so the check after the upgrade can show that
        // it was dropped.
        EXPECT_EQ(m.Status().YTDLPVersion, "2026.09.01");
        auto u = m.UpgradeYTDLP({});
        ASSERT_TRUE(u) << u.error().Text();
        EXPECT_TRUE(u->Updated);
        EXPECT_EQ(u->Version, "2026.12.10");
        EXPECT_EQ(u->Message, "yt-dlp güncellendi: 2026.12.10");
        EXPECT_EQ(ProgramHits(server), 1);
        EXPECT_EQ(m.Status().YTDLPVersion, "2026.12.10") << "the kept answer of the old file was dropped";
    }
    // Each failure leaves the working program in place and nothing beside it.
    const std::string broken = testsupport::FakeToolWithScript("exit 1\n");
    // In the first row the digest matches and only the missing version stops the upgrade. In the
    // second the program would answer, but the digest was made from "other".
    struct Case {
        const char* what;
        std::string program, listed;
        const char* error;
    } cases[] = {
        {"no version answer", broken, broken, "yt-dlp güncellenemedi: indirilen yt-dlp sürüm bilgisi vermedi"},
        {"wrong digest", FakeYTDLP("2026.12.20"), "other", "yt-dlp güncellenemedi: SHA-256 doğrulaması başarısız"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::HttpServer server;
        Release(server, c.program, c.listed);
        server.Start();
        auto m = Manager(server, rec);
        auto u = m.UpgradeYTDLP({});
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error().Text(), c.error);
        EXPECT_EQ(platform::ReadFile(Program()).value_or("?"), FakeYTDLP("2026.12.10"));
        EXPECT_EQ(m.Status(engine::Query::Fresh).YTDLPVersion, "2026.12.10");
        EXPECT_THAT(BinFiles(), UnorderedElementsAre(ToolFile("yt-dlp"), "yt-dlp.install.lock"));
    }
    // A list that does not name the program vouches for nothing.
    testsupport::HttpServer server;
    // No program route is served: the upgrade has to stop at the missing name.
    server.Serve("/yt/SHA2-256SUMS", crypto::HexSum256("x") + "  yt-dlp.tar.gz\n");
    server.Start();
    auto u = Manager(server, rec).UpgradeYTDLP({});
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(),
              "yt-dlp güncellenemedi: sürümün SHA-256 listesinde " + engine::ytdlpReleaseAsset() + " yok");
}

TEST(EngineHelpers, FormatBytesPercentAndFirstToken) {
    // The unit is chosen before rounding: 1048575 is one byte short of 1 MB, so it is divided by
    // 1024 and 1023.999 is shown as "1024.0 KB". TB is the largest unit, so 1024 to the fifth
    // gives "1024.0 TB".
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "-"},
        {-1, "-"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776, "1.0 TB"},
        {1125899906842624, "1024.0 TB"},
    };
    for (const auto& [n, text] : sizes) EXPECT_EQ(core::FormatBytes(n), text) << n;

    // A total of 0 or -1 counts as unknown and gives 0. Otherwise the share is scaled to 92: 50 of
    // 100 gives 46, and 150 of 100 is held at 92 instead of reaching 138.
    EXPECT_EQ(engine::downloadPercent(5, 0), 0);
    EXPECT_EQ(engine::downloadPercent(5, -1), 0);
    EXPECT_EQ(engine::downloadPercent(50, 100), 46);
    EXPECT_EQ(engine::downloadPercent(150, 100), 92);

    EXPECT_EQ(engine::firstToken("abc123  ffmpeg.zip\n"), "abc123");
    EXPECT_EQ(engine::firstToken("\r\n\t abc\tdef"), "abc");
    EXPECT_EQ(engine::firstToken(" \n\t "), "");
    EXPECT_EQ(engine::firstToken(""), "");
    // Names have to match whole: yt-dlp.exe must not take the digest of yt-dlp.exe.sig, nor yt-dlp
    // that of yt-dlp.exe. CRLF and LF line ends, and both markers before a name, have to be
    // accepted. An unlisted name gives an empty string.
    const char* sums = "abc  yt-dlp\r\ndef *yt-dlp.exe\r\n0123  yt-dlp.exe.sig\n";
    EXPECT_EQ(engine::digestFor(sums, "yt-dlp.exe"), "def");
    EXPECT_EQ(engine::digestFor(sums, "yt-dlp"), "abc");
    EXPECT_EQ(engine::digestFor(sums, "ffmpeg.exe"), "");
    EXPECT_EQ(engine::digestFor("", "yt-dlp.exe"), "");
}

// Pins the key names and their order, which json::Write has to keep: DownloadedBytes becomes
// downloadedBytes. An unknown total is written out as -1 and "-" rather than left out.
TEST(EngineEvents, ProgressEventJSONKeysInOrder) {
    report::TransferProgress e{.Tool = "ffmpeg",
                               .Stage = "download",
                               .Message = "İndiriliyor",
                               .Percent = 46,
                               .DownloadedBytes = 1536,
                               .TotalBytes = -1,
                               .DownloadedText = "1.5 KB",
                               .TotalText = "-"};
    EXPECT_EQ(json::Write(e, json::Style::Compact),
              R"({"tool":"ffmpeg","stage":"download","message":"İndiriliyor","percent":46,)"
              R"("downloadedBytes":1536,"totalBytes":-1,"downloadedText":"1.5 KB","totalText":"-"})");
}

}  // namespace
