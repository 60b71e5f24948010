// Under Wine (or Windows): the system's own reg.exe, read back with reg query.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "setup/engine.h"
#include "support/installfixture.h"
#include "uninstall/uninstall.h"

namespace {

class YesDialogs final : public uninstall::Dialogs {
public:
    int messageBox(const std::string&, const std::string&, unsigned) override { return 6; }
};

class SystemTools : public installtest::InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        savedPath_ = platform::Getenv("PATH");
    }
    // reg query of one value: its output, or "" when the key or value is absent.
    std::string Query(const std::string& value) {
        auto reg = platform::FindInPath("reg.exe");
        if (!reg) return "";
        std::string out;
        platform::ProcessOptions o;
        o.program = *reg;
        o.args = {"query", setup::uninstallKey(SampleManifest()), "/v", value};
        o.combinedOutput = true;
        o.onStdout = [&out](std::string_view c) { out.append(c); };
        auto r = platform::RunProcess(o);
        return r && r->Succeeded() ? out : "";
    }
    std::string savedPath_;
};

TEST_F(SystemTools, InstallWithTheSystemRegExeAndUninstallAgain) {
    ASSERT_TRUE(platform::FindInPath("reg.exe")) << "PATH: " << savedPath_;
    auto r = setup::performInstall(Recorder(), SampleContext());
    ASSERT_TRUE(r) << r.error().Text();
    // Shortcuts depend on the system's powershell.exe (absent or a stub under Wine); the registry must work.
    for (const auto& w : *r) EXPECT_FALSE(w.starts_with("Windows kaldırma kaydı")) << w;
    EXPECT_NE(Query("DisplayName").find(productName), std::string::npos) << Query("DisplayName");
    EXPECT_NE(Query("DisplayVersion").find("1.0.1"), std::string::npos);
    EXPECT_NE(Query("InstallLocation").find(installDir), std::string::npos);
    EXPECT_NE(Query("UninstallString").find("\"" + platform::JoinPath({installDir, "Uninstall.exe"}) + "\""),
              std::string::npos)
        << Query("UninstallString");
    EXPECT_NE(Query("NoModify").find("REG_DWORD"), std::string::npos) << Query("NoModify");
    EXPECT_NE(Query("NoRepair").find("0x1"), std::string::npos) << Query("NoRepair");

    YesDialogs yes;
    ASSERT_TRUE(uninstall::run(yes, platform::JoinPath({installDir, "Uninstall.exe"})));
    EXPECT_EQ(Query("DisplayName"), "");
    EXPECT_FALSE(platform::Stat(installDir));
    EXPECT_FALSE(platform::Stat(setup::startMenuFolder(SampleManifest())));
}

// The uninstaller as the system starts it: a program of its own beside its
// record. Without a display Wine's message boxes return at once without a
// "Yes", so the confirmation is declined and nothing may change; a record that
// cannot be read ends the program with exit code 1.
TEST_F(SystemTools, TheUninstallerProgramChangesNothingWithoutAYesAndRefusesABadRecord) {
    if (!platform::Getenv("DISPLAY").empty() || !platform::Getenv("WAYLAND_DISPLAY").empty()) {
        GTEST_SKIP() << "a display is present: the uninstaller's message boxes would wait for a click";
    }
    ASSERT_TRUE(setup::performInstall(Recorder(), SampleContext()));
    const std::string uninstaller = platform::JoinPath({installDir, "Uninstall.exe"});
    auto self = platform::ExecutablePath();
    ASSERT_TRUE(self);
    auto program = platform::ReadFile(platform::JoinPath({platform::DirName(*self), "Uninstall.exe"}));
    ASSERT_TRUE(program) << program.error().Text();
    ASSERT_TRUE(platform::WriteFile(uninstaller, *program));

    auto start = [&] {
        platform::ProcessOptions o;
        o.program = uninstaller;
        o.timeLimit = std::chrono::seconds(60);
        return platform::RunProcess(o);
    };
    auto declined = start();
    ASSERT_TRUE(declined) << declined.error().Text();
    EXPECT_EQ(declined->outcome, platform::ProcessResult::Outcome::Exited);
    EXPECT_EQ(declined->exitCode, 0u);
    EXPECT_NE(Query("DisplayName").find(productName), std::string::npos);
    EXPECT_EQ(Read(platform::JoinPath({installDir, "VelantraClipwell.exe"})), "main program");
    EXPECT_TRUE(platform::Stat(platform::JoinPath({installDir, std::string(setup::kRecordName)})));

    const std::string record = platform::JoinPath({installDir, std::string(setup::kRecordName)});
    auto saved = platform::ReadFile(record);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(platform::WriteFile(record, "{not json"));
    auto refused = start();
    ASSERT_TRUE(refused) << refused.error().Text();
    EXPECT_EQ(refused->outcome, platform::ProcessResult::Outcome::Exited);
    EXPECT_EQ(refused->exitCode, 1u);
    EXPECT_EQ(Read(platform::JoinPath({installDir, "VelantraClipwell.exe"})), "main program");

    // Leave the prefix's registry as it was.
    ASSERT_TRUE(platform::WriteFile(record, *saved));
    YesDialogs yes;
    ASSERT_TRUE(uninstall::run(yes, uninstaller));
    EXPECT_EQ(Query("DisplayName"), "");
}

}  // namespace
