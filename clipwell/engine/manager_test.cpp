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
using testsupport::ToolFile;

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
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
    engine::Manager m(PathsWithBin(bin.Path()));
    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, bin / ToolFile("yt-dlp"));
    EXPECT_EQ(s.FFmpegPath, bin / ToolFile("ffmpeg"));
    EXPECT_TRUE(platform::IsAbsPath(s.YTDLPPath));
    // yt-dlp's answer whole (outer blanks trimmed), ffmpeg's first line only.
    EXPECT_EQ(s.YTDLPVersion, "2023.03.04\nsecond line");
    EXPECT_EQ(s.FFmpegVersion, "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024");
    EXPECT_EQ(s.EngineDir, bin.Path());
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.Message, "İndirme motorları hazır.");
    // The file's own name finds the same file; no second ".exe" is added.
    EXPECT_EQ(m.FindExecutable(ToolFile("ffmpeg")), m.FindExecutable("ffmpeg"));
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
        if (c.yt) InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
        if (c.ff) InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
        auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
        EXPECT_FALSE(s.Ready);
        EXPECT_EQ(s.Message, c.message);
        EXPECT_EQ(s.EngineDir, bin.Path());
        EXPECT_EQ(s.YTDLPPath.empty(), !c.yt);
        EXPECT_EQ(s.YTDLPVersion.empty(), !c.yt);
        EXPECT_EQ(s.FFmpegPath.empty(), !c.ff);
        EXPECT_EQ(s.FFmpegVersion.empty(), !c.ff);
    }
}

// The tool folder first, then the given search path in its order; nothing else
// (not the process's PATH, not the working directory) is looked at.
TEST(EngineStatus, TheToolFolderThenTheGivenSearchPath) {
    TempDir bin, first, second;
    InstallFakeTool(first.Path(), ToolFile("ffmpeg"), kFfmpeg);
    InstallFakeTool(second.Path(), ToolFile("yt-dlp"), kYtdlp);
    InstallFakeTool(second.Path(), ToolFile("ffmpeg"), kFfmpeg);
    // The process's own PATH and working directory hold tools too.
    const std::string oldPath = platform::Getenv("PATH");
    ASSERT_TRUE(platform::Setenv("PATH", first.Path() + platform::kPathListSeparator + second.Path() +
                                             platform::kPathListSeparator + oldPath));
    struct Case {
        const char* what;
        std::vector<std::string> search;
        bool ytInBin;
        std::string yt, ff;
    } cases[] = {
        {"no search path: the tool folder only", {}, false, "", ""},
        {"the first folder that has the tool", {first.Path(), second.Path()}, false, second / ToolFile("yt-dlp"),
         first / ToolFile("ffmpeg")},
        {"search path in the given order", {second.Path(), first.Path()}, false, second / ToolFile("yt-dlp"),
         second / ToolFile("ffmpeg")},
        {"the tool folder comes first", {second.Path()}, true, bin / ToolFile("yt-dlp"), second / ToolFile("ffmpeg")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::RemoveAll(bin / ToolFile("yt-dlp"));
        if (c.ytInBin) InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), kYtdlp);
        // A folder named like the tool is no tool; the search goes on past it.
        ASSERT_TRUE(platform::MkdirAll(bin / ToolFile("ffmpeg")));
        engine::Manager m(PathsWithBin(bin.Path()), {}, {}, c.search);
        auto s = m.Status();
        EXPECT_EQ(s.YTDLPPath, c.yt);
        EXPECT_EQ(s.FFmpegPath, c.ff);
        EXPECT_EQ(s.Ready, !c.yt.empty() && !c.ff.empty());
        EXPECT_EQ(s.EngineDir, bin.Path());
        EXPECT_EQ(s.FFmpegVersion.empty(), c.ff.empty());
    }
    (void)platform::Setenv("PATH", oldPath);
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
        InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), c.script);
        InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), c.script);
        auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
        EXPECT_TRUE(s.Ready);
        EXPECT_EQ(s.YTDLPVersion, "");
        EXPECT_EQ(s.FFmpegVersion, "");
    }
}

TEST(EngineStatus, AHangingVersionQueryIsKilledAfterFiveSeconds) {
    TempDir bin;
    std::string marker = bin / "ran-to-the-end";
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), "stdout 2023.03.04\nsleep 6000\ntouch " + marker + "\n");
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), kFfmpeg);
    auto start = std::chrono::steady_clock::now();
    auto s = engine::Manager(PathsWithBin(bin.Path())).Status();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.Ready);
    EXPECT_EQ(s.YTDLPPath, bin / ToolFile("yt-dlp"));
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
    InstallFakeTool(bin.Path(), ToolFile("yt-dlp"), script);
    InstallFakeTool(bin.Path(), ToolFile("ffmpeg"), std::string("args ") + log + "\n" + kFfmpeg);
    engine::Manager m(PathsWithBin(bin.Path()));
    (void)m.Status();
    (void)m.Status();
    EXPECT_EQ(*platform::ReadFile(log), "--version\n-version\n--version\n-version\n");
    // A tool removed between calls is seen as missing at once.
    ASSERT_TRUE(platform::RemoveFile(bin / ToolFile("ffmpeg")));
    EXPECT_EQ(m.Status().Message, "ffmpeg motoru eksik.");
}

TEST(EngineStatus, JsonShape) {
    engine::Status s;
    s.YTDLPPath = "C:\\x\\yt-dlp.exe";
    s.Ready = false;
    s.Message = "ffmpeg motoru eksik.";
    EXPECT_EQ(json::Write(s, json::Style::Compact),
              R"({"ytDlpPath":"C:\\x\\yt-dlp.exe","ytDlpVersion":"","ffmpegPath":"","ffmpegVersion":"","engineDir":"","ready":false,"message":"ffmpeg motoru eksik.","jsRuntimePath":"","jsRuntimeVersion":"","jsRuntimeReady":false,"jsRuntimeMessage":"","ytDlpOutdated":false,"ytDlpAgeDays":-1})");
}

}  // namespace
