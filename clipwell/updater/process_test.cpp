// The updater as a real program: started like the application starts it, on
// real folders (under Wine for the Windows build).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "json/json.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/filehold.h"
#include "support/testsupport.h"
#include "updater/applier.h"

namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;

std::string UpdaterBinary() {
    return platform::JoinPath({testsupport::BuildBinDir(), "updater" + testsupport::ExeSuffix()});
}

void Put(const std::string& path, std::string_view content) {
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
    ASSERT_TRUE(platform::WriteFile(path, content, 0755));
}
std::string Get(const std::string& path) {
    auto r = platform::ReadFile(path);
    return r ? *r : "<missing>";
}
bool Exists(const std::string& path) { return platform::Stat(path).has_value(); }

bool WaitFor(const std::string& path, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Exists(path)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Runs program (an updater) with args in workingDir and gives its exit code.
int RunUpdater(const std::string& program, std::vector<std::string> args, const std::string& workingDir) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    o.workingDir = workingDir;
    o.timeLimit = 120s;
    auto r = platform::RunProcess(o);
    if (!r) {
        ADD_FAILURE() << r.error().Text();
        return -1;
    }
    EXPECT_EQ(r->outcome, platform::ProcessResult::Outcome::Exited);
    return static_cast<int>(r->exitCode);
}

// The id of a process that has ended.
long EndedProcessId() {
    TempDir dir;
    const std::string pidFile = dir / "pid";
    platform::ProcessOptions o;
    o.program = testsupport::InstallFakeTool(dir.Path(), "closed" + testsupport::ExeSuffix(), "pid " + pidFile + "\n");
    o.timeLimit = 60s;
    EXPECT_TRUE(platform::RunProcess(o));
    return std::stol(platform::ReadFile(pidFile).value_or("0"));
}

// An installed application (the fake tool as its executable, whose side
// script says what a start does) and a prepared update.
struct Install {
    TempDir root;
    updater::updatePlan plan;
    std::string planPath;

    Install() {
        plan.AppDirectory = root / "app";
        plan.StagingDir = platform::JoinPath({root.Path(), "data", "updates", "staging", "1.2.0"});
        plan.BackupDir = platform::JoinPath({root.Path(), "data", "updates", "backup", "1.2.0"});
        plan.AppExecutable = App("VelantraClipwell.exe");
        plan.LaunchAfter = plan.AppExecutable;
        plan.ParentPID = EndedProcessId();  // the application has closed itself
        planPath = platform::JoinPath({root.Path(), "data", "updates", "plans", "update-plan-1.2.0.json"});
        EXPECT_TRUE(platform::MkdirAll(plan.AppDirectory));
        EXPECT_TRUE(platform::MkdirAll(plan.StagingDir));
        EXPECT_TRUE(platform::MkdirAll(plan.BackupDir));
        testsupport::InstallFakeTool(plan.AppDirectory, "VelantraClipwell.exe",
                                     "touch " + (root / "old-started") + "\n");
        testsupport::InstallFakeTool(plan.StagingDir, "VelantraClipwell.exe", "touch " + (root / "new-started") + "\n");
        Put(App("readme.txt"), "old readme");
        Put(Staged("readme.txt"), "new readme");
        Put(Staged(platform::JoinPath({"plugins", "extra.dll"})), "new plugin");
        WritePlan();
    }
    void WritePlan() { Put(planPath, json::Write(plan)); }
    std::string App(std::string_view rel) const { return platform::JoinPath({plan.AppDirectory, rel}); }
    std::string Staged(std::string_view rel) const { return platform::JoinPath({plan.StagingDir, rel}); }
    std::string Backup(std::string_view rel) const { return platform::JoinPath({plan.BackupDir, rel}); }
};

TEST(UpdaterProgram, AppliesFromStagingReplacingTheInstalledUpdaterAndRestarts) {
    Install in;
    auto self = platform::ReadFile(UpdaterBinary()).value();
    Put(in.App("updater.exe"), "installed updater");
    Put(in.Staged("updater.exe"), self);  // the application starts the updater that came with the update

    EXPECT_EQ(RunUpdater(in.Staged("updater.exe"), {"--plan", in.planPath}, in.root.Path()), 0);
    EXPECT_TRUE(WaitFor(in.root / "new-started", 60s)) << "the new application was not started";
    EXPECT_FALSE(Exists(in.root / "old-started"));
    EXPECT_EQ(Get(in.App("readme.txt")), "new readme");
    EXPECT_EQ(Get(in.App(platform::JoinPath({"plugins", "extra.dll"}))), "new plugin");
    EXPECT_EQ(Get(in.App("updater.exe")), self);
    EXPECT_EQ(Get(in.Backup("updater.exe")), "installed updater");
    EXPECT_EQ(Get(in.Backup("readme.txt")), "old readme");
    EXPECT_NE(Get(in.Backup("VelantraClipwell.fake")).find("old-started"), std::string::npos);
    EXPECT_FALSE(Exists(in.Backup("updater-error.log")));
    EXPECT_TRUE(Exists(in.Staged("readme.txt")));  // staging, backup and plan stay
    EXPECT_TRUE(Exists(in.planPath));
}

