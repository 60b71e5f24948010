/*
 * Runs the installation engine for real in a temporary folder, with reg and powershell replaced by
 * fake tools whose recorded arguments are read back. A test sets up the fakes, builds a context
 * from a payload and a manifest, and passes it to Install, which gives it to a new Engine. What
 * comes back is judged by the files on disk, the warnings or error text, the tool runs and the
 * progress reports. Stopped installations come from the writeFault hook or from a helper process
 * that ends inside a write, and snapshots of the folder before and after show whether the
 * roll-back was complete.
 */
#include "setup/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "core/io.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/installfixture.h"
#include "support/testsupport.h"
#include "zip/zip.h"

namespace {

using installtest::Report;
using setup::Engine;
using setup::EngineSystem;

// Fixes the answer to the elevation question, so a result does not depend on the account running
// the tests. The clock is the real one, and writeFault, the third member, is left empty, so no
// write is made to fail unless a test sets it.
EngineSystem Elevated(bool yes) {
    return EngineSystem{[yes]() -> core::Result<bool> { return yes; }, [] { return std::chrono::steady_clock::now(); }};
}

// Adds to the shared fixture a way to run the engine and look at the outcome. The reports list
// holds the latest Install only, so a test that needs the reports of an earlier run has to copy
// them first, as the throttling test does.
class EngineTest : public installtest::InstallEnv {
protected:
    // Every call uses a new Engine, so nothing but the disk carries over from one installation to
    // the next. The reports are cleared first; without that, checks such as reports.empty() or
    // reports.back() could be answered by an earlier run.
    core::Result<std::vector<std::string>> Install(setup::installContext ctx, EngineSystem sys = Elevated(false)) {
        reports.clear();
        return Engine(std::move(sys)).performInstall(Recorder(), std::move(ctx));
    }
    // Leaves out the per-file copy reports, whose number depends on the clock and on how the data
    // is cut into reads. What remains is a fixed sequence that can be compared exactly.
    std::vector<Report> Milestones() const {
        std::vector<Report> out;
        for (const auto& r : reports)
            if (!r.status.starts_with("Kopyalanıyor: ")) out.push_back(r);
        return out;
    }
    // Takes a path relative to the install folder, with forward slashes as in the package, and
    // gives the full path. It reads installDir at the time of the call.
    std::string In(std::string_view rel) const { return platform::JoinPath({installDir, rel}); }
};

TEST_F(EngineTest, FreshFolderInstallsEverythingWithoutWarnings) {
    UseFakeTools(true, true);
    auto ctx = SampleContext();
    const vlpackage::Manifest m = ctx.manifest;
    auto r = Install(ctx);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->empty()) << (*r)[0];

    for (const auto& [path, data] : SamplePayload()) EXPECT_EQ(Read(In(path)), data) << path;
    EXPECT_EQ(Read(In("Uninstall.exe")), "uninstaller program");
    EXPECT_EQ(Read(In("vl-install.json")), vlpackage::EncodeManifest(m));
    // Only payload entries and the uninstaller land in the folder. The package's own manifest is
    // stored as the install record under another name, and the licence text is not copied.
    EXPECT_FALSE(platform::Stat(In("vl-manifest.json")));
    EXPECT_FALSE(platform::Stat(In("license.txt")));

    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productName;
    const std::string uninstaller = In("Uninstall.exe");
    using V = std::vector<std::string>;
    // Order and arguments are both compared. Values without /t are plain strings, the two flags
    // are REG_DWORD 1, and the uninstall command is wrapped in quotes because the install path may
    // contain spaces.
    EXPECT_EQ(ToolRuns("reg"), (std::vector<V>{
                                   V{"add", key, "/v", "DisplayName", "/d", productName, "/f"},
                                   V{"add", key, "/v", "DisplayVersion", "/d", "1.0.1", "/f"},
                                   V{"add", key, "/v", "Publisher", "/d", "Velantra Yazılım", "/f"},
                                   V{"add", key, "/v", "InstallLocation", "/d", installDir, "/f"},
                                   V{"add", key, "/v", "UninstallString", "/d", "\"" + uninstaller + "\"", "/f"},
                                   V{"add", key, "/v", "NoModify", "/t", "REG_DWORD", "/d", "1", "/f"},
                                   V{"add", key, "/v", "NoRepair", "/t", "REG_DWORD", "/d", "1", "/f"},
                               }));
    const std::string target = In("VelantraClipwell.exe");
    const std::string menu = platform::JoinPath(
        {root, "profile", "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", productName});
    auto ps = ToolRuns("powershell");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0], (V{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                        setup::shortcutScript(platform::JoinPath({root, "profile", "Desktop", productName + ".lnk"}),
                                              target, installDir)}));
    // Element 4 is the script itself, after the four arguments -NoProfile, -ExecutionPolicy,
    // Bypass and -Command that the check above has compared in full for the desktop shortcut.
    EXPECT_EQ(ps[1][4], setup::shortcutScript(platform::JoinPath({menu, productName + ".lnk"}), target, installDir));
    // The fake powershell writes no shortcut, but the product's folder in the Start Menu must
    // exist by now, since the engine makes it and does not leave that to the script.
    EXPECT_TRUE(platform::Stat(menu) && platform::Stat(menu)->isDir);

    EXPECT_EQ(Milestones(), (std::vector<Report>{
                                {0, 5, "Kurulum klasörü hazırlanıyor..."},
                                {0, 12, "Hedef klasör kontrol ediliyor..."},
                                {1, 18, "Dosyalar hazırlanıyor..."},
                                {1, 75, "Dosyalar kopyalandı."},
                                {2, 78, "Kurulum kaydı yazılıyor..."},
                                {2, 84, "Windows kaldırma kaydı oluşturuluyor..."},
                                {2, 90, "Masaüstü kısayolu oluşturuluyor..."},
                                {2, 94, "Başlat menüsü kısayolu oluşturuluyor..."},
                                {3, 100, "Kurulum tamamlandı."},
                            }));
    // Copying owns the range 20 to 75 and may never go backwards. The steps before it end at 18
    // and the first one after it is 78, so the bar as a whole only moves forward.
    int last = 0;
    for (const auto& rep : reports) {
        if (!rep.status.starts_with("Kopyalanıyor: ")) continue;
        EXPECT_EQ(rep.stage, 1);
        EXPECT_GE(rep.percent, 20);
        EXPECT_LE(rep.percent, 75);
        EXPECT_GE(rep.percent, last) << rep.status;
        last = rep.percent;
    }
    // The two ends of the range: the uninstaller is written first, when no byte has been copied,
    // so its first report is 20. The empty file comes last, when every byte is already written, so
    // it is announced at 75.
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report{1, 20, "Kopyalanıyor: Uninstall.exe"}), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report{1, 75, "Kopyalanıyor: resources/empty.bin"}),
              reports.end());
}

