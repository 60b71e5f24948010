/*
 * Runs the updater's functions on throwaway application, staging and backup folders and compares
 * the file contents left behind. A test writes files with Put, calls applyUpdate, restoreBackup or
 * run on the plan that Folders builds, and reads the result back with Get and Exists. FakeRuntime
 * replaces the clock and the running program's path, so long retry loops finish at once and their
 * waits can be counted. Only the test with a real child process also sleeps for real, because
 * there the order of process exit and file replacement is what matters.
 */
#include "updater/applier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;

// A runtime that records waits instead of sleeping and is not any file of the test.
struct FakeRuntime {
    // One entry for each sleep the updater asked for, so the size tells how many tries failed or
    // how often it polled.
    std::vector<std::chrono::milliseconds> waits;
    // Lies outside every test folder, so an updater.exe in the application folder is not taken for
    // the running program unless a test sets this.
    std::string self = "/nowhere/updater.exe";
    // Both lambdas hold this, so the FakeRuntime must outlive the Runtime it gives. The path is
    // read at call time. The members after the first two stay empty and mean their defaults.
    updater::Runtime Get() {
        return {[this](std::chrono::milliseconds d) { waits.push_back(d); },
                [this] { return core::Result<std::string>(self); }};
    }
};

// A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
// file.
void Put(const std::string& path, std::string_view content) {
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
    ASSERT_TRUE(platform::WriteFile(path, content));
}
// A file that cannot be read gives "<missing>", so a comparison fails with a readable value
// instead of dereferencing an error.
std::string Get(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : "<missing>";
}
// True for folders as well as files; any Stat error counts as absent.
bool Exists(const std::string& path) { return platform::Stat(path).has_value(); }

TEST(UpdaterOptions, OneOrTwoDashesValueNextOrAfterEquals) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string plan;
        bool elevated;
    };
    // A value is taken as it comes, even with a dash: in the fourth row "-x" is the plan, not an
    // unknown option. A missing value, an unknown name, a non-boolean word and three dashes are
    // errors.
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
        // A rejected row has no options to compare; the ASSERT above has already checked that it
        // was meant to fail.
        if (!o) continue;
        EXPECT_EQ(o->plan, c.plan);
        EXPECT_EQ(o->elevated, c.elevated);
    }
}

TEST(UpdaterPaths, SafeRelativePaths) {
    // What counts is where the path ends up: "sub/../a.dll" stays inside as a.dll, while
    // "sub\..\..\x" climbs one level above the root. Both separators and drive prefixes are judged
    // the same on every platform, and "C:x" is refused because it depends on the drive's current
    // folder.
    const std::pair<const char*, bool> cases[] = {
        {"VelantraClipwell.exe", true},
        {"sub\\a.dll", true},
        {"sub/../a.dll", true},
        {"a..b", true},
        {".", false},
        {"..", false},
        {"..\\x", false},
        {"../x", false},
        {"sub\\..\\..\\x", false},
        {"C:\\x", false},
        {"\\\\host\\share\\x", false},
        {"C:x", false},
    };
    for (auto [path, safe] : cases) EXPECT_EQ(updater::isSafeRelativePath(path), safe) << path;
}

TEST(UpdaterElevation, QuotesThePlanPath) {
    // The space forces quotes around the path; its backslashes stay single because none stands
    // before a quote.
    EXPECT_EQ(platform::JoinWindowsArgs(updater::elevatedArguments("C:\\Users\\A B\\plan.json")),
              "--plan \"C:\\Users\\A B\\plan.json\" --elevated");
    // A quote inside the value is escaped, and without a space no surrounding quotes are added.
    EXPECT_EQ(platform::JoinWindowsArgs(updater::elevatedArguments("a\"b")), "--plan a\\\"b --elevated");
}

