/*
 * Gives a test a temporary folder tree and an environment that points into it, then puts the
 * environment back. SetUp records the variables before it changes them and TearDown restores from
 * that record, so a variable changed here has to be listed in kVars. Fake tools log into the same
 * folder, where ToolRuns reads them back, and Context packs a payload in memory for the install
 * folder SetUp chose.
 */
#include "support/installfixture.h"

#include <random>

#include "platform/env.h"
#include "platform/fs.h"

namespace installtest {

namespace {
// PATH is listed though SetUp leaves it alone: UseFakeTools replaces it.
const char* kVars[] = {"PATH", "USERPROFILE", "APPDATA", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"};
}

void InstallEnv::SetUp() {
    root = tmp.Path();
    for (const char* v : kVars) {
        // An empty value counts as not set, so TearDown removes such a variable instead of setting
        // it.
        std::string value = platform::Getenv(v);
        saved_[v] = {!value.empty(), value};
    }
    ASSERT_TRUE(platform::Setenv("USERPROFILE", tmp / "profile"));
    ASSERT_TRUE(platform::Setenv("APPDATA", platform::JoinPath({root, "profile", "AppData", "Roaming"})));
    ASSERT_TRUE(platform::Setenv("ProgramFiles", tmp / "Program Files"));
    (void)platform::Unsetenv("ProgramFiles(x86)");
    (void)platform::Unsetenv("ProgramData");
    ASSERT_TRUE(platform::MkdirAll(platform::JoinPath({root, "profile", "Desktop"})));
    installDir = platform::JoinPath({root, "apps", "Velantra", "Clipwell"});
    // Unique, so runs against a real registry never meet each other.
    productName = "Clipwell Test " + std::to_string(std::random_device{}() % 1000000);
}

void InstallEnv::TearDown() {
    for (const auto& [name, v] : saved_) {
        if (v.first) (void)platform::Setenv(name, v.second);
        else (void)platform::Unsetenv(name);
    }
}

void InstallEnv::UseFakeTools(bool reg, bool powershell, int regExit, int psExit) {
    const std::string bin = tmp / "bin";
    ASSERT_TRUE(platform::MkdirAll(bin));
    if (reg) {
        // The script has one directive a line; with regExit 5 it ends in "exit 5". The stderr line
        // is there whatever the code, 0 included.
        testsupport::InstallFakeTool(
            bin, "reg.exe",
            "args " + (tmp / "reg.log") + "\nstderr FEHLER: reg said no\nexit " + std::to_string(regExit) + "\n");
    }
    if (powershell) {
        testsupport::InstallFakeTool(bin, "powershell.exe",
                                     "args " + (tmp / "powershell.log") + "\ncwd " + (tmp / "powershell.cwd") +
                                         "\nexit " + std::to_string(psExit) + "\n");
    }
    ASSERT_TRUE(platform::Setenv("PATH", bin));
}

std::vector<std::vector<std::string>> InstallEnv::ToolRuns(std::string_view tool) const {
    std::vector<std::vector<std::string>> runs;
    auto text = platform::ReadFile(tmp / (std::string(tool) + ".log"));
    // No log gives no runs, which is how a tool that was not called looks.
    if (!text) return runs;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(pos, nl - pos);
        pos = nl + 1;
        // The lines add, K, /f, delete, K give two runs: {add, K, /f} and {delete, K}. The test
        // for empty keeps back() valid when the log starts with another word.
        if (runs.empty() || line == "add" || line == "delete" || line == "-NoProfile") runs.emplace_back();
        runs.back().push_back(std::move(line));
    }
    return runs;
}

vlpackage::Manifest InstallEnv::SampleManifest() const {
    vlpackage::Manifest m;
    m.GeneratedAt = "2026-05-01T10:00:00+03:00";
    m.Product = {productName, "1.0.1", "Velantra Yazılım", "Velantra", "VelantraClipwell.exe"};
    // Context sets installDir itself, so this pattern does not decide where its contexts point.
    m.Install.DefaultDir = "$LOCALAPPDATA\\%CompanyName%\\%ProductName%";
    m.Install.DesktopShortcut = true;
    m.Install.StartMenu = true;
    return m;
}

std::vector<std::pair<std::string, std::string>> InstallEnv::SamplePayload() {
    return {{"VelantraClipwell.exe", "main program"},
            {"updater.exe", "the updater"},
            {"resources/lang/tr.json", "{\"merhaba\": \"dünya\"}"},
            {"resources/empty.bin", ""}};
}

setup::installContext InstallEnv::Context(std::vector<std::pair<std::string, std::string>> payload,
                                          vlpackage::Manifest m) {
    vlpackage::BuildInput in;
    in.manifest = std::move(m);
    in.payload = std::move(payload);
    in.uninstaller = "uninstaller program";
    auto built = vlpackage::BuildPackage(std::move(in));
    // ASSERT_TRUE needs a void function, so a failed build is only recorded and the context goes
    // back without package bytes.
    EXPECT_TRUE(built) << built.error().Text();
    setup::installContext ctx;
    ctx.exePath = tmp / "setup.exe";
    if (built) {
        ctx.packageBytes = built->zipBytes;
        ctx.manifest = built->manifest;
    }
    ctx.installDir = installDir;
    return ctx;
}

std::string InstallEnv::Read(std::string_view path) const {
    auto r = platform::ReadFile(path);
    // A failed read returns the error text in angle brackets, so a comparison that fails shows the
    // reason.
    return r ? *r : "<" + r.error().Text() + ">";
}

}  // namespace installtest
