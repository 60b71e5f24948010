// The tools on Linux: plain file names, the system's packages on PATH, yt-dlp
// fetched as the release's standalone "yt-dlp_linux" and made runnable, ffmpeg
// never fetched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "crypto/sha256.h"
#include "engine/manager.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/httpserver.h"
#include "support/testsupport.h"
#include "zip/zip.h"

namespace {

using ::testing::ElementsAre;
using testsupport::InstallFakeTool;
using testsupport::TempDir;

// Drives Manager objects over temporary folders filled with fake tool programs, and over a local
// HTTP server where a test needs a download to succeed. The fixture points the paths into one
// folder, uses a second as the system's PATH folder, and changes PATH only around the building of
// a manager. Progress payloads come back through the event sink as "stage message" strings, so a
// test can compare the exact steps an install went through. The tests then look at which file
// wins, what is left in the tool folder and with which permission bits.
const char* kYtdlp = "when-arg --version\nstdout 2023.03.04\nend\n";
const char* kFfmpeg = "when-arg -version\nstdout ffmpeg version 5.1.6-0+deb12u1\nend\n";

class LinuxTools : public ::testing::Test {
protected:
    // Only names are set here and no folder is created. A test that puts a file into BinDir itself
    // has to create the folder first.
    void SetUp() override {
        paths_.DataDir = dir_ / "data";
        paths_.BinDir = dir_ / "bin";
        paths_.LogDir = dir_ / "logs";
        paths_.ConfigDir = dir_ / "config";
        paths_.ConfigFile = dir_ / "config/settings.json";
        paths_.DownloadsDir = dir_ / "downloads";
        savedPath_ = platform::Getenv("PATH");
    }
    // ManagerWithPATH already puts PATH back; this covers a test that an ASSERT ends early, so
    // that the next test starts from the real value.
    void TearDown() override { (void)platform::Setenv("PATH", savedPath_); }

    // NewManager takes PATH as it is when it is called.
    engine::Manager ManagerWithPATH(const std::string& path) {
        EXPECT_TRUE(platform::Setenv("PATH", path));
        auto m = engine::NewManager(paths_);
        (void)platform::Setenv("PATH", savedPath_);
        // The sink holds this fixture's address, so a manager must not outlive the test body that
        // made it. The lock lets events be recorded from another thread while Events() takes its
        // copy.
        m.SetEventSink(report::MakeSink([this](std::string_view, std::string payload) {
            report::TransferProgress e;
            EXPECT_TRUE(json::Read(payload, e)) << payload;
            std::lock_guard lock(mu_);
            events_.push_back(e.Stage + " " + e.Message);
        }));
        return m;
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> BinFiles() const {
        auto names = platform::ListDir(paths_.BinDir);
        // A folder that can't be listed counts as empty, which makes a comparison with expected
        // names fail instead of crashing.
        return names ? *names : std::vector<std::string>{};
    }

    TempDir dir_, system_;
    platform::Paths paths_;
    std::string savedPath_;
    std::mutex mu_;
    std::vector<std::string> events_;
};

TEST_F(LinuxTools, TheToolFolderThenPATH) {
    InstallFakeTool(system_.Path(), "yt-dlp", kYtdlp);
    InstallFakeTool(system_.Path(), "ffmpeg", kFfmpeg);
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));

    // PATH starts with a relative entry that holds no tools. The lookup must get past it and still
    // give the full paths in the second folder.
    auto s = ManagerWithPATH("relative:" + system_.Path()).Status();
    EXPECT_EQ(s.YTDLPPath, system_ / "yt-dlp");
    EXPECT_EQ(s.FFmpegPath, system_ / "ffmpeg");
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04");
    EXPECT_EQ(s.FFmpegVersion, "ffmpeg version 5.1.6-0+deb12u1");
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.Message, "İndirme motorları hazır.");
    EXPECT_EQ(s.EngineDir, paths_.BinDir);

    // A yt-dlp of the tool folder (no ".exe") wins over the system's.
    InstallFakeTool(paths_.BinDir, "yt-dlp", kYtdlp);
    // A new manager is needed for each PATH, as the search folders are fixed when it is built.
    s = ManagerWithPATH(system_.Path()).Status();
    EXPECT_EQ(s.YTDLPPath, paths_.BinDir + "/yt-dlp");
    EXPECT_EQ(s.FFmpegPath, system_ / "ffmpeg");

    // Nothing on PATH and no ffmpeg here: the usual message.
    TempDir empty;
    // The yt-dlp put into the tool folder above is still there, so the message names ffmpeg alone.
    s = ManagerWithPATH(empty.Path()).Status();
    EXPECT_FALSE(s.Ready);
    EXPECT_EQ(s.Message, "ffmpeg motoru eksik.");
}