TEST(UpdaterRetry, SleepsAfterEveryFailureAndStopsAtSuccess) {
    FakeRuntime fake;
    int calls = 0;
    auto failing = updater::retry(
        3, 250ms,
        [&]() -> core::Result<> {
            ++calls;
            return core::Fail("busy " + std::to_string(calls));
        },
        fake.Get());
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().Text(), "busy 3");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(fake.waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));

    // The second try succeeds, so only the first failure is followed by a sleep: two calls, one
    // wait.
    fake.waits.clear();
    calls = 0;
    auto ok = updater::retry(
        20, 250ms, [&]() -> core::Result<> { return ++calls < 2 ? core::Fail("busy") : core::Result<>(); }, fake.Get());
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fake.waits.size(), 1u);
}

TEST(UpdaterPlan, ReadsAndRequiresItsFolders) {
    TempDir dir;
    // Key case is mixed on purpose and "extra" is unknown: reading must match names without regard
    // to case and ignore keys it does not know.
    const std::string full = R"({"appExecutable":"a\\app.exe","APPDIRECTORY":"a","stagingDir":"s","backupDir":"b",)"
                             R"("launchAfter":"a\\app.exe","parentPid":42,"extra":true})";
    Put(dir / "ok.json", full);
    auto plan = updater::readPlan(dir / "ok.json");
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_EQ(plan->AppDirectory, "a");
    EXPECT_EQ(plan->ParentPID, 42);

    // All three folders are named here, but launchAfter is absent, and that alone is enough to
    // refuse the plan.
    Put(dir / "partial.json", R"({"appExecutable":"x","appDirectory":"a","stagingDir":"s","backupDir":"b"})");
    EXPECT_EQ(updater::readPlan(dir / "partial.json").error().Text(), "update plan eksik");
    Put(dir / "bad.json", "{");
    EXPECT_FALSE(updater::readPlan(dir / "bad.json"));
    // The system's error code must survive in the result, so a caller can tell an absent plan from
    // a malformed one.
    EXPECT_TRUE(updater::readPlan(dir / "missing.json").error().Is(std::errc::no_such_file_or_directory));
}

// A plan whose three folders share one temporary root. Nothing is created on disk until Put writes
// there, and ParentPID keeps its default unless a test sets it.
struct Folders {
    TempDir root;
    updater::updatePlan plan;
    Folders() {
        plan.AppDirectory = root / "app";
        plan.StagingDir = root / "staging";
        // Two levels deep, so the updater has to create the parent folders of the backup too.
        plan.BackupDir = platform::JoinPath({root.Path(), "backup", "1.2.0"});
        plan.AppExecutable = platform::JoinPath({plan.AppDirectory, "VelantraClipwell.exe"});
        plan.LaunchAfter = plan.AppExecutable;
    }
    // App, Staged and Backup map the same relative name into the three trees, which is how one
    // file is followed through an update.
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
    // Neither lang nor lang/tr exists in the application folder, so both must be created on the
    // way.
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
    // The running program is now the staged copy, so the installed updater.exe is an ordinary
    // file: backed up and replaced.
    fake.self = f.Staged("updater.exe");
    Put(f.App("updater.exe"), "installed updater");
    Put(f.Staged("updater.exe"), "new updater");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    ASSERT_TRUE(updater::applyUpdate(f.plan, fake.Get()));
    EXPECT_EQ(Get(f.App("updater.exe")), "new updater");
    EXPECT_EQ(Get(f.Backup("updater.exe")), "installed updater");
    // The application's executable did not exist: nothing held it, so there was no wait.
    EXPECT_TRUE(fake.waits.empty());
}

TEST(ApplyUpdate, FailureIsUndoneByRestoringTheBackup) {
    Folders f;
    FakeRuntime fake;
    Put(f.App("VelantraClipwell.exe"), "old app");
    Put(f.App("a.txt"), "old a");
    // A plain file named like the needed folder makes creating that folder fail on every platform,
    // without relying on permissions.
    Put(f.App("sub"), "a file where the update needs a folder");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    Put(f.Staged("a.txt"), "new a");
    Put(f.Staged("added.txt"), "new file");
    Put(f.Staged(platform::JoinPath({"sub", "x.txt"})), "cannot land");

    updater::Changes changes;
    // The changes list has to be kept: added.txt has no backup, so only this list tells the
    // roll-back to remove it.
    auto r = updater::applyUpdate(f.plan, fake.Get(), &changes);
    ASSERT_FALSE(r);
    // Lexical order: the files before "sub" were replaced first.
    EXPECT_EQ(Get(f.App("a.txt")), "new a");
    EXPECT_EQ(Get(f.App("added.txt")), "new file");
    EXPECT_TRUE(updater::restoreBackup(f.plan, fake.Get(), &changes).empty());
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "old app");
    EXPECT_EQ(Get(f.App("a.txt")), "old a");
    EXPECT_EQ(Get(f.App("sub")), "a file where the update needs a folder");
    EXPECT_FALSE(Exists(f.App("added.txt")));  // what the run added goes too
    // Restoring moves the file out of the backup rather than copying it.
    EXPECT_FALSE(Exists(f.Backup("a.txt")));
}