TEST_F(EngineTest, ReinstallOverAnEarlierInstallationOverwritesItsFiles) {
    UseFakeTools(true, true);
    ASSERT_TRUE(Install(SampleContext()));
    ASSERT_TRUE(platform::WriteFile(In("updater.exe"), "changed by an update"));
    ASSERT_TRUE(platform::WriteFile(In("Uninstall.exe"), "old uninstaller"));
    ASSERT_TRUE(platform::WriteFile(In("user-notes.txt"), "mine"));
    auto r = Install(SampleContext());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(Read(In("updater.exe")), "the updater");
    EXPECT_EQ(Read(In("Uninstall.exe")), "uninstaller program");
    EXPECT_EQ(Read(In("user-notes.txt")), "mine");
}

// Every file and folder below dir: files with their size and digest (readable
// when a comparison fails), folders as "/".
using testsupport::Tree;
// Size plus the first 16 hex digits of the digest: enough to notice any change in a test, and
// short enough that a failing comparison of files over a megabyte long can still be read.
std::string Fingerprint(std::string_view data) {
    return std::to_string(data.size()) + " bytes, " + crypto::HexSum256(data).substr(0, 16);
}
// With contents set, the tree holds the file data itself and can be handed to Plant to rebuild the
// folder. The default form holds fingerprints and is good for comparing only.
Tree TreeOf(const std::string& dir, bool contents = false) {
    return testsupport::TreeOf(dir, contents ? testsupport::ShowFile{} : Fingerprint);
}
// Rebuilds dir from a tree taken with contents, after removing whatever is there. A folder is
// recognised by both its "/" value and the slash ending its name, so a file that happens to
// contain a single slash is still written as a file. Parent folders are made for each file, so the
// order of entries does not matter.
void Plant(const std::string& dir, const Tree& t) {
    ASSERT_TRUE(platform::RemoveAll(dir));
    ASSERT_TRUE(platform::MkdirAll(dir));
    for (const auto& [rel, data] : t) {
        const std::string path = platform::JoinPath({dir, rel});
        if (data == "/" && rel.ends_with("/")) {
            ASSERT_TRUE(platform::MkdirAll(path));
        } else {
            ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
            ASSERT_TRUE(platform::WriteFile(path, data));
        }
    }
}

// An install record in dir claims only files that are there as it says.
void ExpectRecordHolds(const std::string& dir) {
    // A folder without a record passes, because it claims nothing. That is the expected state
    // after a failed installation into a new folder.
    auto text = platform::ReadFile(platform::JoinPath({dir, "vl-install.json"}));
    if (!text) return;
    vlpackage::Manifest record;
    ASSERT_TRUE(json::Read(*text, record)) << *text;
    // An empty list would make the loop below pass without checking anything.
    ASSERT_FALSE(record.Files.empty());
    // Size and digest are compared with the file on disk, so this catches a new record beside old
    // files as well as an old record beside new ones. Digests are compared without regard to case,
    // since hex may be written either way.
    for (const auto& f : record.Files) {
        auto data = platform::ReadFile(platform::JoinPath({dir, f.Path}));
        ASSERT_TRUE(data) << "the record lists " << f.Path << ", which is missing";
        EXPECT_EQ(static_cast<std::int64_t>(data->size()), f.Size) << f.Path;
        EXPECT_TRUE(core::EqualFoldASCII(crypto::HexSum256(*data), f.SHA256)) << f.Path << " differs from the record";
    }
}

// Xorshift bytes: the same seed gives the same data on every run, and the data hardly compresses.
// The seed must not be 0, because shifting and xoring 0 gives 0 again and the whole string would
// be zero bytes.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

