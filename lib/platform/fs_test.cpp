#include "platform/fs.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/env.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;

TEST(Files, WriteCreatesAndReplacesWhole) {
    TempDir dir;
    std::string f = dir / "a.txt";
    ASSERT_TRUE(platform::WriteFile(f, "first, longer content"));
    ASSERT_TRUE(platform::WriteFile(f, "second"));
    auto back = platform::ReadFile(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "second");
    auto st = platform::Stat(f);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->isDir);
    EXPECT_EQ(st->size, 6);
}

TEST(Files, MissingFileIsRecognisableAndNamesThePath) {
    TempDir dir;
    auto r = platform::ReadFile(dir / "none.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory)) << r.error().Text();
    EXPECT_NE(r.error().Text().find("none.json"), std::string::npos);
}

TEST(Files, MkdirAllCreatesParentsAndAcceptsExisting) {
    TempDir dir;
    std::string deep = platform::JoinPath({dir.Path(), "a", "b", "c"});
    ASSERT_TRUE(platform::MkdirAll(deep));
    ASSERT_TRUE(platform::MkdirAll(deep));
    auto st = platform::Stat(deep);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isDir);
    ASSERT_TRUE(platform::WriteFile(dir / "file", "x"));
    EXPECT_FALSE(platform::MkdirAll(platform::JoinPath({dir.Path(), "file", "sub"})));
}

TEST(Files, TempFilesAreUniqueAndRemovable) {
    TempDir dir;
    auto a = platform::CreateTempFile(dir.Path(), ".write-test-");
    auto b = platform::CreateTempFile(dir.Path(), ".write-test-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(platform::BaseName(*a).rfind(".write-test-", 0), 0u);
    EXPECT_TRUE(platform::RemoveFile(*a));
    EXPECT_FALSE(platform::Stat(*a));
}

// A whole tree goes, read-only files included (archives can mark files so);
// a link inside it goes without what it points at; a missing path is fine.
TEST(Files, RemoveAllTakesTheWholeTreeButNotWhatLinksPointAt) {
    TempDir dir;
    const std::string root = dir / "tree";
    ASSERT_TRUE(platform::MkdirAll(platform::JoinPath({root, "a", "b"})));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({root, "a", "b", "read-only.txt"}), "x", 0444));
    ASSERT_TRUE(platform::WriteFile(platform::JoinPath({root, "top.txt"}), "y"));
    ASSERT_TRUE(platform::WriteFile(dir / "outside.txt", "keep"));
#ifndef _WIN32
    ASSERT_EQ(::symlink(dir.Path().c_str(), platform::JoinPath({root, "a", "up"}).c_str()), 0);
#endif
    ASSERT_TRUE(platform::RemoveAll(root));
    EXPECT_FALSE(platform::Stat(root));
    EXPECT_EQ(platform::ReadFile(dir / "outside.txt").value_or(""), "keep");
    EXPECT_TRUE(platform::RemoveAll(root));
}

TEST(Files, Utf8NamesSurviveTheRoundTrip) {
    TempDir dir;
    std::string f = platform::JoinPath({dir.Path(), "İndirme klasörü", "ğüşıöç.txt"});
    ASSERT_TRUE(platform::MkdirAll(platform::DirName(f)));
    ASSERT_TRUE(platform::WriteFile(f, "ok"));
    auto back = platform::ReadFile(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "ok");
}

TEST(Env, SetReadAndUnset) {
    ASSERT_TRUE(platform::Setenv("CLIPWELL_TEST_VAR", "değer"));
    EXPECT_EQ(platform::Getenv("CLIPWELL_TEST_VAR"), "değer");
    ASSERT_TRUE(platform::Unsetenv("CLIPWELL_TEST_VAR"));
    EXPECT_EQ(platform::Getenv("CLIPWELL_TEST_VAR"), "");
    auto exe = platform::ExecutablePath();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(platform::IsAbsPath(*exe)) << *exe;
}

}  // namespace