// A roll-back that meets a file it cannot put back goes on with the others
// (each retried like the other file steps), and says which stayed.
TEST(ApplyUpdate, RollBackGoesPastAFileItCannotRestore) {
    Folders f;
    FakeRuntime fake;
    Put(f.Backup(platform::JoinPath({"a", "inner.dll"})), "old inner");
    Put(f.Backup("b.txt"), "old b");
    Put(f.App("a"), "a file where the backup needs a folder");
    Put(f.App("b.txt"), "new b");

    // No changes are passed, so nothing counts as added and only the backed-up files are handled.
    auto failed = updater::restoreBackup(f.plan, fake.Get());
    EXPECT_EQ(Get(f.App("b.txt")), "old b");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with(f.App(platform::JoinPath({"a", "inner.dll"})) + ": ")) << failed[0];
    // The retry also sleeps after its last failure, so 20 waits mean 20 failed tries, all spent on
    // inner.dll.
    EXPECT_EQ(fake.waits.size(), 20u);
    EXPECT_EQ(Get(f.Backup(platform::JoinPath({"a", "inner.dll"}))), "old inner");  // kept for another try
}

// The whole run: the update fails, the roll-back cannot put one file back,
// and the log names the failure and that file.
TEST(UpdaterRun, TheLogNamesFilesThatCouldNotBePutBack) {
    Folders f;
    FakeRuntime fake;
    Put(f.App("VelantraClipwell.exe"), "old app");
    Put(f.App("sub"), "a file where the update needs a folder");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    Put(f.Staged(platform::JoinPath({"sub", "x.txt"})), "cannot land");
    // Left from an earlier attempt, and blocked in the same way.
    Put(f.Backup(platform::JoinPath({"zz", "keep.dll"})), "old keep");
    Put(f.App("zz"), "a file where the backup needs a folder");
    Put(f.root / "plan.json", json::Write(f.plan));

    // The executable is replaced first, then sub/x.txt fails. The roll-back returns the executable
    // but is blocked at zz/keep.dll, so the run ends with 1.
    EXPECT_EQ(updater::run({"--plan", f.root / "plan.json"}, fake.Get()), 1);
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "old app");
    const std::string log = Get(f.Backup("updater-error.log"));
    EXPECT_NE(log.find("\ngeri yüklenemeyen dosyalar:\n" + f.App(platform::JoinPath({"zz", "keep.dll"})) + ": "),
              std::string::npos)
        << log;
    // The executable was put back, so the list of files that stayed must not name it.
    EXPECT_EQ(log.find("VelantraClipwell.exe"), std::string::npos) << log;
}