// The write of each file in turn fails half-way (as on a full disk): the
// install folder is left exactly as it was, any record there still tells the
// truth, and the error names the file.
TEST_F(EngineTest, AFailingFileWriteLeavesTheFolderAsItWas) {
    UseFakeTools(false, false);  // registration and shortcuts are warnings, not part of this
    auto manifest = SampleManifest();
    manifest.Install.DesktopShortcut = manifest.Install.StartMenu = false;
    const std::vector<std::pair<std::string, std::string>> v1 = {
        {"VelantraClipwell.exe", Noise(1200 << 10, 7)},
        {"updater.exe", "the updater 1.0"},
        {"resources/lang/tr.json", "{\"merhaba\": \"dünya\"}"},
        {"resources/empty.bin", ""},
        {"old.dll", "dropped by the next version"},
    };
    // Changed, unchanged and added files, one of them more than one copy buffer
    // long, and new folders two deep.
    const std::vector<std::pair<std::string, std::string>> v2 = {
        {"VelantraClipwell.exe", Noise(1536 << 10, 11)},
        {"updater.exe", "the updater 2.0, longer than before"},
        {"resources/lang/tr.json", "{\"merhaba\": \"dünya 2\"}"},
        {"resources/empty.bin", ""},
        {"resources/lang/en.json", "{\"hello\": \"world\"}"},
        {"plugins/codec/x.dll", "codec"},
    };
    // Built before the version is changed below, so next keeps the sample version and only earlier
    // becomes 1.0.0. Its main program is 1536 KiB and the copy buffer is 1024 KiB, so writing it
    // takes more than one round.
    auto next = Context(v2, manifest);
    manifest.Product.Version = "1.0.0";
    auto earlier = Context(v1, manifest);

    Tree installed, installedFiles;
    {
        auto r = Install(earlier);
        ASSERT_TRUE(r) << r.error().Text();
        ASSERT_TRUE(platform::WriteFile(In("user-notes.txt"), "mine"));
        ASSERT_TRUE(platform::WriteFile(In("resources/mine.txt"), "mine too"));
        // The same folder is recorded twice: as fingerprints to compare with after each failure,
        // and with contents so that Plant can restore the starting point without running an
        // installation for every round.
        installed = TreeOf(installDir);
        installedFiles = TreeOf(installDir, true);
        ASSERT_TRUE(platform::RemoveAll(installDir));
    }
    // The order in which the engine writes: the uninstaller, the package files as they stand in
    // the archive, and the record last. The position in this list is the number of the write that
    // is made to fail further down.
    const std::vector<std::string> files = {"Uninstall.exe",          "VelantraClipwell.exe", "updater.exe",
                                            "resources/lang/tr.json", "resources/empty.bin",  "resources/lang/en.json",
                                            "plugins/codec/x.dll",    "vl-install.json"};
    // An empty before stands for a folder that does not exist yet. After a failure such a folder
    // exists but has nothing in it, which is why the comparison falls back to an empty tree.
    struct Case {
        const char* name;
        std::optional<Tree> before, files;  // none: the folder does not exist yet
    } cases[] = {{"into a new folder", std::nullopt, std::nullopt},
                 {"over an earlier installation", installed, installedFiles}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto setUp = [&] {
            ASSERT_TRUE(platform::RemoveAll(installDir));
            if (c.files) Plant(installDir, *c.files);
        };
        // Without a failure the hook sees every file once, in the order written.
        setUp();
        std::vector<std::string> asked;
        // Install takes its own copy of sys, so the hook can be replaced between runs. The hooks
        // capture by reference, and what they count or collect is read here after Install has
        // returned.
        EngineSystem sys = Elevated(false);
        sys.writeFault = [&](std::string_view name) -> core::Result<> {
            asked.emplace_back(name);
            return {};
        };
        auto ok = Install(next, sys);
        ASSERT_TRUE(ok) << ok.error().Text();
        ASSERT_EQ(asked, files);
        for (const auto& [path, data] : v2) EXPECT_EQ(Read(In(path)), data) << path;
        // The earlier version's file that this one dropped goes (it was unchanged).
        EXPECT_FALSE(platform::Stat(In("old.dll")));
        // The record describes the new version alone, so the dropped old.dll is gone from it as
        // well as from the disk.
        EXPECT_EQ(Read(In("vl-install.json")), vlpackage::EncodeManifest(next.manifest));
        ExpectRecordHolds(installDir);

        // The count k starts at 1 to match ++count in the hook. For k = 2, Uninstall.exe raises
        // count to 1 and passes, VelantraClipwell.exe raises it to 2 and fails, and count must
        // still be 2 afterwards, which shows that no further file was begun.
        for (std::size_t k = 1; k <= files.size(); ++k) {
            SCOPED_TRACE("failing write " + std::to_string(k) + ": " + files[k - 1]);
            setUp();
            std::size_t count = 0;
            sys.writeFault = [&](std::string_view) -> core::Result<> {
                if (++count == k) return core::Fail("no space left on device");
                return {};
            };
            auto r = Install(next, sys);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().Text(), files[k - 1] + " yazılamadı: no space left on device");
            EXPECT_EQ(count, k);  // nothing written after the failure
            // The install folder itself stays (it was made before any file);
            // nothing below it is left over.
            ASSERT_TRUE(platform::Stat(installDir));
            // The failing file is half written when the hook answers, and the files before it are
            // complete. The comparison therefore covers removing a partial file, putting back
            // overwritten ones, and taking away new folders such as plugins/codec.
            EXPECT_EQ(TreeOf(installDir), c.before.value_or(Tree{}));
            ExpectRecordHolds(installDir);
            // Writes 1 to 7 are package files, so the last milestone is the start of the copy at
            // 18, and 75 is never reported. Write 8 is the record, which fails after the copy has
            // been reported as finished and step 78 has begun.
            const Report lastStep = k < files.size() ? Report{1, 18, "Dosyalar hazırlanıyor..."}
                                                     : Report{2, 78, "Kurulum kaydı yazılıyor..."};
            EXPECT_EQ(Milestones().back(), lastStep);
        }
    }
}

