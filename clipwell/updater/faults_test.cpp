// The updater under failure: any one of its file changes failing, and the
// updater itself ended abruptly before any one of them. Neither may lose a
// file: a failed run leaves the application folder exactly as it was, and a
// run of the same plan after an interrupted one finishes the update.

#include <gtest/gtest.h>

#include <chrono>

#include "json/json.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"
#include "updater/applier.h"

namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;
using testsupport::Tree;  // relative path -> content; a folder as "<path>/" -> "/"

constexpr const char* kFolder = "/";

Tree Snapshot(const std::string& root) { return testsupport::TreeOf(root); }

std::string Describe(const Tree& t) {
    std::string s;
    for (const auto& [rel, content] : t) s += "  " + rel + " = " + content + "\n";
    return s;
}

void Put(const std::string& path, std::string_view content) {
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
    ASSERT_TRUE(platform::WriteFile(path, content));
}

std::string P(std::initializer_list<std::string_view> parts) { return platform::JoinPath(parts); }

// An installed version and the next one in staging: changed files, one with
// the same content, one that the new version no longer has, new files in an
// existing folder and in new folders two levels deep.
struct Update {
    TempDir root;
    updater::updatePlan plan;
    std::string planPath;
    Tree before, after;

    Update() {
        plan.AppDirectory = root / "app";
        plan.StagingDir = P({root.Path(), "data", "staging", "1.2.0"});
        plan.BackupDir = P({root.Path(), "data", "backup", "1.2.0"});
        plan.AppExecutable = P({plan.AppDirectory, "VelantraClipwell.exe"});
        plan.LaunchAfter = P({root.Path(), "not-there", "VelantraClipwell.exe"});  // nothing is started
        plan.ParentPID = 0;
        planPath = root / "plan.json";
        const std::pair<std::string, std::string> installed[] = {
            {"VelantraClipwell.exe", "old app"},
            {"readme.txt", "old readme"},
            {"same.txt", "same"},
            {"old-only.txt", "only in the old version"},
            {P({"docs", "guide.txt"}), "old guide"},
        };
        const std::pair<std::string, std::string> staged[] = {
            {"VelantraClipwell.exe", "new app"},
            {"readme.txt", "new readme"},
            {"same.txt", "same"},
            {P({"docs", "guide.txt"}), "new guide"},
            {P({"docs", "added.txt"}), "added to an old folder"},
            {P({"plugins", "extra.dll"}), "new plugin"},
            {P({"lang", "tr", "strings.json"}), "new strings"},
        };
        for (const auto& [rel, content] : installed) Put(P({plan.AppDirectory, rel}), content);
        for (const auto& [rel, content] : staged) Put(P({plan.StagingDir, rel}), content);
        EXPECT_TRUE(platform::MkdirAll(plan.BackupDir));
        Put(planPath, json::Write(plan));
        before = Snapshot(plan.AppDirectory);
        after = before;
        for (const auto& [rel, content] : Snapshot(plan.StagingDir)) after[rel] = content;
    }
    Tree App() const { return Snapshot(plan.AppDirectory); }
    std::string Log() const { return platform::ReadFile(P({plan.BackupDir, "updater-error.log"})).value_or(""); }

    // Every file of the installed version is still somewhere: in place or in the backup.
    void ExpectNothingLost(const std::string& when) const {
        for (const auto& [rel, content] : before) {
            if (content == kFolder) continue;
            const bool inPlace = platform::ReadFile(P({plan.AppDirectory, rel})).value_or("") == content;
            const bool kept = platform::ReadFile(P({plan.BackupDir, rel})).value_or("") == content;
            EXPECT_TRUE(inPlace || kept) << when << ": " << rel << " (\"" << content << "\") is gone";
        }
    }
};

// The changes a whole run makes, in order ("kind path [to]").
std::vector<std::string> StepsOfARun() {
    Update u;
    std::vector<std::string> steps;
    updater::Runtime rt{[](std::chrono::milliseconds) {},
                        [] { return core::Result<std::string>("/nowhere/updater.exe"); },
                        [&](std::string_view kind, const std::string& path, const std::string& to) -> core::Result<> {
                            steps.push_back(std::string(kind) + " " + path + (to.empty() ? "" : " " + to));
                            return {};
                        }};
    EXPECT_TRUE(updater::applyUpdate(u.plan, rt));
    EXPECT_EQ(u.App(), u.after) << "a clean run does not give the new version";
    return steps;
}

