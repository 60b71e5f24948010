#include "engine/manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::InstallFakeTool;
using testsupport::TempDir;

platform::Paths PathsWithBin(const std::string& bin) {
    platform::Paths p;
    p.BinDir = bin;
    return p;
}

const char* kYtdlp = "when-arg --version\nstdout 2023.03.04\nstdout second line  \nend\n";
const char* kFfmpeg =
    "when-arg -version\nstdout ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024\r\nstdout built with gcc 12\nend\n";

TEST(WithWindowsExtension, AppendsOnlyWhenTheLastElementHasNone) {
    const std::pair<const char*, const char*> cases[] = {
        {"yt-dlp", "yt-dlp.exe"},
        {"ffmpeg.exe", "ffmpeg.exe"},
        {"tool.bat", "tool.bat"},
        {"dir.v2\\tool", "dir.v2\\tool.exe"},
        {"dir.v2/tool", "dir.v2/tool.exe"},
        {"", ".exe"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(engine::withWindowsExtension(in), out) << in;
}

TEST(FirstLine, TrimsAndCuts) {
    EXPECT_EQ(engine::firstLine("  \r\n "), "");
    EXPECT_EQ(engine::firstLine("\n  ffmpeg version 5\r\nmore\n"), "ffmpeg version 5");
    EXPECT_EQ(engine::firstLine("single"), "single");
}

TEST(EngineStatus, BothToolsPresent) {
    TempDir bin;
    InstallFakeTool(bin.Path(), "yt-dlp.exe", kYtdlp);
    InstallFakeTool(bin.Path(), "ffmpeg.exe", kFfmpeg);
    auto m = engine::NewManager(PathsWithBin(bin.Path()));
    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, bin / "yt-dlp.exe");
    EXPECT_EQ(s.FFmpegPath, bin / "ffmpeg.exe");
    EXPECT_TRUE(platform::IsAbsPath(s.YTDLPPath));
    // yt-dlp's answer whole (outer blanks trimmed), ffmpeg's first line only.
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04\nsecond line");
    EXPECT_EQ(s.FFmpegVersion, "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024");
    EXPECT_EQ(s.EngineDir, bin.Path());
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.Message, "İndirme motorları hazır.");
    EXPECT_EQ(m.FindExecutable("ffmpeg.exe"), m.FindExecutable("ffmpeg"));
}

TEST(EngineStatus, MessagesByPresence) {
    struct Case {
        bool yt, ff;
        const char* message;
    } cases[] = {
        {true, false, "ffmpeg motoru eksik."},
        {false, true, "yt-dlp motoru eksik."},
        {false, false, "yt-dlp ve ffmpeg motorları eksik."},
    };
    for (const auto& c : cases) {
        TempDir bin;
        if (c.yt) InstallFakeTool(bin.Path(), "yt-dlp.exe", kYtdlp);
        if (c.ff) InstallFakeTool(bin.Path(), "ffmpeg.exe", kFfmpeg);
        auto s = engine::NewManager(PathsWithBin(bin.Path())).Status();
        EXPECT_FALSE(s.Ready);
        EXPECT_EQ(s.Message, c.message);
        EXPECT_EQ(s.EngineDir, bin.Path());
        EXPECT_EQ(s.YTDLPPath.empty(), !c.yt);
        EXPECT_EQ(s.YTDLPVersion.empty(), !c.yt);
        EXPECT_EQ(s.FFmpegPath.empty(), !c.ff);
        EXPECT_EQ(s.FFmpegVersion.empty(), !c.ff);
    }
}

TEST(EngineStatus, OnlyTheToolFolderCounts) {
    TempDir bin, elsewhere;
    InstallFakeTool(elsewhere.Path(), "yt-dlp.exe", kYtdlp);
    InstallFakeTool(elsewhere.Path(), "ffmpeg.exe", kFfmpeg);
    // A folder named like the tool is no tool.
    ASSERT_TRUE(platform::MkdirAll(bin / "ffmpeg.exe"));
    const std::string oldPath = platform::Getenv("PATH");
    (void)platform::Setenv("PATH", elsewhere.Path() + (platform::kPathSeparator == '\\' ? ";" : ":") + oldPath);
    auto m = engine::NewManager(PathsWithBin(bin.Path()));
    auto s = m.Status();
    (void)platform::Setenv("PATH", oldPath);
    EXPECT_EQ(m.FindExecutable("ffmpeg"), "");
    EXPECT_EQ(s.YTDLPPath, "");
    EXPECT_EQ(s.FFmpegPath, "");
    EXPECT_FALSE(s.Ready);
}

TEST(EngineStatus, FailingVersionQueriesStillCountAsPresent) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"prints nothing", "exit 0\n"},
        {"exits 1", "stdout 2023.03.04\nexit 1\n"},
        {"not the tool at all", "stdout-fill 64 00\nexit 9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        InstallFakeTool(bin.Path(), "yt-dlp.exe", c.script);
        InstallFakeTool(bin.Path(), "ffmpeg.exe", c.script);
        auto s = engine::NewManager(PathsWithBin(bin.Path())).Status();
        EXPECT_TRUE(s.Ready);
        EXPECT_EQ(s.YTDLPVersion, "");
        EXPECT_EQ(s.FFmpegVersion, "");
    }
}

TEST(EngineStatus, AHangingVersionQueryIsKilledAfterFiveSeconds) {
    TempDir bin;
    std::string marker = bin / "ran-to-the-end";
    InstallFakeTool(bin.Path(), "yt-dlp.exe", "stdout 2023.03.04\nsleep 6000\ntouch " + marker + "\n");
    InstallFakeTool(bin.Path(), "ffmpeg.exe", kFfmpeg);
    auto start = std::chrono::steady_clock::now();
    auto s = engine::NewManager(PathsWithBin(bin.Path())).Status();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.YTDLPPath, bin / "yt-dlp.exe");
    EXPECT_EQ(s.YTDLPVersion, "");
    EXPECT_NE(s.FFmpegVersion, "");
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(platform::Stat(marker)) << "the hanging tool was not killed";
}

TEST(EngineStatus, NothingIsCachedBetweenCalls) {
    TempDir bin;
    std::string log = bin / "calls.txt";
    std::string script = std::string("args ") + log + "\n" + kYtdlp;
    InstallFakeTool(bin.Path(), "yt-dlp.exe", script);
    InstallFakeTool(bin.Path(), "ffmpeg.exe", std::string("args ") + log + "\n" + kFfmpeg);
    auto m = engine::NewManager(PathsWithBin(bin.Path()));
    (void)m.Status();
    (void)m.Status();
    EXPECT_EQ(*platform::ReadFile(log), "--version\n-version\n--version\n-version\n");
    // A tool removed between calls is seen as missing at once.
    ASSERT_TRUE(platform::RemoveFile(bin / "ffmpeg.exe"));
    EXPECT_EQ(m.Status().Message, "ffmpeg motoru eksik.");
}

TEST(EngineStatus, JsonShape) {
    engine::Status s;
    s.YTDLPPath = "C:\\x\\yt-dlp.exe";
    s.Ready = false;
    s.Message = "ffmpeg motoru eksik.";
    EXPECT_EQ(json::Write(s, json::Style::Compact),
              R"({"ytDlpPath":"C:\\x\\yt-dlp.exe","ytDlpVersion":"","ffmpegPath":"","ffmpegVersion":"","engineDir":"","ready":false,"message":"ffmpeg motoru eksik."})");
}

}  // namespace