// A folder the package needs cannot be made (a file of the user's has its
// name): what was copied before goes again, and the earlier files come back.
TEST_F(EngineTest, AFolderThatCannotBeMadeLeavesTheFolderAsItWas) {
    UseFakeTools(false, false);
    ASSERT_TRUE(Install(SampleContext()));
    ASSERT_TRUE(platform::WriteFile(In("plugins"), "a file of the user's"));
    const Tree before = TreeOf(installDir);
    auto payload = SamplePayload();
    payload[0].second = "main program 2";
    // Added at the end of the payload, so the new main program has already replaced the earlier
    // one when the folder plugins turns out to be a file. The roll-back then has real work to do.
    payload.push_back({"plugins/codec/x.dll", "codec"});
    auto r = Install(Context(payload, SampleManifest()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("plugins"), std::string::npos) << r.error().Text();
    EXPECT_EQ(TreeOf(installDir), before);
    ExpectRecordHolds(installDir);
}

// When an earlier file cannot be put back (here something has taken its
// place meanwhile), its earlier content is kept, and the error says where.
TEST_F(EngineTest, WhatCannotBePutBackKeepsItsEarlierContent) {
    UseFakeTools(false, false);
    ASSERT_TRUE(Install(SampleContext()));
    auto payload = SamplePayload();
    payload[0].second = "main program 2";
    payload[1].second = "the updater 2";
    EngineSystem sys = Elevated(false);
    // The updater is replaced before the language file is written, so by now its earlier content
    // has been put aside. Taking the new file away and making a folder of the same name stops the
    // roll-back from restoring it, and the error returned here is what starts that roll-back.
    sys.writeFault = [&](std::string_view name) -> core::Result<> {
        if (name != "resources/lang/tr.json") return {};
        EXPECT_TRUE(platform::RemoveFile(In("updater.exe")));
        EXPECT_TRUE(platform::MkdirAll(In("updater.exe")));
        return core::Fail("no space left on device");
    };
    auto r = Install(Context(payload, SampleManifest()), sys);
    ASSERT_FALSE(r);
    const std::string& text = r.error().Text();
    const std::string head =
        "resources/lang/tr.json yazılamadı: no space left on device\nönceki dosyalar geri yüklenemedi:\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    const std::string where = "(önceki içerik: ";
    const std::size_t at = text.find(where);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + where.size();
    // Cuts the path out of the message, from after the opening text up to the next closing
    // bracket. The path must lead into vl-install.undo, so that folder has to stay when something
    // could not be restored, and the file there must hold the old updater.
    const std::string kept = text.substr(from, text.find(')', from) - from);
    EXPECT_TRUE(kept.starts_with(In("vl-install.undo"))) << kept;
    EXPECT_EQ(Read(kept), "the updater");
    // Everything else is back as it was.
    EXPECT_EQ(Read(In("VelantraClipwell.exe")), "main program");
    EXPECT_EQ(Read(In("Uninstall.exe")), "uninstaller program");
    EXPECT_EQ(Read(In("resources/lang/tr.json")), "{\"merhaba\": \"dünya\"}");
}

// A re-install removes what the earlier version had and this one no longer
// has, when it is still as installed (and the folders it leaves empty);
// changed files stay, each named in a warning.
TEST_F(EngineTest, AReinstallRemovesTheUnchangedFilesTheNewVersionDropped) {
    UseFakeTools(true, false);
    auto m = SampleManifest();
    m.Install.DesktopShortcut = m.Install.StartMenu = false;
    m.Product.Version = "1.0.0";
    // One file for each outcome: two unchanged ones that go, one of them with its folder, one that
    // goes while its folder stays for the user's file, and one that is edited and therefore stays.
    ASSERT_TRUE(Install(Context({{"VelantraClipwell.exe", "main 1"},
                                 {"gone.dll", "dropped"},
                                 {"plugins/old/codec.dll", "dropped too"},
                                 {"plugins/keep/mine.txt", "dropped, but the folder holds the user's file"},
                                 {"Edited.ini", "dropped, and edited by the user"}},
                                m)));
    ASSERT_TRUE(platform::WriteFile(In("Edited.ini"), "the user's own settings"));
    ASSERT_TRUE(platform::WriteFile(In("plugins/keep/user.txt"), "mine"));
    m.Product.Version = "1.0.1";
    auto r = Install(Context({{"VelantraClipwell.exe", "main 2"}}, m));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(
        *r,
        (std::vector<std::string>{"Yeni sürümde olmayan Edited.ini kurulumdan sonra değiştirildiği için silinmedi"}));
    EXPECT_EQ(TreeOf(installDir, true), (Tree{{"Edited.ini", "the user's own settings"},
                                              {"Uninstall.exe", "uninstaller program"},
                                              {"VelantraClipwell.exe", "main 2"},
                                              {"plugins/", "/"},
                                              {"plugins/keep/", "/"},
                                              {"plugins/keep/user.txt", "mine"},
                                              {"vl-install.json", Read(In("vl-install.json"))}}));
    ExpectRecordHolds(installDir);
}

// setup killed inside the write of each file in turn (a helper program that
// ends itself there, half of that file written): the next start puts the
// folder back exactly as it was from the journal the killed run left, and
// the installation then goes through completely, leaving no journal.
TEST_F(EngineTest, AnInstallationKilledHalfWayIsUndoneByTheNextRun) {
    UseFakeTools(false, false);
    auto manifest = SampleManifest();
    manifest.Install.DesktopShortcut = manifest.Install.StartMenu = false;
    auto next = Context({{"VelantraClipwell.exe", "the main program, version 2"},
                         {"updater.exe", "the updater"},
                         {"lib/new/added.dll", "added by version 2"}},
                        manifest);
    // The helper is a separate process and gets the package as a file, because ending it in the
    // middle of a write must not end the test program too.
    const std::string package = tmp / "next.pkg";
    ASSERT_TRUE(platform::WriteFile(package, next.packageBytes));
    manifest.Product.Version = "1.0.0";
    auto earlier = Context(
        {{"VelantraClipwell.exe", "main 1"}, {"updater.exe", "the updater"}, {"old/gone.dll", "dropped"}}, manifest);
    const std::size_t writes = 5;  // Uninstall.exe, the three files, the record

    const std::string helper =
        platform::JoinPath({testsupport::BuildBinDir(), "setup_interrupted" + testsupport::ExeSuffix()});
    // Runs the helper until it ends itself in write k. Exit code 70 is its sign that it got there;
    // another code means that it finished or failed elsewhere, and the recovery checks would then
    // prove nothing. The journal must be there as well, since the recovery depends on it.
    auto killedAt = [&](std::size_t k) {
        platform::ProcessOptions o;
        o.program = helper;
        o.args = {std::to_string(k), package, installDir};
        o.timeLimit = std::chrono::seconds(60);
        auto r = platform::RunProcess(o);
        ASSERT_TRUE(r) << r.error().Text();
        ASSERT_EQ(r->outcome, platform::ProcessResult::Outcome::Exited);
        ASSERT_EQ(r->exitCode, 70u) << "the helper was not stopped at write " << k;
        ASSERT_TRUE(platform::Stat(In("vl-install.undo"))) << "no journal left by the stopped run";
    };
    struct Case {
        const char* name;
        bool earlierInstallation;
        bool recoverFirst;  // roll back on its own first, to see the old tree
    } cases[] = {{"into a new folder, installing again at once", false, false},
                 {"over an earlier installation", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is made even when nothing is installed in it, so that a snapshot can be taken
        // before the helper runs.
        auto setUp = [&] {
            ASSERT_TRUE(platform::RemoveAll(installDir));
            ASSERT_TRUE(platform::MkdirAll(installDir));
            if (c.earlierInstallation) {
                ASSERT_TRUE(Install(earlier));
                ASSERT_TRUE(platform::WriteFile(In("user-notes.txt"), "mine"));
            }
        };
        setUp();
        ASSERT_TRUE(Install(next));
        // The result of an installation that was not interrupted, from the same starting point.
        // Every round below must end in this tree, so a journal, a half-written file or a
        // forgotten folder would show up as a difference.
        const Tree installed = TreeOf(installDir, true);
        for (std::size_t k = 1; k <= writes; ++k) {
            SCOPED_TRACE("stopped in write " + std::to_string(k));
            setUp();
            const Tree before = TreeOf(installDir, true);
            killedAt(k);
            // A failed ASSERT inside the lambda only leaves the lambda. Without this check the
            // loop would go on with a folder that is not in the expected state.
            if (HasFatalFailure()) return;
            // One row calls the recovery by itself and compares the folder with its state before
            // the killed run. The other leaves it to Install, which has to recover first on its
            // own; only the final tree is looked at there.
            if (c.recoverFirst) {
                auto r = setup::recoverUnfinished(installDir);
                ASSERT_TRUE(r) << r.error().Text();
                EXPECT_EQ(TreeOf(installDir, true), before);
            }
            auto r = Install(next);
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_EQ(TreeOf(installDir, true), installed);
        }
    }
}

// Links in the install folder (setup may run elevated in a folder others can
// write): nothing is written, copied aside or put back through a symbolic
// link or a hard link, and what they point at stays untouched. Rows the
// system cannot make (Wine makes no symbolic links) are skipped by name.
TEST_F(EngineTest, NothingIsWrittenThroughALink) {
    UseFakeTools(false, false);
    const std::string outside = tmp / "outside";
    const Tree outsideTree = {{"dir/", "/"}, {"dir/resident.txt", "outside"}, {"victim.txt", "outside"}};
    auto payload = SamplePayload();
    payload[1].second = "the updater 2";
    // Last in the payload, and the file whose write fires the hook in the rows that swap in a link
    // later. By then updater.exe has been written, so the roll-back meets a link in its place.
    payload.push_back({"resources/fresh/new.json", "{}"});
    using installtest::LinkKind;
    struct Case {
        const char* name;
        LinkKind kind;
        std::string target, link;  // below outside, below the install folder
        bool whileInstalling = false;  // put in place by the write hook, which then fails
    } cases[] = {
        {"a folder that is a symbolic link to a folder outside", LinkKind::FolderSymlink, "dir", "resources"},
        {"a target file that is a symbolic link to a file outside", LinkKind::FileSymlink, "victim.txt", "updater.exe"},
        {"a target file that is a symbolic link to a file not there yet", LinkKind::FileSymlink, "later.txt",
         "updater.exe"},
        {"a target file that is a hard link of a file outside", LinkKind::HardLink, "victim.txt", "updater.exe"},
        {"the journal's folder a symbolic link to a folder outside", LinkKind::FolderSymlink, "dir", "vl-install.undo"},
        {"a symbolic link put in place of a written file before the roll-back", LinkKind::FileSymlink, "victim.txt",
         "updater.exe", true},
        {"a hard link put in place of a written file before the roll-back", LinkKind::HardLink, "victim.txt",
         "updater.exe", true},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plant(outside, outsideTree);
        ASSERT_TRUE(platform::RemoveAll(installDir));
        ASSERT_TRUE(Install(SampleContext()));
        const std::string link = In(c.link), target = platform::JoinPath({outside, c.target});
        // Clears the place of the link first, since a real file or folder from the first
        // installation may be there. Only the result of making the link counts; a row that fails
        // here is noted with its reason and not treated as an error.
        auto makeLink = [&]() -> bool {
            (void)platform::RemoveAll(link);
            auto made = installtest::MakeLink(c.kind, target, link);
            if (!made) skipped.push_back(std::string(c.name) + ": " + made.error().Text());
            return made.has_value();
        };
        EngineSystem sys = Elevated(false);
        // Starts as true because the rows that make the link beforehand leave the loop at once if
        // that fails. In the other rows the hook sets it during Install, so it can only be checked
        // after the call.
        bool made = true;
        if (c.whileInstalling) {
            sys.writeFault = [&](std::string_view name) -> core::Result<> {
                if (name != "resources/fresh/new.json") return {};
                made = makeLink();
                return core::Fail("no space left on device");
            };
        } else if (!makeLink()) {
            continue;
        }
        auto r = Install(Context(payload, SampleManifest()), sys);
        if (!made) continue;
        ASSERT_FALSE(r) << "installed through the link";
        // The contents outside are compared, not just the names, so writing through a hard link
        // would be noticed too. The next check covers the link whose target does not exist, where
        // writing through it would create later.txt.
        EXPECT_EQ(TreeOf(outside, true), outsideTree) << r.error().Text();
        EXPECT_FALSE(platform::Stat(platform::JoinPath({outside, "later.txt"})));
        // The two groups stop at different points. A link that is there from the start is refused
        // with a message about links, while one that appears during the copy is met by the
        // roll-back, which reports that it could not restore the file.
        EXPECT_NE(r.error().Text().find(c.whileInstalling ? "geri yüklenemedi" : "bağl"), std::string::npos)
            << r.error().Text();
    }
    for (const auto& s : skipped) std::cout << "skipped: " << s << "\n";
    // Two of the seven rows use hard links, so a system without symbolic links skips five and
    // still passes. If all seven were skipped the test would have checked nothing, and it fails.
    EXPECT_LT(skipped.size(), std::size(cases)) << "no link could be made at all";
}

TEST_F(EngineTest, ConflictsWithFilesOfSomebodyElse) {
    UseFakeTools(true, true);
    const std::string header = "hedef klasörde bu kurulumun güvenle üzerine yazamayacağı dosyalar var:\n";
    const std::string footer = "\n\nFarklı bir kurulum klasörü seçin veya klasörü temizleyin";
    // Seven conflicts against a message that names at most five: the expected text stops after
    // part5.dll and goes straight to the footer.
    std::vector<std::pair<std::string, std::string>> seven;
    for (int i = 1; i <= 7; ++i) seven.push_back({"lib/part" + std::to_string(i) + ".dll", "x"});

    struct Case {
        const char* name;
        // The existing files are made before the installation. The expected list has a fixed
        // order: the uninstaller, then the record, then the package files as they stand in the
        // payload. A record counts as proof of ownership only if it can be parsed, has the right
        // schema and lists at least one file.
        std::vector<std::pair<std::string, std::string>> existing;  // relative path, content
        std::vector<std::pair<std::string, std::string>> payload;
        std::string listed;
    } cases[] = {
        {"an unrelated payload-named file", {{"updater.exe", "someone else's"}}, SamplePayload(), "updater.exe"},
        {"seven unrelated files",
         {},
         seven,
         "lib/part1.dll\nlib/part2.dll\nlib/part3.dll\nlib/part4.dll\nlib/part5.dll"},
        {"an unrelated uninstaller", {{"Uninstall.exe", "other"}}, SamplePayload(), "Uninstall.exe"},
        {"a record of another schema",
         {{"Uninstall.exe", "u"},
          {"vl-install.json", "{\"schema\":\"other.v1\",\"files\":[{\"path\":\"updater.exe\"}]}"},
          {"updater.exe", "u"}},
         SamplePayload(),
         "Uninstall.exe\nvl-install.json\nupdater.exe"},
        {"a record listing no files",
         {{"Uninstall.exe", "u"}, {"vl-install.json", "{\"schema\":\"com.velantra.installer.package.v1\"}"}},
         SamplePayload(),
         "Uninstall.exe\nvl-install.json"},
        {"a record that is not JSON", {{"vl-install.json", "{broken"}}, SamplePayload(), "vl-install.json"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(platform::RemoveAll(installDir));
        for (const auto& [rel, data] : c.existing) {
            ASSERT_TRUE(platform::MkdirAll(platform::DirName(In(rel))));
            ASSERT_TRUE(platform::WriteFile(In(rel), data));
        }
        if (std::string(c.name) == "seven unrelated files") {
            for (const auto& [rel, data] : seven) {
                ASSERT_TRUE(platform::MkdirAll(platform::DirName(In(rel))));
                ASSERT_TRUE(platform::WriteFile(In(rel), "not ours"));
            }
        }
        auto r = Install(Context(c.payload, SampleManifest()));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), header + c.listed + footer) << c.name;
        // The check at 12 percent is the last thing reported, so the refusal comes before the copy
        // step begins at 18.
        EXPECT_EQ(reports.back(), (Report{0, 12, "Hedef klasör kontrol ediliyor..."})) << c.name;
    }
    // A same-schema record owns its files, whatever they contain now.
    ASSERT_TRUE(platform::RemoveAll(installDir));
    ASSERT_TRUE(platform::MkdirAll(installDir));
    ASSERT_TRUE(platform::WriteFile(In("updater.exe"), "edited"));
    ASSERT_TRUE(platform::WriteFile(In("Uninstall.exe"), "u"));
    ASSERT_TRUE(platform::WriteFile(
        In("vl-install.json"),
        "{\"schema\":\"com.velantra.installer.package.v1\",\"files\":[{\"path\":\"updater.exe\",\"sha256\":\"00\"}]}"));
    // Ownership goes by path: the digest "00" does not match the edited file, and the check still
    // passes. Uninstall.exe is accepted through the record too, although its list does not name
    // it.
    EXPECT_TRUE(setup::checkInstallConflicts(installDir, SampleContext().manifest));
}

TEST_F(EngineTest, PackageWithNothingToInstall) {
    UseFakeTools(true, true);
    core::StringWriter out;
    zip::Writer w(out);
    auto ctx = SampleContext();
    ASSERT_TRUE(w.Add("vl-manifest.json", vlpackage::EncodeManifest(ctx.manifest)));
    ASSERT_TRUE(w.Add("license.txt", ""));
    ASSERT_TRUE(w.Add("extras/readme.txt", "not selected"));
    ASSERT_TRUE(w.Close());
    // Taken after Close, because a zip archive ends with its directory and cannot be read without
    // it.
    ctx.packageBytes = out.Data();
    auto r = Install(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "paket içinde kurulacak dosya bulunamadı");
    // The install folder is made before the package is found to hold nothing for it, so it
    // remains, but it must be empty.
    EXPECT_TRUE(platform::Stat(installDir));
    EXPECT_EQ(platform::ListDir(installDir)->size(), 0u);
}

TEST_F(EngineTest, PathsLeavingTheInstallFolderStopTheCopy) {
    UseFakeTools(true, true);
    auto ctx = SampleContext();
    core::StringWriter out;
    zip::Writer w(out);
    // Below the payload folder this leaves ../../escaped.txt. From apps/Velantra/Clipwell the two
    // steps up lead to apps, so that is where the file would appear if the path were joined
    // without a check.
    ASSERT_TRUE(w.Add("payload/../../escaped.txt", "x"));
    ASSERT_TRUE(w.Close());
    ctx.packageBytes = out.Data();
    auto r = Install(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "geçersiz paket yolu: ../../escaped.txt");
    EXPECT_FALSE(platform::Stat(platform::JoinPath({root, "apps", "escaped.txt"})));
}

TEST_F(EngineTest, CopyProgressIsThrottledAndLabelled) {
    UseFakeTools(true, true);
    // Data that does not compress comes out of the archive in reads of at most
    // 64 KiB: several reads for every percent of the copy.
    std::string noise(12 << 20, '\0');
    // Same generator as in Noise, with a non-zero start value. The data must not compress, or the
    // archive reader could deliver it in a few large pieces and there would be too few reads to
    // throttle.
    std::uint32_t x = 2463534242u;
    for (auto& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::vector<std::pair<std::string, std::string>> payload = {{"big.bin", noise}, {"zero1", ""}, {"zero2", ""}};
    auto copyReports = [&] {
        std::vector<Report> out;
        for (const auto& r : reports)
            if (r.status.starts_with("Kopyalanıyor: big.bin (")) out.push_back(r);
        return out;
    };

    // A clock 300 ms further at every look: every read is reported.
    auto frozen = std::chrono::steady_clock::now();
    // Held through a shared pointer because the engine works on a copy of the clock function; all
    // copies then move the same time forward. Each look adds 300 ms, more than the 250 ms after
    // which a report with an unchanged percent is let through.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>(frozen);
    EngineSystem moving{[] { return core::Result<bool>(false); }, [t] { return *t += std::chrono::milliseconds(300); }};
    ASSERT_TRUE(Install(Context(payload, SampleManifest()), moving));
    const auto everyRead = copyReports();
    EXPECT_EQ(everyRead.back().status, "Kopyalanıyor: big.bin (12.0 / 12.0 MB)");
    // At least 12 MiB / 64 KiB = 192 reads share the 55 percent steps from 20 to 75, so more than
    // two thirds of the reports repeat the percent before them. Half is asked for, which leaves
    // room for rounding.
    std::size_t samePercent = 0;
    for (std::size_t i = 1; i < everyRead.size(); ++i) samePercent += everyRead[i].percent == everyRead[i - 1].percent;
    // Reads of one percent are reported once 250 ms have passed (and there are many of them).
    ASSERT_GE(samePercent, everyRead.size() / 2) << "same-percent reads were not reported after 250 ms";

    // A clock that never moves: a report only when the percent changes.
    EngineSystem still{[] { return core::Result<bool>(false); }, [frozen] { return frozen; }};
    ASSERT_TRUE(platform::RemoveAll(installDir));
    ASSERT_TRUE(Install(Context(payload, SampleManifest()), still));
    const auto changes = copyReports();
    ASSERT_FALSE(changes.empty());
    for (std::size_t i = 1; i < changes.size(); ++i) {
        EXPECT_GT(changes[i].percent, changes[i - 1].percent) << changes[i].status;
        EXPECT_LE(changes[i].percent, changes[i - 1].percent + 2) << changes[i].status;  // none skipped far
    }
    EXPECT_LT(changes.size() * 2, everyRead.size());
    // The throttled reports must still span the whole range: the first near 20, the last near 75.
    EXPECT_LE(changes.front().percent, 21);
    EXPECT_GE(changes.back().percent, 74);

    // The payload/ prefix is dropped and sizes are in units of 1048576 bytes, so 1572864 gives 1.5
    // and 3145728 gives 3.0. An empty file has the name alone, and a single byte rounds to 0.0.
    EXPECT_EQ(setup::copyProgressLabel("payload/a/b.exe", 1572864, 3145728), "a/b.exe (1.5 / 3.0 MB)");
    EXPECT_EQ(setup::copyProgressLabel("payload/empty", 0, 0), "empty");
    EXPECT_EQ(setup::copyProgressLabel("Uninstall.exe", 0, 1), "Uninstall.exe (0.0 / 0.0 MB)");
}

// A folder given relative to the working folder is installed there, and
// everything that points at it later (the uninstall entry, the shortcuts)
// holds the full path.
TEST_F(EngineTest, ARelativeFolderIsMadeAbsoluteForEverythingThatNamesIt) {
    UseFakeTools(true, true);
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(root));
    auto ctx = SampleContext();
    // The leading space has to be trimmed before the path is made absolute; otherwise it would
    // become part of the first folder's name.
    ctx.installDir = " " + platform::JoinPath({"apps", "Velantra", "Clipwell"});
    auto r = Install(ctx);
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    std::filesystem::current_path(saved);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(Read(In("VelantraClipwell.exe")), "main program");
    using V = std::vector<std::string>;
    const auto reg = ToolRuns("reg");
    ASSERT_GE(reg.size(), 5u);
    // Element 5 is the value after /d. Entry 3 is InstallLocation and entry 4 is UninstallString,
    // in the order the first test compares in full.
    EXPECT_EQ(reg[3][5], installDir);
    EXPECT_EQ(reg[4][5], "\"" + In("Uninstall.exe") + "\"");
    auto ps = ToolRuns("powershell");
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0], (V{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                        setup::shortcutScript(platform::JoinPath({root, "profile", "Desktop", productName + ".lnk"}),
                                              In("VelantraClipwell.exe"), installDir)}));
}

