#include "updater/applier.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;

// A runtime that records waits instead of sleeping and is not any file of the test.
struct FakeRuntime {
    std::vector<std::chrono::milliseconds> waits;
    std::string self = "/nowhere/updater.exe";
    updater::Runtime Get() {
        return {[this](std::chrono::milliseconds d) { waits.push_back(d); }, [this] { return core::Result<std::string>(self); }};
    }
};

void Put(const std::string& path, std::string_view content) {
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
    ASSERT_TRUE(platform::WriteFile(path, content));
}
std::string Get(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : "<missing>";
}
bool Exists(const std::string& path) { return platform::Stat(path).has_value(); }

TEST(UpdaterOptions, OneOrTwoDashesValueNextOrAfterEquals) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string plan;
        bool elevated;
    };
    const Case cases[] = {
        {{"--plan", "C:\\p.json"}, true, "C:\\p.json", false},
        {{"-plan=C:\\a b.json", "-elevated"}, true, "C:\\a b.json", true},
        {{"--plan=x", "--elevated=false"}, true, "x", false},
        {{"--elevated=true", "-plan", "-x"}, true, "-x", true},
        {{"--plan", "p", "rest", "--elevated"}, true, "p", false},  // options end at "rest"
        {{}, true, "", false},
        {{"--plan"}, false, "", false},
        {{"--other", "x"}, false, "", false},
        {{"--elevated=maybe"}, false, "", false},
        {{"---plan", "x"}, false, "", false},
    };
    for (const auto& c : cases) {
        auto o = updater::parseOptions(c.args);
        ASSERT_EQ(o.has_value(), c.ok) << testing::PrintToString(c.args);
        if (!o) continue;
        EXPECT_EQ(o->plan, c.plan);
        EXPECT_EQ(o->elevated, c.elevated);
    }
}

TEST(UpdaterPaths, SafeRelativePaths) {
    const std::pair<const char*, bool> cases[] = {
        {"VelantraClipwell.exe", true}, {"sub\\a.dll", true}, {"sub/../a.dll", true}, {"a..b", true},
        {".", false}, {"..", false}, {"..\\x", false}, {"../x", false}, {"sub\\..\\..\\x", false},
        {"C:\\x", false}, {"\\\\host\\share\\x", false}, {"C:x", false},
    };
    for (auto [path, safe] : cases) EXPECT_EQ(updater::isSafeRelativePath(path), safe) << path;
}

TEST(UpdaterElevation, QuotesThePlanPath) {
    EXPECT_EQ(updater::elevatedParameters("C:\\Users\\A B\\plan.json"), "--plan \"C:\\Users\\A B\\plan.json\" --elevated");
    EXPECT_EQ(updater::elevatedParameters("a\"b"), "--plan \"a\\\"b\" --elevated");
}

TEST(UpdaterRetry, SleepsAfterEveryFailureAndStopsAtSuccess) {
    FakeRuntime fake;
    int calls = 0;
    auto failing = updater::retry(3, 250ms, [&]() -> core::Result<> { ++calls; return core::Fail("busy " + std::to_string(calls)); }, fake.Get());
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().Text(), "busy 3");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(fake.waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));

    fake.waits.clear();
    calls = 0;
    auto ok = updater::retry(20, 250ms, [&]() -> core::Result<> { return ++calls < 2 ? core::Fail("busy") : core::Result<>(); }, fake.Get());
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fake.waits.size(), 1u);
}

TEST(UpdaterPlan, ReadsAndRequiresItsFolders) {
    TempDir dir;
    const std::string full = R"({"appExecutable":"a\\app.exe","APPDIRECTORY":"a","stagingDir":"s","backupDir":"b",)"
                             R"("launchAfter":"a\\app.exe","parentPid":42,"extra":true})";
    Put(dir / "ok.json", full);
    auto plan = updater::readPlan(dir / "ok.json");
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(plan->AppDirectory, "a");
    EXPECT_EQ(plan->ParentPID, 42);

    Put(dir / "partial.json", R"({"appExecutable":"x","appDirectory":"a","stagingDir":"s","backupDir":"b"})");
    EXPECT_EQ(updater::readPlan(dir / "partial.json").error().Text(), "update plan eksik");
    Put(dir / "bad.json", "{");
    EXPECT_FALSE(updater::readPlan(dir / "bad.json"));
    EXPECT_TRUE(updater::readPlan(dir / "missing.json").error().Is(std::errc::no_such_file_or_directory));
}

struct Folders {
    TempDir root;
    updater::updatePlan plan;
    Folders() {
        plan.AppDirectory = root / "app";
        plan.StagingDir = root / "staging";
        plan.BackupDir = platform::JoinPath({root.Path(), "backup", "1.2.0"});
        plan.AppExecutable = platform::JoinPath({plan.AppDirectory, "VelantraClipwell.exe"});
        plan.LaunchAfter = plan.AppExecutable;
    }
    std::string App(std::string_view rel) const { return platform::JoinPath({plan.AppDirectory, rel}); }
    std::string Staged(std::string_view rel) const { return platform::JoinPath({plan.StagingDir, rel}); }
    std::string Backup(std::string_view rel) const { return platform::JoinPath({plan.BackupDir, rel}); }
};