TEST(UpdaterProgram, FromTheApplicationFolderItSkipsItsOwnFile) {
    Install in;
    auto self = platform::ReadFile(UpdaterBinary()).value();
    Put(in.App("updater.exe"), self);
    Put(in.Staged("updater.exe"), "new updater");
    // The plan path has a blank, as under a user's profile.
    in.planPath = platform::JoinPath({in.root.Path(), "plan folder", "update-plan-1.2.0.json"});
    in.WritePlan();

    EXPECT_EQ(RunUpdater(in.App("updater.exe"), {"-plan=" + in.planPath}, in.root.Path()), 0);
    EXPECT_TRUE(WaitFor(in.root / "new-started", 60s));
    EXPECT_EQ(Get(in.App("updater.exe")), self);
    EXPECT_FALSE(Exists(in.Backup("updater.exe")));
    EXPECT_EQ(Get(in.App("readme.txt")), "new readme");
}

TEST(UpdaterProgram, AFileThatCannotBeReplacedLeavesTheApplicationAsItWas) {
    Install in;
    Put(in.App("plugins"), "a file where the update needs a folder");
    const std::string oldScript = Get(in.App("VelantraClipwell.fake"));

    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--plan", in.planPath}, in.root.Path()), 1);
    EXPECT_EQ(Get(in.App("readme.txt")), "old readme");
    EXPECT_EQ(Get(in.App("VelantraClipwell.fake")), oldScript);
    EXPECT_EQ(Get(in.App("plugins")), "a file where the update needs a folder");
    EXPECT_TRUE(Exists(in.Backup("updater-error.log")));
    EXPECT_FALSE(Exists(in.App("updater-error.log")));
    EXPECT_FALSE(Get(in.Backup("updater-error.log")).empty());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(Exists(in.root / "new-started"));
    EXPECT_FALSE(Exists(in.root / "old-started"));  // a failed update starts nothing
}

TEST(UpdaterProgram, ExecutableHeldOpenPastTheWaitFailsAfterRetriesAndRollsBack) {
    Install in;
    // The executable comes last in the walk ("velantra.exe" after "readme.txt"),
    // so the files before it have been replaced when it fails and must come back.
    in.plan.AppExecutable = in.App("velantra.exe");
    in.WritePlan();
    Put(in.App("velantra.exe"), "old executable");
    Put(in.Staged("velantra.exe"), "new executable");
    const std::string oldScript = Get(in.App("VelantraClipwell.fake"));
    updatertest::FileHold hold(in.App("velantra.exe"));
    if (!hold.Held()) GTEST_SKIP() << "only Windows keeps a running program's file from being written";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--plan", in.planPath}, in.root.Path()), 1);
    // About ten seconds of waiting for the application, then five of retries.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
    // Replaced before the failure, put back after it.
    EXPECT_EQ(Get(in.Backup("readme.txt")), "<missing>");
    EXPECT_EQ(Get(in.App("readme.txt")), "old readme");
    EXPECT_EQ(Get(in.App("VelantraClipwell.fake")), oldScript);
    EXPECT_EQ(Get(in.App("velantra.exe")), "old executable");
    EXPECT_FALSE(Exists(in.App("plugins")));  // the folder the update added goes with its file
    auto log = Get(in.Backup("updater-error.log"));
    EXPECT_NE(log, "<missing>");
    EXPECT_NE(log.find("velantra.exe"), std::string::npos) << log;
    EXPECT_EQ(log.find("geri yüklenemeyen"), std::string::npos) << log;
}

TEST(UpdaterProgram, PlanProblemsGiveTheirExitCodes) {
    TempDir cwd;
    // A blank plan path: exit 2 and no log.
    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--plan", "   "}, cwd.Path()), 2);
    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--unknown"}, cwd.Path()), 2);
    EXPECT_FALSE(Exists(cwd / "updater-error.log"));
    // A plan without "launchAfter": the log in the working folder, exit 1.
    Put(cwd / "plan.json", R"({"appExecutable":"a","appDirectory":"a","stagingDir":"s","backupDir":"b"})");
    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--plan", cwd / "plan.json"}, cwd.Path()), 1);
    EXPECT_EQ(Get(cwd / "updater-error.log"), "update plan eksik");
}

TEST(UpdaterProgram, ApplicationThatCannotStartIsLoggedButTheUpdateStands) {
    Install in;
    in.plan.LaunchAfter = in.App("missing.exe");
    in.WritePlan();
    EXPECT_EQ(RunUpdater(UpdaterBinary(), {"--plan", in.planPath}, in.root.Path()), 0);
    EXPECT_EQ(Get(in.App("readme.txt")), "new readme");
    EXPECT_TRUE(Get(in.Backup("updater-error.log")).starts_with("uygulama yeniden başlatılamadı: "));
}

}  // namespace
