// The updater under failure: any one of its file changes failing, and the
// updater itself ended abruptly before any one of them. Neither may lose a
// file: a failed run leaves the application folder exactly as it was, and a
// run of the same plan after an interrupted one finishes the update.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "core/io.h"
#include "crypto/sha256.h"
#include "json/json.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testkeys.h"
#include "support/testsupport.h"
#include "updater/applier.h"
#include "vlpackage/package.h"
#include "zip/zip.h"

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
// existing folder and in new folders two levels deep. With an install
// record, as setup leaves one: the file the new version no longer has goes,
// and one more such file that the user changed stays.
struct Update {
    TempDir root;
    updater::updatePlan plan;
    std::string planPath;
    Tree before, after;
    vlpackage::Manifest record, newRecord;

    explicit Update(bool withRecord = false) {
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
        if (withRecord) {
            AddRecord();
            plan.Feed = json::Write(updatetest::ValidManifest());  // offers 1.2.0
        }
        Put(planPath, json::Write(plan));
        before = Snapshot(plan.AppDirectory);
        after = before;
        for (const auto& [rel, content] : Snapshot(plan.StagingDir)) after[rel] = content;
        if (withRecord) {
            after.erase("old-only.txt");
            after["vl-install.json"] = vlpackage::EncodeManifest(newRecord);
        }
    }

