// Opening a file and showing it in its folder, against fake "xdg-open" and
// "gdbus" programs first on PATH that write down what they were given.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/open_internal.h"
#include "support/testsupport.h"

namespace {

namespace detail = platform::detail;

// Waits for the started program, so its record is there when the call returns.
core::Result<> waitFor(const platform::ProcessOptions& o) {
    auto r = platform::RunProcess(o);
    if (!r) return core::Fail(r.error());
    if (!r->Succeeded()) return core::Fail(core::Error(platform::ExitStatusText(*r)));
    return {};
}

class OpenPosix : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = platform::Getenv("PATH");
        ASSERT_TRUE(platform::Setenv("PATH", tools.Path()));
        file = files / "Kapaklı klip, 'son' $(x) & 100%.mp4";
        ASSERT_TRUE(platform::WriteFile(file, "video"));
    }
    void TearDown() override { ASSERT_TRUE(platform::Setenv("PATH", oldPath_)); }

    void Tool(const std::string& name, const std::string& script) {
        testsupport::InstallFakeTool(tools.Path(), name, script);
    }
    // What the named tool was given, one argument a line; nullopt when it never ran.
    std::optional<std::string> Given(const std::string& name) {
        auto text = platform::ReadFile(tools / (name + ".args"));
        if (!text) return std::nullopt;
        return *text;
    }
    void Recording(const std::string& name, const std::string& then = "exit 0") {
        Tool(name, "args " + (tools / (name + ".args")) + "\n" + then + "\n");
    }

    testsupport::TempDir tools, files;
    std::string file;

private:
    std::string oldPath_;
};

TEST_F(OpenPosix, OpenGivesTheFileToXdgOpenAsOneArgument) {
    Recording("xdg-open");
    ASSERT_TRUE(detail::openWithSystem(file, waitFor));
    EXPECT_EQ(Given("xdg-open"), file + "\n");
}

TEST_F(OpenPosix, ShowAsksTheFileManagerOverDBus) {
    Recording("gdbus");
    Recording("xdg-open");
    ASSERT_TRUE(detail::showInFileManager(file, waitFor));
    std::string want;
    for (const auto& a : detail::showItemsArgs(file)) want += a + "\n";
    EXPECT_EQ(Given("gdbus"), want);
    EXPECT_EQ(Given("xdg-open"), std::nullopt);  // the file manager took it
}

// No file manager answers on the bus, or there is no gdbus: the folder opens.
TEST_F(OpenPosix, WithoutAFileManagerTheFolderOpens) {
    Recording("xdg-open");
    ASSERT_TRUE(detail::showInFileManager(file, waitFor));
    EXPECT_EQ(Given("xdg-open"), files.Path() + "\n");

    ASSERT_TRUE(platform::RemoveFile(tools / "xdg-open.args"));
    Recording("gdbus", "exit 1");
    ASSERT_TRUE(detail::showInFileManager(file, waitFor));
    EXPECT_TRUE(Given("gdbus").has_value());
    EXPECT_EQ(Given("xdg-open"), files.Path() + "\n");
}

TEST_F(OpenPosix, RefusedWithATurkishTextAndNothingRuns) {
    Recording("gdbus");
    Recording("xdg-open");
    const std::string missing = files / "yok.mp4";
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {missing, "Dosya bulunamadı: " + missing},
        {"clip.mp4", "Dosya yolu tam değil: clip.mp4"},
        {"-x", "Dosya yolu tam değil: -x"},
    };
    for (const auto& c : cases) {
        auto opened = detail::openWithSystem(c.path, waitFor);
        ASSERT_FALSE(opened.has_value()) << c.path;
        EXPECT_EQ(opened.error().Text(), c.text);
        auto shown = detail::showInFileManager(c.path, waitFor);
        ASSERT_FALSE(shown.has_value()) << c.path;
        EXPECT_EQ(shown.error().Text(), c.text);
    }
    EXPECT_EQ(Given("gdbus"), std::nullopt);
    EXPECT_EQ(Given("xdg-open"), std::nullopt);

    ASSERT_TRUE(platform::RemoveFile(tools / "xdg-open"));
    auto opened = detail::openWithSystem(file, waitFor);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().Text(), "Dosyayı açacak program bulunamadı (xdg-open)");
}

}  // namespace
