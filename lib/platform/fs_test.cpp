#include "platform/fs.h"

#include <gtest/gtest.h>

#include <vector>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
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

#ifdef _WIN32
// The file's access list: {allowed, mask, is the process's user} per entry, and whether it is protected.
struct AccessEntry {
    bool allowed;
    DWORD mask;
    bool processUser;
    bool operator==(const AccessEntry&) const = default;
};
std::pair<std::vector<AccessEntry>, bool> AccessList(const std::string& path) {
    std::wstring w(path.begin(), path.end());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              ERROR_SUCCESS);
    std::vector<AccessEntry> out;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buf[256];
    DWORD n = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &n));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (sd) GetSecurityDescriptorControl(sd, &control, &revision);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        out.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE, allowed->Mask,
                       EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user) != 0});
    }
    if (sd) LocalFree(sd);
    return {out, (control & SE_DACL_PROTECTED) != 0};
}
#endif

// A private key is written only into a file that is new, the owner's alone,
// and not reached through a link planted under its name.
// A folder for a program to be checked and run: new, and the owner's alone.
TEST(Files, CreatePrivateDirIsNewAndTheOwnersAlone) {
    TempDir dir;
    const std::string d = dir / "private";
    ASSERT_TRUE(platform::CreatePrivateDir(d));
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
        auto [entries, isProtected] = AccessList(d);
        EXPECT_EQ(entries, (std::vector<AccessEntry>{{true, FILE_ALL_ACCESS, true}}));
        EXPECT_TRUE(isProtected);
    }
#else
    struct stat st{};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    ASSERT_TRUE(platform::WriteFile(d + "/kept", "x"));
    auto again = platform::CreatePrivateDir(d);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(std::errc::file_exists)) << again.error().Text();
    EXPECT_EQ(platform::ReadFile(d + "/kept").value(), "x");
}

TEST(Files, CreatePrivateFileIsNewAndTheOwnersAlone) {
    TempDir dir;
    const std::string f = dir / "feed.key";
    ASSERT_TRUE(platform::CreatePrivateFile(f, "secret\n"));
    EXPECT_EQ(platform::ReadFile(f).value(), "secret\n");
#ifdef _WIN32
    // Wine keeps no access list of its own for a file (it answers one made
    // from the Unix mode bits), so the list is checked on Windows itself.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
        auto [entries, isProtected] = AccessList(f);
        EXPECT_EQ(entries, (std::vector<AccessEntry>{{true, FILE_ALL_ACCESS, true}}));
        EXPECT_TRUE(isProtected);
    }
#else
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    auto again = platform::CreatePrivateFile(f, "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(std::errc::file_exists)) << again.error().Text();
    EXPECT_EQ(platform::ReadFile(f).value(), "secret\n");

#ifndef _WIN32
    // A link under the name, to a file that exists or to one that does not yet.
    ASSERT_TRUE(platform::WriteFile(dir / "victim", "keep"));
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.key").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "planted").c_str(), (dir / "dangling.key").c_str()), 0);
    EXPECT_FALSE(platform::CreatePrivateFile(dir / "link.key", "secret"));
    EXPECT_FALSE(platform::CreatePrivateFile(dir / "dangling.key", "secret"));
    EXPECT_EQ(platform::ReadFile(dir / "victim").value(), "keep");
    EXPECT_FALSE(platform::Stat(dir / "planted"));
#endif
}

TEST(Files, ModificationTimeReadsBackWhatWasSet) {
    testsupport::TempDir dir;
    const std::string path = dir / "tool";
    ASSERT_TRUE(platform::WriteFile(path, "x"));
    // Sub-second parts survive (Windows keeps 100 ns steps).
    for (std::int64_t t : {std::int64_t{1700000000123456700}, std::int64_t{1700000001000000000}}) {
        ASSERT_TRUE(platform::SetModTime(path, t)) << t;
        auto st = platform::Stat(path);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->modTime, t);
        EXPECT_EQ(st->size, 1);
    }
    EXPECT_FALSE(platform::SetModTime(dir / "missing", 0));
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

// A move to a new name never replaces what has the name already, on one
// volume or across two (Linux: /dev/shm is another file system than the
// temporary folder, when it exists).
TEST(Files, MoveToNewNameNeverReplaces) {
    TempDir dir;
    std::vector<std::string> targets = {dir.Path()};
#ifndef _WIN32
    if (auto shm = platform::Stat("/dev/shm"); shm && shm->isDir) {
        std::string other = "/dev/shm/clipwell-move-XXXXXX";
        if (::mkdtemp(other.data()) != nullptr) targets.push_back(other);
    }
#endif
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const std::string from = dir / "İkinci klip.mp4", to = platform::JoinPath({target, "klip.mp4"});
        ASSERT_TRUE(platform::WriteFile(from, "new"));
        ASSERT_TRUE(platform::MoveToNewName(from, to));
        EXPECT_EQ(platform::ReadFile(to).value_or(""), "new");
        EXPECT_FALSE(platform::Stat(from));

        ASSERT_TRUE(platform::WriteFile(from, "newer"));
        auto again = platform::MoveToNewName(from, to);
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().Is(std::errc::file_exists)) << again.error().Text();
        EXPECT_EQ(platform::ReadFile(to).value_or(""), "new");
        EXPECT_EQ(platform::ReadFile(from).value_or(""), "newer");
        // Nothing else is left beside the target (a half-copied file, say).
        EXPECT_EQ(platform::ListDir(target).value_or(std::vector<std::string>{}).size(),
                  target == dir.Path() ? 2u : 1u);
        (void)platform::RemoveFile(from);
        if (target != dir.Path()) (void)platform::RemoveAll(target);
    }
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