    static vlpackage::PayloadFile Entry(const std::string& rel, std::string_view content) {
        return {rel, static_cast<std::int64_t>(content.size()), crypto::HexSum256(content)};
    }
    void AddRecord() {
        Put(P({plan.AppDirectory, "changed-only.txt"}), "changed by the user");
        record.Schema = "com.velantra.installer.package.v1";
        record.Product.Name = "Velantra Clipwell";
        record.Product.MainEXE = "VelantraClipwell.exe";
        record.Product.Version = "1.0.1";
        record.Files = {Entry("VelantraClipwell.exe", "old app"),
                        Entry("readme.txt", "old readme"),
                        Entry("same.txt", "same"),
                        Entry("old-only.txt", "only in the old version"),
                        Entry("changed-only.txt", "as installed"),
                        Entry("docs/guide.txt", "old guide")};
        Put(P({plan.AppDirectory, "vl-install.json"}), vlpackage::EncodeManifest(record));
        newRecord = record;
        newRecord.Product.Version = "1.2.0";
        newRecord.Files = {Entry("VelantraClipwell.exe", "new app"),
                           Entry("readme.txt", "new readme"),
                           Entry("same.txt", "same"),
                           record.Files[4],
                           Entry("docs/guide.txt", "new guide"),
                           Entry("docs/added.txt", "added to an old folder"),
                           Entry("lang/tr/strings.json", "new strings"),
                           Entry("plugins/extra.dll", "new plugin")};
    }
    // The package of the staged files, as downloaded, and the feed that
    // offered it signed with key: what the elevated copy checks.
    void Publish(const updatetest::TestKey& key) {
        const std::string bytes = Pack();
        feed = updatetest::ValidManifest();
        feed.SHA256 = crypto::HexSum256(bytes);
        key.Sign(feed);
        plan.Feed = json::Write(feed);
        Put(planPath, json::Write(plan));
    }
    // Writes the package of what is staged now; gives its bytes.
    std::string Pack() {
        core::StringWriter out;
        zip::Writer w(out);
        for (const auto& [rel, content] : Snapshot(plan.StagingDir)) {
            std::string name = rel;
            std::ranges::replace(name, '\\', '/');
            EXPECT_TRUE(w.Add(name, content, zip::Store));
        }
        EXPECT_TRUE(w.Close());
        plan.Package = P({root.Path(), "data", "downloads", "update-1.2.0.zip"});
        Put(plan.Package, out.Data());
        return out.Data();
    }
    update::Manifest feed;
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
std::vector<std::string> StepsOfARun(bool withRecord) {
    Update u(withRecord);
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

// The first step that touches the record's part of a run (the steps before
// it are those of a run without a record, covered on their own).
std::size_t FirstRecordStep(const std::vector<std::string>& steps, bool withRecord) {
    if (!withRecord) return 1;
    for (std::size_t k = 1; k <= steps.size(); ++k)
        if (steps[k - 1].find("vl-install.json") != std::string::npos ||
            steps[k - 1].find("only.txt") != std::string::npos)
            return k;
    ADD_FAILURE() << "no step of the run touches the record";
    return steps.size() + 1;
}

// Step k fails, and so does every repeat of that same step (its retries, and
// the same change asked for again while rolling back): a lasting fault such
// as a full disk or a file that stays locked.
TEST(UpdaterFaults, AnyFailingStepLeavesTheFolderExactlyAsBeforeOrFinished) {
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with an install record" : "without an install record");
        const auto steps = StepsOfARun(withRecord);
        ASSERT_GT(steps.size(), 20u);
        int failedRuns = 0;
        for (std::size_t k = FirstRecordStep(steps, withRecord); k <= steps.size(); ++k) {
            SCOPED_TRACE("failing step " + std::to_string(k) + ": " + steps[k - 1]);
            Update u(withRecord);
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
}

// Each file is replaced in one step: at no moment of a run is a file of the
// installed version missing, or anything but its old or its new content.
TEST(UpdaterFaults, EveryFileIsInPlaceAtEveryStep) {
    Update u;
    int steps = 0;
    updater::Runtime rt{[](std::chrono::milliseconds) {},
                        [] { return core::Result<std::string>("/nowhere/updater.exe"); },
                        [&](std::string_view kind, const std::string& path, const std::string&) -> core::Result<> {
                            ++steps;
                            const Tree now = u.App();
                            for (const auto& [rel, old] : u.before) {
                                if (old == kFolder || !u.after.contains(rel)) continue;
                                auto it = now.find(rel);
                                EXPECT_TRUE(it != now.end() && (it->second == old || it->second == u.after.at(rel)))
                                    << "before " << kind << " " << path << ": " << rel << " is "
                                    << (it == now.end() ? "missing" : "\"" + it->second + "\"");
                            }
                            return {};
                        }};
    EXPECT_EQ(updater::run({"--plan", u.planPath}, rt), 0) << u.Log();
    EXPECT_GT(steps, 20);
    EXPECT_EQ(u.App(), u.after);
}

// The install record describes what the update put in place, so Uninstall
// still recognises every file; a file the new version dropped goes when
// unchanged, and stays, noted, when the user changed it.
TEST(UpdaterRecord, DescribesTheNewVersionAndDropsUnchangedOldFiles) {
    Update u(true);
    updater::Runtime rt{[](std::chrono::milliseconds) {},
                        [] { return core::Result<std::string>("/nowhere/updater.exe"); }};
    ASSERT_EQ(updater::run({"--plan", u.planPath}, rt), 0) << u.Log();
    EXPECT_EQ(u.App(), u.after) << Describe(u.App());
    auto record = platform::ReadFile(P({u.plan.AppDirectory, "vl-install.json"}));
    ASSERT_TRUE(record);
    vlpackage::Manifest m;
    ASSERT_TRUE(json::Read(*record, m));
    EXPECT_EQ(m, u.newRecord);
    EXPECT_EQ(platform::ReadFile(P({u.plan.BackupDir, "vl-install.json"})).value_or(""),
              vlpackage::EncodeManifest(u.record));
    const std::string kept = platform::ReadFile(P({u.plan.BackupDir, std::string(updater::kKeptLog)})).value_or("");
    EXPECT_NE(kept.find(P({u.plan.AppDirectory, "changed-only.txt"})), std::string::npos) << kept;
    EXPECT_EQ(kept.find("old-only.txt"), std::string::npos) << kept;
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
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with an install record" : "without an install record");
        const auto steps = StepsOfARun(withRecord);
        for (std::size_t k = FirstRecordStep(steps, withRecord); k <= steps.size(); ++k) {
            SCOPED_TRACE("ended before step " + std::to_string(k) + ": " + steps[k - 1]);
            Update u(withRecord);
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
            // Without a record the dropped file is never touched; the changed one never is.
                if (content == kFolder || (rel == "old-only.txt" && !withRecord) || rel == "changed-only.txt") continue;
                EXPECT_EQ(platform::ReadFile(P({u.plan.BackupDir, rel})).value_or("<missing>"), content) << rel;
            }
        }
    }
}

}  // namespace