// Without USERPROFILE or APPDATA there is nowhere to put a shortcut: the
// step is skipped with a warning, and nothing lands below the working folder.
TEST_F(EngineTest, UnsetProfileFoldersSkipTheShortcutsWithAWarning) {
    UseFakeTools(true, true);
    const std::string cwd = tmp / "cwd";
    ASSERT_TRUE(platform::MkdirAll(cwd));
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(cwd));
    // A relative value is treated like a missing one. If it were used, the shortcut and its
    // folders would land below the working folder, which is why that is an empty folder here and
    // is checked afterwards.
    for (const char* value : {"", "relative"}) {
        SCOPED_TRACE(std::string("value: \"") + value + "\"");
        if (*value) {
            ASSERT_TRUE(platform::Setenv("USERPROFILE", value));
            ASSERT_TRUE(platform::Setenv("APPDATA", value));
        } else {
            ASSERT_TRUE(platform::Unsetenv("USERPROFILE"));
            ASSERT_TRUE(platform::Unsetenv("APPDATA"));
        }
        (void)platform::RemoveFile(tmp / "powershell.log");
        ASSERT_TRUE(platform::RemoveAll(installDir));
        auto r = Install(SampleContext());
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, (std::vector<std::string>{"Masaüstü kısayolu oluşturulamadı: USERPROFILE tanımlı değil",
                                                "Başlat menüsü kısayolu oluşturulamadı: APPDATA tanımlı değil"}));
        // The step is left out altogether, not tried and then reported, so powershell must not
        // have been started at all.
        EXPECT_TRUE(ToolRuns("powershell").empty());
        EXPECT_TRUE(platform::ListDir(cwd)->empty());
        EXPECT_EQ(Read(In("VelantraClipwell.exe")), "main program");
    }
    std::filesystem::current_path(saved);
}

