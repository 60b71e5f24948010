/*
 * Tests the start-up path against real files: carriers built on the spot, each a stub followed by
 * a package. Most checks call startupContext directly and look at the context or the error text.
 * The last test runs the built setup program as a child process and checks its exit code. The
 * fixture points CW_SETUP_BASE into a temporary folder, and the carriers' default folders are
 * written in terms of that variable, so SetUp must come before any expansion.
 */
#include "setup/startup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"
#include "vlpackage/builder.h"

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::Setenv("CW_SETUP_BASE", tmp / "base"));
        ASSERT_TRUE(platform::MkdirAll(tmp / "base"));
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    void TearDown() override { (void)platform::Unsetenv("CW_SETUP_BASE"); }

    // A carrier file: stub bytes, then a package whose default folder is given.
    std::string Carrier(std::string defaultDir, std::string stub = "MZ stub") {
        vlpackage::BuildInput in;
        in.manifest.Product = {"Clipwell", "1.0.1", "Velantra", "Velantra", "VelantraClipwell.exe"};
        in.manifest.Install.DefaultDir = std::move(defaultDir);
        in.payload = {{"VelantraClipwell.exe", "main"}};
        in.uninstaller = "uninstaller";
        auto built = vlpackage::BuildPackage(std::move(in));
        EXPECT_TRUE(built);
        // The counter gives each carrier its own path, so a test that builds several does not
        // overwrite an earlier one.
        const std::string path = tmp / ("setup-" + std::to_string(++count_) + ".exe");
        // The execute bits let the last test start the carrier as a program on POSIX systems.
        EXPECT_TRUE(platform::WriteFile(path, vlpackage::MakeCarrier(stub, built->zipBytes), 0755));
        return path;
    }
    // What the template in the first test must expand to: base, then company "Velantra", then
    // product "Clipwell".
    std::string Default() const { return platform::JoinPath({tmp.Path(), "base", "Velantra", "Clipwell"}); }
    std::string Sep() const { return std::string(1, platform::kPathSeparator); }

    testsupport::TempDir tmp;

private:
    int count_ = 0;
};

TEST_F(Startup, InstallFolderFromOptionOrDefault) {
    const std::string exe = Carrier("$CW_SETUP_BASE" + Sep() + "%CompanyName%" + Sep() + "%ProductName%");
    const std::string other = tmp / "other place";
    using V = std::vector<std::string>;
    // The last row shows that option names are matched with their case: "--Auto-Start" leaves the
    // flag false.
    const struct {
        V args;
        std::string want;
        bool autoStart;
    } cases[] = {
        {{}, Default(), false},
        {{"--install-dir", other}, other, false},
        {{"--install-dir=" + other, "--auto-start"}, other, true},
        {{"--auto-start", "--install-dir"}, Default(), true},  // no value: the default
        {{"--install-dir="}, Default(), false},
        {{"--install-dir", "  \t"}, Default(), false},         // blank counts as absent
        {{"--Auto-Start"}, Default(), false},
    };
    for (const auto& c : cases) {
        auto ctx = setup::startupContext(exe, c.args);
        ASSERT_TRUE(ctx) << ctx.error().Text();
        EXPECT_EQ(ctx->installDir, c.want) << testing::PrintToString(c.args);
        EXPECT_EQ(ctx->autoStart, c.autoStart) << testing::PrintToString(c.args);
        EXPECT_EQ(ctx->exePath, exe);
        EXPECT_EQ(ctx->manifest.Product.Name, "Clipwell");
        EXPECT_FALSE(ctx->packageBytes.empty());
    }
}

TEST_F(Startup, RefusesBeforeAnyWindow) {
    // A usable folder is passed as well, so the refusal can come only from the package's blank
    // default.
    auto empty = setup::startupContext(Carrier(""), {"--install-dir", tmp / "x"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "kurulum klasörü boş");
    // This default is not blank as written. It becomes so once the unset variable expands to
    // nothing, which shows that the check looks at the expanded text.
    auto blankAfterExpansion = setup::startupContext(Carrier("  $CW_SETUP_UNSET_VAR "), {"--install-dir", tmp / "x"});
    ASSERT_FALSE(blankAfterExpansion);
    EXPECT_EQ(blankAfterExpansion.error().Text(), "kurulum klasörü boş");

    // The guard's refusal comes through unchanged.
    const std::string blocked = platform::kPathSeparator == '\\' ? platform::Getenv("WINDIR") : "/";
    auto guarded = setup::startupContext(Carrier("$CW_SETUP_BASE"), {"--install-dir", blocked});
    ASSERT_FALSE(guarded);
    EXPECT_NE(guarded.error().Text(), "");

    const std::string plain = tmp / "plain.exe";
    ASSERT_TRUE(platform::WriteFile(plain, "MZ no package here"));
    auto noPackage = setup::startupContext(plain, {});
    ASSERT_FALSE(noPackage);
    // Reading the same file directly gives the text to compare with, so the test does not fix the
    // wording of the package reader.
    auto direct = vlpackage::ReadAppendedPackage(plain);
    ASSERT_FALSE(direct);
    EXPECT_EQ(noPackage.error().Text(), direct.error().Text());
}

// The program itself: a folder the guard refuses ends it with exit code 1
// (after the error box, which returns at once without a display).
TEST_F(Startup, TheProgramEndsWithExitCodeOneOnABlockedFolder) {
    if (platform::kPathSeparator == '\\' && !platform::Getenv("DISPLAY").empty()) {
        GTEST_SKIP() << "a display is present: the error box would wait for a click";
    }
    auto stub =
        platform::ReadFile(platform::JoinPath({testsupport::BuildBinDir(), "setup" + testsupport::ExeSuffix()}));
    ASSERT_TRUE(stub) << stub.error().Text();
    // With the real setup program as the stub, the carrier is a runnable installer that finds the
    // package at its own end.
    const std::string exe = Carrier("$CW_SETUP_BASE", *stub);
    const std::string blocked = platform::kPathSeparator == '\\' ? platform::Getenv("WINDIR") : "/";
    platform::ProcessOptions o;
    o.program = exe;
    o.args = {"--install-dir", blocked, "--auto-start"};
    std::string out;
    o.combinedOutput = true;
    o.onStdout = [&out](std::string_view c) { out.append(c); };
    // Bounds the test if the child should wait for something instead of ending.
    o.timeLimit = std::chrono::seconds(60);
    auto r = platform::RunProcess(o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->outcome, platform::ProcessResult::Outcome::Exited);
    EXPECT_EQ(r->exitCode, 1u) << out;
    // Where paths use "/", the box is expected as text in the captured output, with its title in
    // brackets.
    if (platform::kPathSeparator == '/') {
        EXPECT_NE(out.find("[Velantra Installer]"), std::string::npos) << out;
    }
}

}  // namespace
