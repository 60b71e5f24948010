// The tools on Linux: plain file names, the system's packages on PATH, yt-dlp
// fetched as the release's "yt-dlp" and made runnable, ffmpeg never fetched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "crypto/sha256.h"
#include "engine/manager.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/httpserver.h"
#include "support/testsupport.h"

namespace {

using ::testing::ElementsAre;
using testsupport::InstallFakeTool;
using testsupport::TempDir;

const char* kYtdlp = "when-arg --version\nstdout 2023.03.04\nend\n";
const char* kFfmpeg = "when-arg -version\nstdout ffmpeg version 5.1.6-0+deb12u1\nend\n";

class LinuxTools : public ::testing::Test {
protected:
    void SetUp() override {
        paths_.DataDir = dir_ / "data";
        paths_.BinDir = dir_ / "bin";
        paths_.LogDir = dir_ / "logs";
        paths_.ConfigDir = dir_ / "config";
        paths_.ConfigFile = dir_ / "config/settings.json";
        paths_.DownloadsDir = dir_ / "downloads";
        savedPath_ = platform::Getenv("PATH");
    }
    void TearDown() override { (void)platform::Setenv("PATH", savedPath_); }

    // NewManager takes PATH as it is when it is called.
    engine::Manager ManagerWithPATH(const std::string& path) {
        EXPECT_TRUE(platform::Setenv("PATH", path));
        auto m = engine::NewManager(paths_);
        (void)platform::Setenv("PATH", savedPath_);
        m.SetEventSink(std::make_shared<engine::EventSinkFunc>(
            [this](const std::string&, const engine::ProgressEvent& e) {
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
    s = ManagerWithPATH(system_.Path()).Status();
    EXPECT_EQ(s.YTDLPPath, paths_.BinDir + "/yt-dlp");
    EXPECT_EQ(s.FFmpegPath, system_ / "ffmpeg");

    // Nothing on PATH and no ffmpeg here: the usual message.
    TempDir empty;
    s = ManagerWithPATH(empty.Path()).Status();
    EXPECT_FALSE(s.Ready);
    EXPECT_EQ(s.Message, "ffmpeg motoru eksik.");
}

TEST_F(LinuxTools, AMissingFFmpegIsForThePackageManager) {
    TempDir empty;
    auto m = ManagerWithPATH(empty.Path());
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
    auto m2 = ManagerWithPATH(system_.Path());
    ASSERT_TRUE(m2.UpdateFFmpeg({}));
    EXPECT_THAT(Events(), ElementsAre("lock Motor kurulumu hazırlanıyor", "complete ffmpeg hazır"));
    EXPECT_THAT(BinFiles(), ElementsAre("ffmpeg.install.lock"));
}

TEST_F(LinuxTools, YTDLPIsTheReleasesZipAppAndRunsOnceInstalled) {
    EXPECT_TRUE(engine::DefaultSources().YTDLP.ends_with("/releases/latest/download/yt-dlp"))
        << engine::DefaultSources().YTDLP;

    // The fake tool stands in for the release's program: installed, it must run.
    auto program = platform::ReadFile(testsupport::FakeToolPath());
    ASSERT_TRUE(program);
    testsupport::HttpServer server;
    server.Serve("/yt-dlp", *program);
    server.Serve("/SHA2-256SUMS", "00  yt-dlp.exe\n" + crypto::HexSum256(*program) + "  yt-dlp\n");
    server.Start();
    // A crashed run of an earlier process with our id left its temporary file.
    ASSERT_TRUE(platform::MkdirAll(paths_.BinDir));
    const std::string leftover = paths_.BinDir + "/yt-dlp." + std::to_string(::getpid()) + ".download";
    ASSERT_TRUE(platform::WriteFile(leftover, "partial", 0644));
    const mode_t oldMask = ::umask(022);
    engine::Manager m(paths_, {.YTDLP = server.URL("/yt-dlp"), .YTDLPDigests = server.URL("/SHA2-256SUMS")});
    auto r = m.UpdateYTDLP({});
    ::umask(oldMask);
    ASSERT_TRUE(r) << r.error().Text();

    const std::string installed = paths_.BinDir + "/yt-dlp";
    struct stat st {};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(platform::Stat(leftover));
    ASSERT_TRUE(platform::WriteFile(paths_.BinDir + "/yt-dlp.fake", kYtdlp));
    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, installed);
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04");
}

}  // namespace