TEST_F(EngineTest, ZeroByteFilesReportTwentyThroughout) {
    UseFakeTools(true, true);
    ASSERT_TRUE(Install(Context({{"a.txt", ""}, {"b/c.txt", ""}}, SampleManifest())));
    // Uninstall.exe has bytes; without it every copy report is 20.
    core::StringWriter out;
    zip::Writer w(out);
    ASSERT_TRUE(w.Add("payload/a.txt", ""));
    ASSERT_TRUE(w.Add("payload/dir/", ""));
    ASSERT_TRUE(w.Add("payload/b/c.txt", ""));
    ASSERT_TRUE(w.Close());
    reports.clear();
    ASSERT_TRUE(platform::RemoveAll(installDir));
    // Calls the copy directly, because performInstall adds reports of its own. This package holds
    // no uninstaller, so the total size is 0 and no percent can be worked out from it; the copy
    // has to stay at 20 until the closing report.
    ASSERT_TRUE(Engine(Elevated(false)).extractPackage(out.Data(), installDir, Recorder()));
    ASSERT_EQ(reports.size(), 6u);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].percent, 20) << reports[i].status;
    // The folder entry is third of six: two reports come before it, and two more follow it ahead
    // of the closing 75. A folder is thus reported once.
    EXPECT_EQ(reports[2], (Report{1, 20, "Kopyalanıyor: dir/"}));
    EXPECT_EQ(reports.back(), (Report{1, 75, "Dosyalar kopyalandı."}));
}

