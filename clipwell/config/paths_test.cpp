/*
 * Checks how the folders are chosen and created, mostly with LOCALAPPDATA set or with nothing set,
 * so that the expectations do not depend on the system's own base folders. Each test that reads
 * the environment sets it through an EnvGuard before calling newPathsFor, and passes a made-up
 * executable path whose folder decides where the tools go. The last test fills in Paths by hand
 * and needs no environment.
 */
#include "config/paths.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/envguard.h"
#include "support/testsupport.h"

namespace {

using testsupport::EnvGuard;
using testsupport::TempDir;

TEST(Paths, FollowLocalAppDataAndAWritableExecutableFolder) {
    TempDir local, app;
    EnvGuard env;
    env.Set("LOCALAPPDATA", local.Path());
    auto p = platform::newPathsFor("Velantra", "Clipwell", app / ("VelantraClipwell" + testsupport::ExeSuffix()));
    const std::string data = platform::JoinPath({local.Path(), "Velantra", "Clipwell"});
    EXPECT_EQ(p.Company, "Velantra");
    EXPECT_EQ(p.Product, "Clipwell");
    // The program file itself is never created: AppDir is cut from the path as text, and only its
    // folder has to exist or be creatable.
    EXPECT_EQ(p.AppDir, app.Path());
    EXPECT_EQ(p.DataDir, data);
    EXPECT_EQ(p.BinDir, app.Path());
    EXPECT_EQ(p.LogDir, platform::JoinPath({data, "logs"}));
    EXPECT_EQ(p.ConfigDir, platform::JoinPath({data, "config"}));
    EXPECT_EQ(p.ConfigFile, platform::JoinPath({data, "config", "settings.json"}));
    // The probe leaves nothing behind and creates no "bin" under the data folder.
    EXPECT_FALSE(platform::Stat(platform::JoinPath({data, "bin"})));
    // An empty listing shows that the probe file was removed again.
    auto left = platform::ListDir(app.Path());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty()) << left->front();
}

TEST(Paths, UnwritableExecutableFolderMovesToolsUnderTheDataFolder) {
    TempDir local, app;
    EnvGuard env;
    env.Set("LOCALAPPDATA", local.Path());
    // A file where the folder would be: the folder can be neither made nor written.
    ASSERT_TRUE(platform::WriteFile(app / "blocked", "file"));
    auto p = platform::newPathsFor("Velantra", "Clipwell",
                                   platform::JoinPath({app.Path(), "blocked", "sub", "VelantraClipwell.exe"}));
    // The executable's folder would be blocked/sub, and no folder can be made below a file. The
    // probe therefore fails before it creates anything, and BinDir falls back.
    EXPECT_EQ(p.BinDir, platform::JoinPath({local.Path(), "Velantra", "Clipwell", "bin"}));
}

TEST(Paths, APackageManagedProgramKeepsItsToolsInTheDataFolderEvenBesideAWritableFolder) {
    TempDir local, app;
    EnvGuard env;
    env.Set("LOCALAPPDATA", local.Path());
    // This folder is writable, so without the flag BinDir would be app.Path(), as in the first
    // test.
    auto p = platform::newPathsFor("Velantra", "Clipwell", app / "velantra-clipwell", /*packageManaged=*/true);
    EXPECT_EQ(p.BinDir, platform::JoinPath({local.Path(), "Velantra", "Clipwell", "bin"}));
    auto left = platform::ListDir(app.Path());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty()) << "the program's folder is not even probed: " << left->front();
}

TEST(Paths, FallBackWhenNothingIsKnown) {
    EnvGuard env;
    env.Unset("LOCALAPPDATA");
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) env.Unset(name);
    env.Unset("USERPROFILE");
    auto p = platform::newPathsFor("Velantra", "Clipwell", "");
    EXPECT_EQ(p.AppDir, ".");
    // The base falls back to ".", which JoinPath drops when it joins the parts, so the result is a
    // relative path without a leading dot.
    EXPECT_EQ(p.DataDir, platform::JoinPath({"Velantra", "Clipwell"}));
    EXPECT_FALSE(platform::IsAbsPath(p.DataDir));
    EXPECT_EQ(p.ConfigFile, platform::JoinPath({"Velantra", "Clipwell", "config", "settings.json"}));
    EXPECT_EQ(p.LogDir, platform::JoinPath({"Velantra", "Clipwell", "logs"}));
    EXPECT_EQ(p.DownloadsDir, ".");
    EXPECT_EQ(platform::defaultDownloadsDir(), ".");
}

TEST(Paths, DownloadsUnderTheHomeFolder) {
    TempDir home;
    EnvGuard env;
    env.Set("HOME", home.Path());
    env.Set("USERPROFILE", home.Path());
    // DownloadsDir comes from the home folder alone, so LOCALAPPDATA is left as it is.
    auto p = platform::newPathsFor("Velantra", "Clipwell", "");
    EXPECT_EQ(p.DownloadsDir, platform::JoinPath({home.Path(), "Documents", "Velantra Download"}));
}

TEST(Paths, EnsureCreatesTheFoldersAndStopsAtTheFirstFailure) {
    TempDir root;
    platform::Paths p;
    p.DataDir = root / "data";
    p.BinDir = root / "data/bin";
    p.LogDir = root / "data/logs";
    p.ConfigDir = root / "data/config";
    // Neither Documents nor its parent exists yet, so this also needs the missing parents to be
    // created.
    p.DownloadsDir = root / "Documents/Velantra Download";
    ASSERT_TRUE(platform::Ensure(p));
    ASSERT_TRUE(platform::Ensure(p));  // existing folders are no error
    for (const auto& d : {p.DataDir, p.BinDir, p.LogDir, p.ConfigDir, p.DownloadsDir}) {
        auto st = platform::Stat(d);
        ASSERT_TRUE(st) << d;
        EXPECT_TRUE(st->isDir);
    }
    ASSERT_TRUE(platform::WriteFile(root / "blocker", "x"));
    platform::Paths bad = p;
    // LogDir comes third, after two folders that already exist, and cannot be made below a file.
    // ConfigDir comes fourth, so its absence at the end shows that Ensure stopped and did not go
    // on to the rest.
    bad.LogDir = platform::JoinPath({root.Path(), "blocker", "logs"});
    bad.ConfigDir = root / "never";
    auto r = platform::Ensure(bad);
    ASSERT_FALSE(r);
    // The error has to name the path that failed, as the caller gets no other hint which of the
    // five folders it was.
    EXPECT_NE(r.error().Text().find("blocker"), std::string::npos) << r.error().Text();
    EXPECT_FALSE(platform::Stat(root / "never"));
}

}  // namespace