namespace {

// The elevated copy, started from the application folder it serves.
updater::Runtime ElevatedIn(const std::string& appDir, std::vector<std::string>* launched,
                            const updatetest::TestKey& key) {
    updater::Runtime rt;
    rt.publicKey = key.PublicBase64();
    rt.sleep = [](std::chrono::milliseconds) {};
    rt.self = [appDir] { return core::Result<std::string>(P({appDir, "updater.exe"})); };
    rt.launch = [launched](const std::string& program) -> core::Result<> {
        launched->push_back(program);
        return {};
    };
    return rt;
}

// The elevated copy trusts only its own installation and the signed feed: a
// plan that names anything else, or files that are not the package the feed
// offered, is refused and nothing moves; the backup it works with is its
// own, so a file planted in the plan's backup folder never comes in, even
// when a failure makes it put the backup back.
TEST(UpdaterElevated, PlansNamingAnythingButItsOwnInstallationMoveNothing) {
    struct Case {
        const char* name;
        std::function<void(Update&, const std::string& other)> spoil;
        bool fault;  // readme.txt cannot be put in place
        const char* says = "";  // in the log
    };
    const Case cases[] = {
        {"a relative application folder", [](Update& u, const std::string&) { u.plan.AppDirectory = "app"; }, false},
        {"another application's folder",
         [](Update& u, const std::string& other) {
             u.plan.AppDirectory = other;
             u.plan.AppExecutable = u.plan.LaunchAfter = P({other, "VelantraClipwell.exe"});
         },
         false},
        {"a program elsewhere to restart",
         [](Update& u, const std::string& other) { u.plan.LaunchAfter = P({other, "VelantraClipwell.exe"}); }, false},
        {"a relative staging folder", [](Update& u, const std::string&) { u.plan.StagingDir = "staging"; }, false},
        {"a planted backup file",
         [](Update& u, const std::string&) { Put(P({u.plan.BackupDir, "planted.dll"}), "planted"); }, true},
        {"a staged file changed after the plan was made",
         [](Update& u, const std::string&) { Put(P({u.plan.StagingDir, "readme.txt"}), "planted"); }, false},
        {"a staged file added after the plan was made",
         [](Update& u, const std::string&) { Put(P({u.plan.StagingDir, "planted.dll"}), "planted"); }, false},
        {"a feed signed with another key",
         [](Update& u, const std::string&) {
             Put(P({u.plan.StagingDir, "readme.txt"}), "planted");
             u.Publish(updatetest::TestKey{});  // staging and package agree, the signature is not the product's
         },
         false},
        {"a package changed after the plan was made",
         [](Update& u, const std::string&) {
             Put(P({u.plan.StagingDir, "readme.txt"}), "planted");
             u.Pack();  // staging and package agree, the feed's digest is the old one's
         },
         false},
        {"a feed changed after it was signed",
         [](Update& u, const std::string&) {
             u.feed.SHA256 = crypto::HexSum256(platform::ReadFile(u.plan.Package).value_or(""));
             u.feed.LatestVersion = "9.0.0";
             u.plan.Feed = json::Write(u.feed);
         },
         false},
        {"an older version than the one installed",
         [](Update& u, const std::string&) {
             u.AddRecord();
             u.record.Product.Version = "1.3.0";
             Put(P({u.plan.AppDirectory, "vl-install.json"}), vlpackage::EncodeManifest(u.record));
             u.before = Snapshot(u.plan.AppDirectory);
         },
         false},
        {"a plan written before it carried the feed",
         [](Update& u, const std::string&) { u.plan.Feed.clear(), u.plan.Package.clear(); }, false, "eski biçimde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Update u;
        const updatetest::TestKey key;
        const std::string other = u.root / "other";
        Put(P({other, "VelantraClipwell.exe"}), "another application");
        const Tree otherBefore = Snapshot(other);
        const std::string appDir = u.plan.AppDirectory, stagingDir = u.plan.StagingDir;
        u.plan.LaunchAfter = u.plan.AppExecutable;
        u.Publish(key);
        c.spoil(u, other);
        const Tree stagedBefore = Snapshot(stagingDir);
        Put(u.planPath, json::Write(u.plan));
        std::vector<std::string> launched;
        auto rt = ElevatedIn(appDir, &launched, key);
        if (c.fault) {
            rt.fileStep = [](std::string_view kind, const std::string& path, const std::string&) -> core::Result<> {
                if (kind == "rename" && path.ends_with("readme.txt.new")) return core::Fail("disk full");
                return {};
            };
        }
        EXPECT_EQ(updater::run({"--plan", u.planPath, "--elevated"}, rt), 1);
        EXPECT_EQ(Snapshot(appDir), u.before) << Describe(Snapshot(appDir));
        EXPECT_EQ(Snapshot(other), otherBefore);
        EXPECT_EQ(Snapshot(stagingDir), stagedBefore);
        EXPECT_TRUE(launched.empty());
        EXPECT_NE(u.Log(), "");
        EXPECT_NE(u.Log().find(c.says), std::string::npos) << u.Log();
    }
}

TEST(UpdaterElevated, AppliesFromItsOwnCopyAndLeavesNoWorkFolder) {
    Update u;
    const updatetest::TestKey key;
    u.plan.LaunchAfter = u.plan.AppExecutable;
    u.Publish(key);
    std::vector<std::string> launched;
    ASSERT_EQ(updater::run({"--plan", u.planPath, "--elevated"}, ElevatedIn(u.plan.AppDirectory, &launched, key)), 0)
        << u.Log();
    EXPECT_EQ(u.App(), u.after) << Describe(u.App());
    EXPECT_EQ(launched, (std::vector<std::string>{u.plan.AppExecutable}));
    EXPECT_FALSE(platform::Stat(P({u.plan.BackupDir, std::string(update::kUnfinishedMarker)})));
}

// The elevated copy is the installed updater: its new version takes its
// place while it runs, and the old one steps aside, named in the record: so
// Uninstall removes it too, and the next update takes it away.
TEST(UpdaterElevated, ReplacesItselfAndTheNextRunRemovesTheOldCopy) {
    Update u(true);
    const updatetest::TestKey key;
    const std::string installed = P({u.plan.AppDirectory, "updater.exe"}), aside = installed + ".old";
    Put(installed, "old updater");
    Put(P({u.plan.StagingDir, "updater.exe"}), "new updater");
    u.plan.LaunchAfter = u.plan.AppExecutable;
    u.Publish(key);
    std::vector<std::string> launched;
    const auto rt = ElevatedIn(u.plan.AppDirectory, &launched, key);
    auto record = [&] {
        vlpackage::Manifest m;
        EXPECT_TRUE(json::Read(platform::ReadFile(P({u.plan.AppDirectory, "vl-install.json"})).value_or(""), m));
        std::map<std::string, std::string> files;
        for (const auto& f : m.Files) files[f.Path] = f.SHA256;
        return files;
    };
    ASSERT_EQ(updater::run({"--plan", u.planPath, "--elevated"}, rt), 0) << u.Log();
    EXPECT_EQ(platform::ReadFile(installed).value_or(""), "new updater");
    EXPECT_EQ(platform::ReadFile(aside).value_or(""), "old updater");
    auto files = record();
    EXPECT_EQ(files["updater.exe"], crypto::HexSum256("new updater"));
    EXPECT_EQ(files["updater.exe.old"], crypto::HexSum256("old updater"));

    // The next update carries no updater of its own.
    ASSERT_TRUE(platform::RemoveFile(P({u.plan.StagingDir, "updater.exe"})));
    u.Publish(key);
    ASSERT_EQ(updater::run({"--plan", u.planPath, "--elevated"}, rt), 0) << u.Log();
    EXPECT_EQ(platform::ReadFile(installed).value_or(""), "new updater");
    EXPECT_FALSE(platform::Stat(aside));
    files = record();
    EXPECT_FALSE(files.contains("updater.exe.old"));
    EXPECT_EQ(files["updater.exe"], crypto::HexSum256("new updater"));
}

// A folder that needs administrator rights hands the plan to the updater
// installed there. A declined prompt tells the user and opens the
// application as it is; any other failure only leaves the log.
TEST(UpdaterElevation, ADeclinedPromptTellsTheUserAndOpensTheApplication) {
    for (bool declined : {true, false}) {
        SCOPED_TRACE(declined ? "declined" : "failed");
        Update u;
        const std::string installed = u.plan.AppDirectory;
        u.plan.AppDirectory = u.root / "protected";  // not there: cannot be written
        u.plan.LaunchAfter = u.plan.AppExecutable = P({u.plan.AppDirectory, "VelantraClipwell.exe"});
        Put(u.planPath, json::Write(u.plan));
        std::vector<std::string> launched, told, elevated;
        updater::Runtime rt;
        rt.self = [&] { return core::Result<std::string>(P({u.root.Path(), "staging-copy", "updater.exe"})); };
        rt.elevate = [&](const std::string& program, const std::string& plan) -> core::Result<> {
            elevated = {program, plan};
            if (declined) return core::Fail(core::Error("iptal", std::make_error_code(std::errc::operation_canceled)));
            return core::Fail(core::Error("başlatılamadı"));
        };
        rt.tell = [&](const std::string& text) { told.push_back(text); };
        rt.launch = [&](const std::string& program) -> core::Result<> {
            launched.push_back(program);
            return {};
        };
        EXPECT_EQ(updater::run({"--plan", u.planPath}, rt), 1);
        EXPECT_EQ(elevated, (std::vector<std::string>{P({u.plan.AppDirectory, "updater.exe"}), u.planPath}));
        const bool noted = platform::Stat(P({u.plan.BackupDir, std::string(update::kDeclinedNote)})).has_value();
        if (declined) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find("yönetici izni verilmedi"), std::string::npos) << told[0];
            EXPECT_EQ(launched, (std::vector<std::string>{u.plan.LaunchAfter}));
            EXPECT_TRUE(noted);
        } else {
            EXPECT_TRUE(told.empty());
            EXPECT_TRUE(launched.empty());
            EXPECT_FALSE(noted);
        }
        EXPECT_EQ(Snapshot(installed), u.before);
    }
}

}  // namespace