TEST_F(EngineTest, WithoutShortcutsTheReportsGoFrom84To100) {
    UseFakeTools(true, false);
    auto m = SampleManifest();
    m.Install.DesktopShortcut = m.Install.StartMenu = m.Install.RunAfterInstall = false;
    auto r = Install(Context(SamplePayload(), m));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->empty());
    auto ms = Milestones();
    ASSERT_GE(ms.size(), 2u);
    // The two shortcut steps at 90 and 94 and the start at 98 are not reported when they are
    // switched off, so the record in the registry at 84 is followed directly by 100.
    EXPECT_EQ(ms[ms.size() - 2].percent, 84);
    EXPECT_EQ(ms.back(), (Report{3, 100, "Kurulum tamamlandı."}));
}

TEST_F(EngineTest, MissingOrFailingToolsBecomeWarnings) {
    UseFakeTools(false, false);
    auto r = Install(SampleContext());
    ASSERT_TRUE(r) << r.error().Text();
    const std::string notFound = "exec: \"powershell.exe\": executable file not found in %PATH%";
    // The gap between the two colons in the first text is the place for what reg printed. A
    // program that was never started printed nothing; the failing one further down fills it with
    // its own message.
    EXPECT_EQ(*r, (std::vector<std::string>{
                      "Windows kaldırma kaydı yazılamadı: : exec: \"reg.exe\": executable file not found in %PATH%",
                      "Masaüstü kısayolu oluşturulamadı: " + notFound,
                      "Başlat menüsü kısayolu oluşturulamadı: " + notFound,
                  }));
    EXPECT_EQ(Milestones().back(), (Report{3, 100, "Kurulum tamamlandı."}));

    ASSERT_TRUE(platform::RemoveAll(installDir));
    UseFakeTools(true, true, 1, 2);
    auto f = Install(SampleContext());
    ASSERT_TRUE(f) << f.error().Text();
    ASSERT_EQ(f->size(), 3u);
    EXPECT_EQ((*f)[0], "Windows kaldırma kaydı yazılamadı: FEHLER: reg said no: exit status 1");
    EXPECT_EQ((*f)[1], "Masaüstü kısayolu oluşturulamadı: exit status 2");
    // A full registration takes seven runs. After the first one fails the other six are not tried,
    // and the whole step gives one warning.
    EXPECT_EQ(ToolRuns("reg").size(), 1u);  // stops at the first failure
}

