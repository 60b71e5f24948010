// A started program splits its command line with the system's own rules: every
// argument (setup's install folder, the updater's plan) must come back exactly
// as it was handed over.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/win32.h"

#include <shellapi.h>

namespace {

std::vector<std::string> Split(const std::string& line) {
    std::wstring w = platform::win::WidenLossy(line);
    int n = 0;
    LPWSTR* list = CommandLineToArgvW(w.c_str(), &n);
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (int i = 0; i < n; ++i) out.push_back(platform::win::NarrowLossy(list[i]));
    LocalFree(list);
    return out;
}

TEST(QuoteWindowsArgWin, RoundTripsThroughCommandLineToArgvW) {
    const std::vector<std::string> folders = {
        "C:\\Program Files\\Velantra\\Clipwell",
        "C:\\Program Files\\Velantra\\Clipwell\\",
        "C:\\Program Files\\Velantra\\Clipwell\\\\",
        "D:\\plain\\",
        "D:\\Kurulum Klasörü\\Çalışma İçin",
        "\\\\server\\share\\with space\\",
        "D:\\odd \"quoted\" name",
        "D:\\back\\\\\"slash",
        "D:\\tab\there",
        " leading and trailing ",
        "",
    };
    for (const auto& folder : folders) {
        const std::vector<std::string> args = {"--install-dir", folder, "--auto-start"};
        // A program name first, as the system puts it in front of the parameters.
        const std::string line = platform::BuildWindowsCommandLine("C:\\Program Files\\x\\setup.exe", args);
        const auto back = Split(line);
        ASSERT_EQ(back.size(), 4u) << line;
        EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), args) << line;
    }
}

}  // namespace