TEST(ApplyUpdate, ReplacesEveryFileAndKeepsThePreviousOnes) {
    Folders f;
    FakeRuntime fake;
    fake.self = f.App("updater.exe");  // running from the application folder
    Put(f.App("VelantraClipwell.exe"), "old app");
    Put(f.App("updater.exe"), "running updater");
    Put(f.App("keep.txt"), "untouched");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    Put(f.Staged("updater.exe"), "new updater");
    Put(f.Staged(platform::JoinPath({"lang", "tr", "strings.json"})), "new strings");

    ASSERT_TRUE(updater::applyUpdate(f.plan, fake.Get()));
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "new app");
    EXPECT_EQ(Get(f.App(platform::JoinPath({"lang", "tr", "strings.json"}))), "new strings");
    EXPECT_EQ(Get(f.App("keep.txt")), "untouched");
    EXPECT_EQ(Get(f.Backup("VelantraClipwell.exe")), "old app");
    // Its own file is left alone, and nothing of it lands in the backup.
    EXPECT_EQ(Get(f.App("updater.exe")), "running updater");
    EXPECT_FALSE(Exists(f.Backup("updater.exe")));
    // A new file has no backup; no temporary copy stays behind.
    EXPECT_FALSE(Exists(f.Backup(platform::JoinPath({"lang", "tr", "strings.json"}))));
    EXPECT_FALSE(Exists(f.App("VelantraClipwell.exe.new")));
    EXPECT_TRUE(fake.waits.empty());  // the executable was free at once
}

TEST(ApplyUpdate, UpdaterStartedFromStagingReplacesTheInstalledOne) {
    Folders f;
    FakeRuntime fake;
    fake.self = f.Staged("updater.exe");
    Put(f.App("updater.exe"), "installed updater");
    Put(f.Staged("updater.exe"), "new updater");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    ASSERT_TRUE(updater::applyUpdate(f.plan, fake.Get()));
    EXPECT_EQ(Get(f.App("updater.exe")), "new updater");
    EXPECT_EQ(Get(f.Backup("updater.exe")), "installed updater");
    // The application's executable did not exist: the wait ran out (40 tries) and the update went on.
    EXPECT_EQ(fake.waits.size(), 40u);
}

TEST(ApplyUpdate, FailureIsUndoneByRestoringTheBackup) {
    Folders f;
    FakeRuntime fake;
    Put(f.App("VelantraClipwell.exe"), "old app");
    Put(f.App("a.txt"), "old a");
    Put(f.App("sub"), "a file where the update needs a folder");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    Put(f.Staged("a.txt"), "new a");
    Put(f.Staged("added.txt"), "new file");
    Put(f.Staged(platform::JoinPath({"sub", "x.txt"})), "cannot land");

    auto r = updater::applyUpdate(f.plan, fake.Get());
    ASSERT_FALSE(r);
    // Lexical order: the files before "sub" were replaced first.
    EXPECT_EQ(Get(f.App("a.txt")), "new a");
    updater::restoreBackup(f.plan);
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "old app");
    EXPECT_EQ(Get(f.App("a.txt")), "old a");
    EXPECT_EQ(Get(f.App("sub")), "a file where the update needs a folder");
    EXPECT_EQ(Get(f.App("added.txt")), "new file");  // nothing to put back for an added file
    EXPECT_FALSE(Exists(f.Backup("a.txt")));
}

TEST(ApplyUpdate, RefusesAnUnsafeNameInStaging) {
    if (platform::kPathSeparator == '\\') GTEST_SKIP() << "a Windows file name cannot hold a backslash";
    Folders f;
    FakeRuntime fake;
    Put(f.Staged("..\\evil.dll"), "x");
    auto r = updater::applyUpdate(f.plan, fake.Get());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "güvenli olmayan güncelleme yolu: ..\\evil.dll");
    EXPECT_FALSE(Exists(f.root / "evil.dll"));
}

TEST(UpdaterLog, WritesExactlyTheErrorText) {
    TempDir dir;
    updater::writeLog(dir / "b", nullptr);
    EXPECT_FALSE(Exists(dir / "b"));
    core::Error e("uygulama yeniden başlatılamadı: x");
    updater::writeLog(platform::JoinPath({dir.Path(), "b", "c"}), &e);
    EXPECT_EQ(Get(platform::JoinPath({dir.Path(), "b", "c", "updater-error.log"})), "uygulama yeniden başlatılamadı: x");
}

TEST(UpdaterProbe, WritableFolderLeavesNoProbe) {
    TempDir dir;
    EXPECT_TRUE(updater::isWritableDirectory(dir.Path()));
    EXPECT_TRUE(platform::ListDir(dir.Path())->empty());
    EXPECT_FALSE(updater::isWritableDirectory(dir / "missing"));
}

}  // namespace