TEST_F(EngineTest, ElevationRule) {
    UseFakeTools(true, true);
    const std::string pf = platform::Getenv("ProgramFiles");
    auto m = SampleManifest();
    EXPECT_TRUE(setup::needsElevation(platform::JoinPath({pf, "Velantra"}), m));
    EXPECT_FALSE(setup::needsElevation(installDir, m));
    // The name starts with the Program Files path but is a different folder beside it. A plain
    // prefix comparison would ask for elevation here, so the match has to end at a path separator.
    EXPECT_FALSE(setup::needsElevation(pf + "Extra", m));
    m.Install.RequireAdmin = true;
    EXPECT_TRUE(setup::needsElevation(installDir, m));

    auto ctx = SampleContext();
    ctx.installDir = platform::JoinPath({pf, "Velantra", "Clipwell"});
    auto r = Install(ctx, Elevated(false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "seçilen klasör yönetici yetkisi gerektiriyor. Kurulumu yönetici olarak başlatın veya kullanıcı "
              "klasörü altında farklı bir konum seçin");
    // The elevation check comes before the first progress report and before any folder is made, so
    // a refused installation leaves no trace.
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(platform::Stat(ctx.installDir));

    // When the elevation state cannot be read, the installation stops with that reason instead of
    // assuming either answer.
    EngineSystem broken{[]() -> core::Result<bool> { return core::Fail("token unreadable"); },
                        [] { return std::chrono::steady_clock::now(); }};
    auto e = Install(ctx, broken);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "yönetici yetkisi kontrol edilemedi: token unreadable");

    auto ok = Install(ctx, Elevated(true));
    EXPECT_TRUE(ok) << ok.error().Text();
}

TEST_F(EngineTest, GuardAndProductNameStopBeforeAnything) {
    UseFakeTools(true, true);
    auto ctx = SampleContext();
    ctx.installDir = platform::Getenv("ProgramFiles");
    auto r = Install(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "bu klasöre doğrudan kurulum güvenli değil: " + ctx.installDir);

    // The product name becomes part of the registry key and of the Start Menu folder. An empty one
    // would leave just the common parent of all entries, and "..\Programs" would lead back out of
    // it, so such names are refused before anything is reported or written.
    for (const char* name : {"", "   ", "..\\Programs"}) {
        auto blank = SampleContext();
        blank.manifest.Product.Name = name;
        auto b = Install(blank);
        ASSERT_FALSE(b) << name;
        EXPECT_TRUE(b.error().Text().starts_with("paket bilgisi geçersiz: ürün adı ")) << b.error().Text();
        EXPECT_TRUE(reports.empty());
        EXPECT_FALSE(platform::Stat(installDir));
    }
    EXPECT_TRUE(ToolRuns("reg").empty());
}

TEST_F(EngineTest, ApostropheInTheProductNameIsDoubledInTheScript) {
    // Set before the manifest is built, since the name of the shortcut comes from it.
    productName = "O'Clip";
    UseFakeTools(true, true);
    auto m = SampleManifest();
    m.Install.StartMenu = false;
    ASSERT_TRUE(Install(Context(SamplePayload(), m)));
    auto ps = ToolRuns("powershell");
    ASSERT_EQ(ps.size(), 1u);
    const std::string lnk = platform::JoinPath({root, "profile", "Desktop", "O''Clip.lnk"});
    // The whole path is looked for between its quotes. With a single apostrophe, the PowerShell
    // string would end after the O.
    EXPECT_NE(ps[0][4].find("CreateShortcut('" + lnk + "')"), std::string::npos) << ps[0][4];
    // Three quotes inside become six, and one more is put at each end.
    EXPECT_EQ(setup::psQuote("it's 'x'"), "'it''s ''x'''");
    // PowerShell takes the typographic single quotes for quotes as well.
    EXPECT_EQ(setup::psQuote("Ali\u2019nin \u2018a\u2019 \u201Ab\u201B"),
              "'Ali\u2019\u2019nin \u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B'");
    // Doubled, the typographic quotes stay part of the value. Left single, the first would end the
    // string after x and PowerShell would take the rest as a command.
    EXPECT_EQ(setup::psQuote("x\u2019;Start-Process calc;\u2019"), "'x\u2019\u2019;Start-Process calc;\u2019\u2019'");
    // The dash and the double quotation mark share their first two UTF-8 bytes, E2 80, with the
    // typographic single quotes, so the third byte has to decide. The lone E2 at the end has no
    // bytes after it and must be copied without reading further.
    EXPECT_EQ(setup::psQuote("\u2014 \u201C \xE2"), "'\u2014 \u201C \xE2'");  // other marks and a cut sequence stay
}

TEST_F(EngineTest, StartsTheProductAfterInstalling) {
    UseFakeTools(true, true);
    auto fake = platform::ReadFile(testsupport::FakeToolPath());
    ASSERT_TRUE(fake);
    const std::string marker = tmp / "started";
    auto m = SampleManifest();
    // Written with a backslash while the package entry uses a forward slash; both have to name the
    // same file below the install folder. The fake tool's bytes serve as the product, and the
    // .fake file beside it tells it to create the marker.
    m.Product.MainEXE = "bin\\VelantraClipwell.exe";
    m.Install.RunAfterInstall = true;
    auto r = Install(
        Context({{"bin/VelantraClipwell.exe", *fake}, {"bin/VelantraClipwell.fake", "touch " + marker + "\n"}}, m));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->empty());
    EXPECT_NE(std::find(reports.begin(), reports.end(), Report{2, 98, "Uygulama başlatılıyor..."}), reports.end());
    // The started program runs on its own and Install does not wait for it, so the marker may
    // appear later. The loop looks up to 100 times, 50 ms apart, about five seconds at most.
    for (int i = 0; i < 100 && !platform::Stat(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(platform::Stat(marker));

    // A product that cannot be started does not undo the installation: the call succeeds and the
    // failure is its only warning.
    m.Product.MainEXE = "missing.exe";
    ASSERT_TRUE(platform::RemoveAll(installDir));
    auto w = Install(Context(SamplePayload(), m));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 1u);
    EXPECT_TRUE((*w)[0].starts_with("Kurulum sonrası uygulama başlatılamadı: ")) << (*w)[0];
}

}  // namespace