// Step k fails, and so does every repeat of that same step (its retries, and
// the same change asked for again while rolling back): a lasting fault such
// as a full disk or a file that stays locked.
TEST(UpdaterFaults, AnyFailingStepLeavesTheFolderExactlyAsBeforeOrFinished) {
    const auto steps = StepsOfARun();
    ASSERT_GT(steps.size(), 20u);
    int failedRuns = 0;
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE("failing step " + std::to_string(k) + ": " + steps[k - 1]);
        Update u;
        std::size_t count = 0;
        std::string failing;
        updater::Runtime rt{
            [](std::chrono::milliseconds) {}, [] { return core::Result<std::string>("/nowhere/updater.exe"); },
            [&](std::string_view kind, const std::string& path, const std::string& to) -> core::Result<> {
                const std::string step = std::string(kind) + " " + path + (to.empty() ? "" : " " + to);
                if (++count == k) failing = step;
                if (!failing.empty() && step == failing) return core::Fail("injected fault at " + step);
                return {};
            }};
        const int code = updater::run({"--plan", u.planPath}, rt);
        if (code == 1) {
            ++failedRuns;
            EXPECT_EQ(u.App(), u.before) << "after a failed run the folder is:\n" << Describe(u.App());
            EXPECT_NE(u.Log().find("injected fault at " + failing), std::string::npos) << u.Log();
            EXPECT_EQ(u.Log().find("geri yüklenemeyen"), std::string::npos) << u.Log();
            // No file stays in the backup but the log (and the run lock): every one went back.
            auto kept = Snapshot(u.plan.BackupDir);
            std::erase_if(kept, [](const auto& entry) { return entry.second == kFolder; });
            kept.erase(std::string(update::kRunLock));
            EXPECT_EQ(kept, (Tree{{"updater-error.log", u.Log()}}));
        } else {
            // A step whose failure the updater can go around (a rename done
            // as copy and delete, a delete before a rename that replaces).
            ASSERT_EQ(code, 0);
            EXPECT_EQ(u.App(), u.after) << "after a run that went on the folder is:\n" << Describe(u.App());
            u.ExpectNothingLost("after the run");
        }
    }
    EXPECT_GT(failedRuns, 0);
}

// A failure while putting things back goes on with the rest and names what
// stayed; nothing is lost even then.
TEST(UpdaterFaults, RollBackThatCannotTakeAFolderAwayNamesIt) {
    Update u;
    const std::string plugins = P({u.plan.AppDirectory, "plugins"});
    updater::Runtime rt{[](std::chrono::milliseconds) {},
                        [] { return core::Result<std::string>("/nowhere/updater.exe"); },
                        [&](std::string_view kind, const std::string& path, const std::string&) -> core::Result<> {
                            if (kind == "rename" && path.ends_with("same.txt.new")) return core::Fail("disk full");
                            if (kind == "rmdir" && path == plugins) return core::Fail("folder in use");
                            return {};
                        }};
    EXPECT_EQ(updater::run({"--plan", u.planPath}, rt), 1);
    auto expected = u.before;
    expected["plugins/"] = kFolder;
    EXPECT_EQ(u.App(), expected) << Describe(u.App());
    EXPECT_NE(u.Log().find("disk full\ngeri yüklenemeyen dosyalar:\n" + plugins + ": folder in use"), std::string::npos)
        << u.Log();
}

std::string Program(std::string_view name) {
    return P({testsupport::BuildBinDir(), std::string(name) + testsupport::ExeSuffix()});
}

platform::ProcessResult RunProgram(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    platform::ProcessOptions o;
    o.program = program;
    o.args = std::move(args);
    o.workingDir = cwd;
    o.timeLimit = 120s;
    auto r = platform::RunProcess(o);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : platform::ProcessResult{platform::ProcessResult::Outcome::TimedOut};
}

// The updater ended dead before its k-th change, for every k: the files of
// the old version are all still there or in the backup, and the next run of
// the same plan (the plan, staging and backup stay) finishes the update with
// every previous file kept in the backup.
TEST(UpdaterFaults, InterruptedAtAnyStepTheNextRunFinishesAndLosesNothing) {
    const auto steps = StepsOfARun();
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE("ended before step " + std::to_string(k) + ": " + steps[k - 1]);
        Update u;
        auto dead =
            RunProgram(Program("updater_interrupted"), {std::to_string(k), "--plan", u.planPath}, u.root.Path());
        ASSERT_EQ(dead.outcome, platform::ProcessResult::Outcome::Exited);
        ASSERT_EQ(dead.exitCode, 70u) << "the run did not reach step " << k;
        u.ExpectNothingLost("after the interruption");
        // What tells the application's next start to run the plan again.
        EXPECT_TRUE(platform::Stat(P({u.plan.BackupDir, std::string(update::kUnfinishedMarker)})));

        auto next = RunProgram(Program("updater"), {"--plan", u.planPath}, u.root.Path());
        ASSERT_EQ(next.outcome, platform::ProcessResult::Outcome::Exited);
        EXPECT_EQ(next.exitCode, 0u) << u.Log();
        EXPECT_EQ(u.App(), u.after) << "after the next run the folder is:\n" << Describe(u.App());
        EXPECT_FALSE(platform::Stat(P({u.plan.BackupDir, std::string(update::kUnfinishedMarker)})));
        for (const auto& [rel, content] : u.before) {
            if (content == kFolder || rel == "old-only.txt") continue;
            EXPECT_EQ(platform::ReadFile(P({u.plan.BackupDir, rel})).value_or("<missing>"), content) << rel;
        }
    }
}

}  // namespace
