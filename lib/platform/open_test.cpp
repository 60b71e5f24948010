#include <gtest/gtest.h>

#include <string>

#include "platform/open_internal.h"

namespace {

namespace detail = platform::detail;

// Whatever the file is called, its URI is one piece with nothing that a URI
// or gdbus's GVariant text would read as its own.
TEST(FileURI, OddNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/clip.mp4", "file:///home/a/clip.mp4"},
        {"/home/a/My clip.mp4", "file:///home/a/My%20clip.mp4"},
        {"/t/a,b'c\"d].mp4", "file:///t/a%2Cb%27c%22d%5D.mp4"},
        {"/t/100%.mp4", "file:///t/100%25.mp4"},
        {"/t/Kapaklı klip.mp4", "file:///t/Kapakl%C4%B1%20klip.mp4"},
        {"/t/a\\b\nc#?.mp4", "file:///t/a%5Cb%0Ac%23%3F.mp4"},
        {"/t/-~_.x", "file:///t/-~_.x"},
    };
    for (auto [path, uri] : cases) {
        EXPECT_EQ(detail::fileURI(path), uri) << path;
        const auto args = detail::showItemsArgs(path);
        ASSERT_EQ(args.size(), 10u);
        EXPECT_EQ(args[7], "org.freedesktop.FileManager1.ShowItems");
        EXPECT_EQ(args[8], std::string("['") + uri + "']") << path;
        EXPECT_EQ(args[9], "");  // the startup id
    }
}

// Explorer's parameters: the path in quotes, which a Windows file name
// cannot hold, so no comma, blank or sign in it adds an argument.
TEST(ExplorerSelectParams, QuotedWholeOrRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\a\\clip.mp4", "/select,\"C:\\Users\\a\\clip.mp4\""},
        {"C:\\Users\\a\\Video, Ses & 100% ^x.mp4", "/select,\"C:\\Users\\a\\Video, Ses & 100% ^x.mp4\""},
        {"C:\\a b\\,select,C:\\Windows", "/select,\"C:\\a b\\,select,C:\\Windows\""},
        {"C:/Users/a/x (1).mp4", "/select,\"C:\\Users\\a\\x (1).mp4\""},
        {"\\\\sunucu\\pay\\Kapaklı klip.mp4", "/select,\"\\\\sunucu\\pay\\Kapaklı klip.mp4\""},
    };
    for (auto [path, params] : cases) {
        auto got = detail::explorerSelectParams(path);
        ASSERT_TRUE(got.has_value()) << path;
        EXPECT_EQ(*got, params);
    }
    const char* refused[] = {"C:\\a\"b.mp4", "C:\\a\" /root,\"C:\\x", "clip.mp4", "C:clip.mp4", "C:\\a\nb.mp4", ""};
    for (const char* path : refused) EXPECT_FALSE(detail::explorerSelectParams(path).has_value()) << path;
}

}  // namespace
