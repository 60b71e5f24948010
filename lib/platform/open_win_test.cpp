// Explorer's command line through the shell, as Windows builds it: a fake
// explorer writes down the arguments it was started with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/open_internal.h"
#include "platform/win32.h"
#include "support/testsupport.h"

namespace {

// The real explorer is a GUI program: the shell starts it without a console.
// The fake tool is a console program, and started through the shell it would
// get a console host of its own, which Wine keeps beside it and which can hold
// the test's output open long after the test has ended. So the stand-in is
// marked a GUI program (the subsystem field of its PE optional header).
void MarkGuiProgram(const std::string& exe) {
    auto bytes = platform::ReadFile(exe);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    std::string& b = *bytes;
    ASSERT_GT(b.size(), 0x40u);
    uint32_t pe = 0;
    std::memcpy(&pe, b.data() + 0x3C, sizeof pe);
    const size_t subsystem = size_t{pe} + 4 + 20 + 68;  // signature, file header, then the field
    ASSERT_LT(subsystem + 2, b.size());
    ASSERT_EQ(b.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    ASSERT_EQ(static_cast<unsigned char>(b[subsystem]), IMAGE_SUBSYSTEM_WINDOWS_CUI);
    b[subsystem] = static_cast<char>(IMAGE_SUBSYSTEM_WINDOWS_GUI);
    ASSERT_TRUE(platform::WriteFile(exe, b, 0755));
}

TEST(ShowInFolderWin, ThePathReachesExplorerWholeWhateverItHolds) {
    testsupport::TempDir tools, files;
    const std::string record = tools / "explorer.args";
    const std::string explorer =
        testsupport::InstallFakeTool(tools.Path(), "explorer.exe", "args " + record + "\nexit 0\n");
    ASSERT_NO_FATAL_FAILURE(MarkGuiProgram(explorer));
    const std::string dir = files / "Video, Ses & 100% ^ (1) ; =x";
    ASSERT_TRUE(platform::MkdirAll(dir));
    const char* names[] = {"a b, c.mp4", "Kapaklı klip,select,=Windows.mp4", "x&y^z%PATH%!.mp4"};
    for (const char* name : names) {
        const std::string file = dir + "\\" + name;
        ASSERT_TRUE(platform::WriteFile(file, "video"));
        (void)platform::RemoveFile(record);
        platform::win::Handle process;
        ASSERT_TRUE(platform::detail::showInFolderWith(explorer, file, &process)) << name;
        ASSERT_TRUE(process.Get());
        ASSERT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
        // Read by the usual rules the parameters are one argument: the
        // path, quotes gone, with nothing split off.
        EXPECT_EQ(platform::ReadFile(record).value_or(""), "/select," + file + "\n") << name;
    }
    auto missing = platform::detail::showInFolderWith(explorer, dir + "\\yok.mp4", nullptr);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Text(), "Dosya bulunamadı: " + dir + "\\yok.mp4");
}

}  // namespace