// The application closes itself after starting the updater; nothing is
// replaced before its process has ended, and one that does not end in time
// fails the update with nothing touched.
TEST(ApplyUpdate, WaitsForTheApplicationProcessToEnd) {
    Folders f;
    Put(f.App("VelantraClipwell.exe"), "old app");
    Put(f.Staged("VelantraClipwell.exe"), "new app");
    TempDir tools;
    // The child ends when its thread is stopped, on every way out of the test.
    auto start = [&](int sleepMs, std::atomic<bool>& ended) {
        // The sleep time is part of the name, so the two children of this test do not read each
        // other's id.
        const std::string pidFile = tools / ("pid-" + std::to_string(sleepMs));
        const std::string program =
            testsupport::InstallFakeTool(tools.Path(), "app-" + std::to_string(sleepMs) + testsupport::ExeSuffix(),
                                         "pid " + pidFile + "\nsleep " + std::to_string(sleepMs) + "\n");
        std::jthread child([program, &ended](std::stop_token stop) {
            platform::ProcessOptions o;
            o.program = program;
            o.stop = stop;
            // Longer than the 60 s child, so the limit never ends a child before its own sleep
            // does.
            o.timeLimit = 120s;
            (void)platform::RunProcess(o);
            ended = true;
        });
        // Waits at most 600 times 50 ms, 30 s, for the child to write its id. If none appears the
        // id becomes 0.
        for (int i = 0; i < 600 && !platform::Stat(pidFile); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(50ms);  // the id is written whole
        return std::pair{std::move(child), std::stol(platform::ReadFile(pidFile).value_or("0"))};
    };

    // Declared before the thread that writes to it, so it is still alive when the thread is joined
    // on leaving the test.
    std::atomic<bool> ended{false};
    auto [child, pid] = start(1500, ended);
    ASSERT_GT(pid, 0);
    f.plan.ParentPID = pid;
    int waitsWhileRunning = 0;
    updater::Runtime real{[&](std::chrono::milliseconds d) {
                              // Checked inside the updater's own wait: as long as the process
                              // lives, the old file must still be in place.
                              if (platform::ProcessRunning(pid)) {
                                  ++waitsWhileRunning;
                                  EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "old app");
                              }
                              std::this_thread::sleep_for(d);
                          },
                          [] { return core::Result<std::string>(std::string("/nowhere/updater.exe")); }};
    ASSERT_TRUE(updater::applyUpdate(f.plan, real));
    EXPECT_FALSE(platform::ProcessRunning(pid));
    // Without at least one wait during the child's life, the check above would never have run and
    // the test would prove nothing.
    EXPECT_GE(waitsWhileRunning, 1);
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "new app");
    child.join();

    std::atomic<bool> longEnded{false};
    // The fake clock returns at once, so the whole waiting limit passes while this 60 s child is
    // still running.
    auto [longChild, longPid] = start(60000, longEnded);
    f.plan.ParentPID = longPid;
    // The first half left "new app" here; the old content is needed to show that the refused
    // update touched nothing.
    Put(f.App("VelantraClipwell.exe"), "old app");
    FakeRuntime fake;
    auto r = updater::applyUpdate(f.plan, fake.Get());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "uygulama kapanmadı (işlem " + std::to_string(longPid) + " hâlâ çalışıyor)");
    // 30 s at 250 ms a poll gives 120 waits.
    EXPECT_EQ(fake.waits.size(), 120u);
    EXPECT_EQ(Get(f.App("VelantraClipwell.exe")), "old app");
    // Ends the child early instead of sitting out its 60 s; the join must come before longEnded is
    // read.
    longChild.request_stop();
    longChild.join();
    EXPECT_TRUE(longEnded);
}

TEST(ApplyUpdate, RefusesAnUnsafeNameInStaging) {
    // Elsewhere the backslash is an ordinary character, so "..\evil.dll" can exist as a single
    // file in staging.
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
    // No error means no log, and the folder is not created either.
    updater::writeLog(dir / "b", nullptr);
    EXPECT_FALSE(Exists(dir / "b"));
    core::Error e("uygulama yeniden başlatılamadı: x");
    // Neither b nor c exists yet, so writing the log has to create both.
    updater::writeLog(platform::JoinPath({dir.Path(), "b", "c"}), &e);
    EXPECT_EQ(Get(platform::JoinPath({dir.Path(), "b", "c", "updater-error.log"})),
              "uygulama yeniden başlatılamadı: x");
}

TEST(UpdaterProbe, WritableFolderLeavesNoProbe) {
    TempDir dir;
    EXPECT_TRUE(updater::isWritableDirectory(dir.Path()));
    // The folder must be empty again afterwards: whatever the check writes, it also removes.
    EXPECT_TRUE(platform::ListDir(dir.Path())->empty());
    EXPECT_FALSE(updater::isWritableDirectory(dir / "missing"));
}

}  // namespace
