// Windows: the application's manager looks only in the tool folder, whatever
// PATH holds, and knows the tools as ".exe" files.

#include <gtest/gtest.h>

#include "engine/manager.h"
#include "platform/env.h"
#include "support/testsupport.h"

namespace {

// Builds the application's manager while PATH leads with a folder holding both tools, and expects
// it to report both as missing. A tool then placed in the tool folder must be found by that same
// manager, and the default sources must name Windows downloads.
TEST(WindowsTools, OnlyTheToolFolderCountsNotPATH) {
    testsupport::TempDir bin, onPath;
    testsupport::InstallFakeTool(onPath.Path(), "yt-dlp.exe", "exit 0\n");
    testsupport::InstallFakeTool(onPath.Path(), "ffmpeg.exe", "exit 0\n");
    const std::string saved = platform::Getenv("PATH");
    ASSERT_TRUE(platform::Setenv("PATH", onPath.Path() + ";" + saved));
    platform::Paths p;
    p.BinDir = bin.Path();
    auto m = engine::NewManager(p);
    (void)platform::Setenv("PATH", saved);

    auto s = m.Status();
    EXPECT_EQ(s.YTDLPPath, "");
    EXPECT_EQ(s.FFmpegPath, "");
    EXPECT_EQ(s.Message, "yt-dlp ve ffmpeg motorları eksik.");

    // No new manager is built, so the lookup has to notice files that appear later.
    testsupport::InstallFakeTool(bin.Path(), "ffmpeg.exe", "exit 0\n");
    EXPECT_EQ(m.FindExecutable("ffmpeg"), bin / "ffmpeg.exe");
    EXPECT_TRUE(engine::DefaultSources().YTDLP.ends_with("/releases/latest/download/yt-dlp.exe"));
    EXPECT_FALSE(engine::DefaultSources().FFmpegArchive.empty());
}

}  // namespace