TEST_F(LinuxTools, AMissingFFmpegIsForThePackageManager) {
    TempDir empty;
    auto m = ManagerWithPATH(empty.Path());
    // The empty braces make a stop token that can never ask for a stop.
    auto r = m.UpdateFFmpeg({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "ffmpeg bulunamadı. Lütfen sistemin paket yöneticisiyle kurun (örneğin: sudo apt install ffmpeg).");
    // Nothing was fetched: no metadata, no download, only the lock file left.
    EXPECT_THAT(Events(), ElementsAre("lock Motor kurulumu hazırlanıyor"));
    EXPECT_THAT(BinFiles(), ElementsAre("ffmpeg.install.lock"));

    // Once the system has it, the same request reports it ready.
    events_.clear();
    InstallFakeTool(system_.Path(), "ffmpeg", kFfmpeg);
    // The first manager was built with the empty folder as its PATH and would not see the new
    // ffmpeg.
    auto m2 = ManagerWithPATH(system_.Path());
    ASSERT_TRUE(m2.UpdateFFmpeg({}));
    // No metadata or download stage stands between the two events: the program found on PATH was
    // enough.
    EXPECT_THAT(Events(), ElementsAre("lock Motor kurulumu hazırlanıyor", "complete ffmpeg hazır"));
    EXPECT_THAT(BinFiles(), ElementsAre("ffmpeg.install.lock"));
}

TEST_F(LinuxTools, YTDLPIsTheStandaloneBuildInstalledAsYtDlp) {
    const auto sources = engine::DefaultSources();
    EXPECT_EQ(sources.YTDLP, "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux");
    EXPECT_EQ(sources.YTDLPAsset, "yt-dlp_linux");
    EXPECT_EQ(sources.JSRuntimeArchive,
              "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip");
    EXPECT_EQ(sources.JSRuntimeDigest,
              "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip.sha256sum");

    // The fake tool stands in for the release's program: installed, it must run.
    auto program = platform::ReadFile(testsupport::FakeToolPath());
    ASSERT_TRUE(program);
    testsupport::HttpServer server;
    server.Serve("/yt-dlp_linux", *program);
    // The zip application "yt-dlp" is listed too, with another digest.
    server.Serve("/SHA2-256SUMS", "00  yt-dlp.exe\n" + crypto::HexSum256("zipapp") + "  yt-dlp\n" +
                                      crypto::HexSum256(*program) + "  yt-dlp_linux\n");
    server.Start();
    // A crashed run of an earlier process with our id left its temporary file.
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    const std::string leftover = paths_.BinDir + "/yt-dlp." + std::to_string(::getpid()) + ".download";
    ASSERT_TRUE(platform::WriteFile(leftover, "partial", 0644));
    // The mode of a new file depends on the process's mask. With 022 the requested 0755 stays
    // 0755, so the check below has one right answer whatever mask the test was started with.
    const mode_t oldMask = ::umask(022);
    engine::Manager m(paths_, {.YTDLP = server.URL("/yt-dlp_linux"),
                               .YTDLPDigests = server.URL("/SHA2-256SUMS"),
                               .YTDLPAsset = sources.YTDLPAsset});
    auto r = m.UpdateYTDLP({});
    ::umask(oldMask);
    ASSERT_TRUE(r) << r.error().Text();

    const std::string installed = paths_.BinDir + "/yt-dlp";
    struct stat st{};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits in view too, so the test also
    // proves that none of them is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(platform::Stat(leftover));
    // The served program carries no script of its own. The ".fake" file beside it supplies one,
    // which is where the version expected below comes from.
    ASSERT_TRUE(platform::WriteFile(paths_.BinDir + "/yt-dlp.fake", kYtdlp));
    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, installed);
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04");
}

