// An installation's whole life: setup installs a version, the updater brings
// the next one (a changed file, a new one, one it no longer has), and
// Uninstall then takes away everything of ours. Only a file the user changed
// stays, reported, while the removal completes.

#include <gtest/gtest.h>

#include <chrono>

#include "json/json.h"
#include "platform/fs.h"
#include "setup/engine.h"
#include "support/installfixture.h"
#include "uninstall/uninstall.h"
#include "updater/applier.h"

namespace {

class Answers final : public uninstall::Dialogs {
public:
    int messageBox(const std::string&, const std::string& text, unsigned flags) override {
        shown.push_back(text);
        return (flags & 0xF) == 4 ? 6 : 1;  // "Yes" to the question
    }
    std::vector<std::string> shown;
};

class InstallUpdateUninstall : public installtest::InstallEnv {
protected:
    std::string In(std::string_view rel) const { return platform::JoinPath({installDir, rel}); }
    bool Exists(std::string_view p) const { return platform::Stat(p).has_value(); }

    // setup installs the sample (1.0.1) with its shortcuts.
    void Install() {
        UseFakeTools(true, true);
        manifest = SampleManifest();
        auto r = setup::Engine(setup::EngineSystem{[] { return core::Result<bool>(true); },
                                                   [] { return std::chrono::steady_clock::now(); }})
                     .performInstall(Recorder(), Context(SamplePayload(), manifest));
        ASSERT_TRUE(r) << r.error().Text();
        // The fake powershell makes no shortcuts; put files where they would be.
        ASSERT_TRUE(platform::WriteFile(setup::desktopShortcutPath(manifest), "lnk"));
        ASSERT_TRUE(platform::WriteFile(
            platform::JoinPath({setup::startMenuFolder(manifest), manifest.Product.Name + ".lnk"}), "lnk"));
    }

    // The updater brings the next version: the program changes, a language
    // is added, and resources/empty.bin is no longer part of it.
    void Update() {
        updater::updatePlan plan;
        plan.AppDirectory = installDir;
        plan.AppExecutable = plan.LaunchAfter = In("VelantraClipwell.exe");
        plan.StagingDir = tmp / "staging";
        plan.BackupDir = tmp / "backup";
        const std::pair<std::string, std::string> staged[] = {
            {"VelantraClipwell.exe", "main program 1.2.0"},
            {"updater.exe", "the updater"},
            {"resources/lang/tr.json", "{\"merhaba\": \"dünya\"}"},
            {"resources/lang/en.json", "{\"hello\": \"world\"}"},
        };
        for (const auto& [rel, content] : staged) {
            const std::string path = platform::JoinPath({plan.StagingDir, rel});
            ASSERT_TRUE(platform::MkdirAll(platform::DirName(path)));
            ASSERT_TRUE(platform::WriteFile(path, content));
        }
        ASSERT_TRUE(platform::MkdirAll(plan.BackupDir));
        const std::string planPath = tmp / "plan.json";
        ASSERT_TRUE(platform::WriteFile(planPath, json::Write(plan)));
        updater::Runtime rt;
        rt.sleep = [](std::chrono::milliseconds) {};
        rt.self = [&] { return core::Result<std::string>(platform::JoinPath({plan.StagingDir, "updater.exe"})); };
        rt.launch = [](const std::string&) -> core::Result<> { return {}; };
        ASSERT_EQ(updater::run({"--plan", planPath}, rt), 0)
            << platform::ReadFile(platform::JoinPath({plan.BackupDir, "updater-error.log"})).value_or("");
        ASSERT_EQ(Read(In("VelantraClipwell.exe")), "main program 1.2.0");
        ASSERT_TRUE(Exists(In("resources/lang/en.json")));
    }

    // Uninstall, answered "Yes": gives what it showed.
    std::vector<std::string> Uninstall() {
        Answers ui;
        auto r = uninstall::run(ui, In("Uninstall.exe"));
        EXPECT_TRUE(r) << r.error().Text();
        return ui.shown;
    }

    void ExpectEntryAndShortcutsGone() {
        EXPECT_FALSE(Exists(setup::desktopShortcutPath(manifest)));
        EXPECT_FALSE(Exists(setup::startMenuFolder(manifest)));
        const auto reg = ToolRuns("reg");
        ASSERT_FALSE(reg.empty());
        EXPECT_EQ(
            reg.back(),
            (std::vector<std::string>{
                "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productName, "/f"}));
    }

    vlpackage::Manifest manifest;
};

TEST_F(InstallUpdateUninstall, NothingOfOursIsLeft) {
    Install();
    Update();
    EXPECT_FALSE(Exists(In("resources/empty.bin")));  // dropped by the new version, unchanged
    const auto shown = Uninstall();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Kaldırma tamamlandı.");
    EXPECT_FALSE(Exists(installDir));
    ExpectEntryAndShortcutsGone();
}

TEST_F(InstallUpdateUninstall, AFileTheUserChangedIsKeptAndReported) {
    Install();
    // Changed by the user, and no longer part of the new version: the updater leaves it.
    ASSERT_TRUE(platform::WriteFile(In("resources/empty.bin"), "mine now"));
    Update();
    const auto shown = Uninstall();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1],
              "Kaldırma tamamlandı.\n\nKurulumdan sonra değiştirildiği için 1 dosya silinmedi ve şu "
              "klasörde bırakıldı:\n" +
                  installDir + "\n\nresources/empty.bin");
    EXPECT_EQ(Read(In("resources/empty.bin")), "mine now");
    // That file is all that is left.
    for (const char* gone : {"VelantraClipwell.exe", "updater.exe", "resources/lang", "vl-install.json",
                             "Uninstall.exe", "vl-update.work"})
        EXPECT_FALSE(Exists(In(gone))) << gone;
    EXPECT_EQ(platform::ListDir(installDir).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"resources"}));
    ExpectEntryAndShortcutsGone();
}

}  // namespace
