// Under Wine (or Windows): the system's own reg.exe, read back with reg query.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "setup/engine.h"
#include "tests/installfixture.h"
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

}  // namespace