// The system's yt-dlp and Deno on PATH are "upgraded" by installing the
// releases into the tool folder, which then wins; both programs are runnable.
TEST_F(LinuxTools, UpgradesInstallBesideTheSystemsToolsAndWin) {
    InstallFakeTool(system_.Path(), "yt-dlp", kYtdlp);
    InstallFakeTool(system_.Path(), "ffmpeg", kFfmpeg);
    InstallFakeTool(system_.Path(), "deno", "stdout deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\n");
    // Here the script travels inside the program's bytes, so the new program can answer the
    // version check while it still has its temporary name.
    const std::string ytdlp = testsupport::FakeToolWithScript("stdout 2026.12.10\n");
    const std::string deno =
        testsupport::FakeToolWithScript("stdout deno 2.6.1 (stable, release, x86_64-unknown-linux-gnu)\n");
    core::StringWriter zipBytes;
    zip::Writer w(zipBytes);
    ASSERT_TRUE(w.Add("deno", deno));
    ASSERT_TRUE(w.Close());
    const std::string asset = "deno-x86_64-unknown-linux-gnu.zip";
    testsupport::HttpServer server;
    server.Serve("/yt-dlp_linux", ytdlp);
    server.Serve("/SHA2-256SUMS", crypto::HexSum256(ytdlp) + "  yt-dlp_linux\n");
    server.Serve("/" + asset, zipBytes.Data());
    // The digest is that of the zip, not of the "deno" inside it, as the download is checked
    // before anything is unpacked.
    server.Serve("/" + asset + ".sha256sum", crypto::HexSum256(zipBytes.Data()) + "  " + asset + "\n");
    server.Start();
    EXPECT_TRUE(platform::Setenv("PATH", system_.Path()));
    // This manager is built with its own sources instead of through NewManager, so the search
    // folders are taken here, while PATH still names the fake system folder, and passed in.
    const std::vector<std::string> search = engine::systemSearchPath();
    (void)platform::Setenv("PATH", savedPath_);
    engine::Manager m(paths_,
                      {.YTDLP = server.URL("/yt-dlp_linux"),
                       .YTDLPDigests = server.URL("/SHA2-256SUMS"),
                       .YTDLPAsset = "yt-dlp_linux",
                       .JSRuntimeArchive = server.URL("/" + asset),
                       .JSRuntimeDigest = server.URL("/" + asset + ".sha256sum")},
                      {}, search);
    auto before = m.Status();
    EXPECT_EQ(before.YTDLPPath, system_ / "yt-dlp");
    EXPECT_EQ(before.JSRuntimePath, system_ / "deno");

    // A strict mask shows that installing respects it: 0755 without the bits of 077 leaves 0700.
    // It is put back before the ASSERTs, which could otherwise leave the function with the mask
    // still changed.
    const mode_t oldMask = ::umask(077);
    auto yt = m.UpgradeYTDLP({});
    auto js = m.UpgradeJSRuntime({});
    ::umask(oldMask);
    ASSERT_TRUE(yt) << yt.error().Text();
    ASSERT_TRUE(js) << js.error().Text();
    EXPECT_EQ(yt->Message, "yt-dlp güncellendi: 2026.12.10");
    EXPECT_EQ(js->Message, "JS çalışma zamanı güncellendi: Deno 2.6.1");
    for (const char* tool : {"yt-dlp", "deno"}) {
        struct stat st{};
        ASSERT_EQ(::stat((paths_.BinDir + "/" + tool).c_str(), &st), 0) << tool;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << tool << ": runnable, within the umask";
    }
    auto after = m.Status();
    EXPECT_EQ(after.YTDLPPath, paths_.BinDir + "/yt-dlp");
    EXPECT_EQ(after.YTDLPVersion, "2026.12.10");
    EXPECT_EQ(after.JSRuntimePath, paths_.BinDir + "/deno");
    EXPECT_EQ(after.JSRuntimeVersion, "2.6.1");
    EXPECT_EQ(after.FFmpegPath, system_ / "ffmpeg");
    // The two fallbacks differ on purpose: if both reads failed, "?" against an empty string would
    // still fail the test.
    EXPECT_EQ(platform::ReadFile(system_ / "yt-dlp").value_or("?"),
              platform::ReadFile(testsupport::FakeToolPath()).value_or(""))
        << "the system's file is never touched";
}

}  // namespace
