// Explorer's command line through the shell, as Windows builds it: a fake
// explorer writes down the arguments it was started with.
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/open_internal.h"
#include "platform/win32.h"
#include "support/testsupport.h"

namespace {

TEST(ShowInFolderWin, ThePathReachesExplorerWholeWhateverItHolds) {
    testsupport::TempDir tools, files;
    const std::string record = tools / "explorer.args";
    const std::string explorer =
        testsupport::InstallFakeTool(tools.Path(), "explorer.exe", "args " + record + "\nexit 0\n");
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
