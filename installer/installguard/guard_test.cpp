/*
 * Checks the guard's verdicts and the wording of its errors, first on a described Windows machine
 * and then on the machine running the tests. FakeWindows holds plain maps, and Make wraps them in
 * the functions the guard calls, so the Windows rules are exercised on any platform. Those
 * functions point back at the maps: the FakeWindows must outlive its guard, and a change to a map
 * shows in the guard's next call. NativeGuard instead changes real environment variables and works
 * in a temporary folder, and puts the variables back after each test.
 */
#include "installguard/guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathrules.h"
#include "support/testsupport.h"

namespace {

using installguard::Guard;

// A Windows machine described by its environment, its working folder and
// the entries that exist; the guard's Windows rules run against it anywhere.
struct FakeWindows {
    // WINDIR and SystemRoot name one folder in different letter case, and COMPUTERNAME is what
    // lets \\ada-pc\C$ below count as this machine.
    std::map<std::string, std::string> env = {
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"ProgramData", "C:\\ProgramData"},
        {"USERPROFILE", "C:\\Users\\ada"},
        {"TEMP", "C:\\Users\\ada\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Temp"},
        {"SystemDrive", "C:"},
        {"WINDIR", "C:\\Windows"},
        {"SystemRoot", "C:\\WINDOWS"},
        {"COMPUTERNAME", "ADA-PC"},
    };
    std::set<std::string> files = {"C:\\Work\\notes.txt"};
    // 8.3 names the system would expand, as GetLongPathNameW does.
    std::map<std::string, std::string> shortNames = {{"C:\\PROGRA~1", "C:\\Program Files"},
                                                     {"C:\\WINDOW~1", "C:\\Windows"},
                                                     {"C:\\Users\\ada\\DESKTO~1", "C:\\Users\\ada\\Desktop"}};
    std::map<std::string, std::string> links;  // folder -> where it really is

    Guard Make() const {
        installguard::System s;
        s.style = &installguard::WindowsStyle();
        s.getenv = [this](std::string_view n) {
            auto it = env.find(std::string(n));
            return it == env.end() ? std::string() : it->second;
        };
        // A path without a root lands in C:\Work and a lone leading separator means drive C:, so
        // "notes.txt" becomes "C:\Work\notes.txt" and "\Windows\Temp" becomes "C:\Windows\Temp".
        s.abs = [](std::string_view p) -> core::Result<std::string> {
            if (winpath::IsAbs(p)) return winpath::Clean(p);
            if (winpath::VolumeNameLength(p) == 0 && !p.empty() && winpath::IsSeparator(p[0]))
                return winpath::Clean(std::string("C:") + std::string(p));
            return winpath::Join({"C:\\Work", p});
        };
        s.stat = [this](std::string_view p) -> core::Result<platform::FileInfo> {
            if (files.contains(std::string(p))) return platform::FileInfo{false, 1};
            return core::Fail(
                core::Error("stat: not found", std::make_error_code(std::errc::no_such_file_or_directory)));
        };
        s.resolveLinks = [this](std::string_view p) -> core::Result<std::string> {
            std::string c = winpath::Clean(p);
            // The first match in key order wins and its result is not looked up again, so links do
            // not chain. With C:\App\data leading to D:\Elsewhere, C:\App\data\x gives
            // D:\Elsewhere\x.
            for (const auto& [from, to] : links) {
                if (winpath::EqualFold(c, from)) return to;
                if (c.size() > from.size() && winpath::EqualFold(c.substr(0, from.size()), from) &&
                    c[from.size()] == '\\')
                    return to + c.substr(from.size());
            }
            return c;
        };
        s.longFullPath = [this](std::string_view p) -> core::Result<std::string> {
            std::string c = winpath::Clean(p);
            for (const auto& [from, to] : shortNames) {
                if (winpath::EqualFold(c, from)) return to;
                // Only whole leading names are expanded: C:\PROGRA~1\Velantra becomes C:\Program
                // Files\Velantra, while C:\PROGRA~10 stays as it is.
                if (c.size() > from.size() && winpath::EqualFold(c.substr(0, from.size()), from) &&
                    c[from.size()] == '\\')
                    return to + c.substr(from.size());
            }
            return c;
        };
        return Guard(std::move(s));
    }
};

TEST(Guard, ValidateInstallDirOnWindows) {
    FakeWindows win;
    const Guard g = win.Make();
    // Each refused folder is paired with its full message, which pins down both the rule that
    // fired and the form of the path it quotes. That form is cleaned but keeps the caller's letter
    // case: c:\PROGRAM FILES\. is reported as c:\PROGRAM FILES.
    const std::pair<const char*, const char*> cases[] = {
        {"", "kurulum klasörü boş"},
        {"  \t", "kurulum klasörü boş"},
        {"C:\\", "disk kök dizinine kurulum yapılamaz: C:\\"},
        {"d:/", "disk kök dizinine kurulum yapılamaz: d:\\"},
        {"\\\\server\\share", "disk kök dizinine kurulum yapılamaz: \\\\server\\share\\"},
        {"\\\\server\\share\\", "disk kök dizinine kurulum yapılamaz: \\\\server\\share\\"},
        {"C:\\Work\\notes.txt", "kurulum yolu bir klasör değil: C:\\Work\\notes.txt"},
        {"notes.txt", "kurulum yolu bir klasör değil: C:\\Work\\notes.txt"},
        {"C:\\Program Files", "bu klasöre doğrudan kurulum güvenli değil: C:\\Program Files"},
        {"C:\\Program Files\\", "bu klasöre doğrudan kurulum güvenli değil: C:\\Program Files"},
        {"c:\\PROGRAM FILES\\.", "bu klasöre doğrudan kurulum güvenli değil: c:\\PROGRAM FILES"},
        {" C:/Program Files (x86)/ ", "bu klasöre doğrudan kurulum güvenli değil: C:\\Program Files (x86)"},
        {"C:\\ProgramData", "bu klasöre doğrudan kurulum güvenli değil: C:\\ProgramData"},
        {"C:\\Users\\ada", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada"},
        {"C:\\Users\\ADA\\Desktop", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ADA\\Desktop"},
        {"C:\\Users\\ada\\Documents\\", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada\\Documents"},
        {"C:\\Users\\ada\\Downloads", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada\\Downloads"},
        {"C:\\Users\\ada\\AppData\\Local\\Temp",
         "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada\\AppData\\Local\\Temp"},
        {"C:\\Temp", "bu klasöre doğrudan kurulum güvenli değil: C:\\Temp"},
        {"C:\\Users", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users"},
        {"C:\\Windows", "Windows sistem klasörlerine kurulum yapılamaz: C:\\Windows"},
        {"c:\\windows\\System32\\Clipwell",
         "Windows sistem klasörlerine kurulum yapılamaz: c:\\windows\\System32\\Clipwell"},
        {"\\Windows\\Temp", "Windows sistem klasörlerine kurulum yapılamaz: C:\\Windows\\Temp"},
    };
    for (auto [dir, want] : cases) {
        auto r = g.ValidateInstallDir(dir);
        // This has to stop the test, since the next line reads an error that an accepted folder
        // does not have.
        ASSERT_FALSE(r) << "accepted: " << dir;
        EXPECT_EQ(r.error().Text(), want) << dir;
    }
    // Near misses that have to pass. Folders below a protected one are fine, as in C:\Temp\x; only
    // the Windows folder is closed with all it contains. C:\WindowsApps and C:\Windows.old merely
    // share its first letters, so a plain prefix test would refuse them wrongly. The last entry is
    // relative and lands in C:\Work.
    for (const char* ok : {"C:\\Program Files\\Velantra\\Clipwell", "C:\\Program Files (x86)\\Velantra",
                           "C:\\Users\\ada\\Desktop\\Clipwell", "C:\\Users\\ada\\Documents\\Apps",
                           "C:\\Users\\ada\\Downloads\\x", "C:\\Users\\ada\\AppData\\Local\\Velantra\\Clipwell",
                           "C:\\Temp\\x", "C:\\Users\\Public\\Clipwell", "C:\\WindowsApps\\Clipwell", "C:\\Windows.old",
                           "D:\\Apps\\Clipwell", "\\\\server\\share\\Apps", "Clipwell"}) {
        auto r = g.ValidateInstallDir(ok);
        EXPECT_TRUE(r) << ok << ": " << r.error().Text();
    }
}

// Windows reads names in ways plain text comparison misses: trailing dots and
// spaces, 8.3 short names, the local machine's administrative shares and the
// system's device namespaces. Each is compared in the form Windows uses.
TEST(Guard, ValidateInstallDirComparesTheFormsWindowsUses) {
    FakeWindows win;
    const Guard g = win.Make();
    // The match uses the expanded form but the message does not: C:\PROGRA~1 is matched as
    // C:\Program Files and still reported as C:\PROGRA~1. The messages also show which rule wins.
    // C:\Users\ada\Desktop. ends in a dot but is reported as a protected folder, whereas
    // C:\Apps\Clipwell. meets no folder rule and falls to the name rule. Device paths get the name
    // message even when they lead into Windows.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Windows.\\x", "Windows sistem klasörlerine kurulum yapılamaz: C:\\Windows.\\x"},
        {"C:\\Windows . .\\System32", "Windows sistem klasörlerine kurulum yapılamaz: C:\\Windows . .\\System32"},
        {"C:\\Program Files. \\X", "kurulum klasörü adı geçersiz: C:\\Program Files. \\X"},
        {"C:\\Apps\\Clipwell.", "kurulum klasörü adı geçersiz: C:\\Apps\\Clipwell."},
        {"C:\\Users\\ada\\Desktop.", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada\\Desktop."},
        {"C:\\Program Files ", "bu klasöre doğrudan kurulum güvenli değil: C:\\Program Files"},  // trimmed as text
        {"C:\\PROGRA~1", "bu klasöre doğrudan kurulum güvenli değil: C:\\PROGRA~1"},
        {"c:\\progra~1\\", "bu klasöre doğrudan kurulum güvenli değil: c:\\progra~1"},
        {"C:\\Users\\ada\\DESKTO~1", "bu klasöre doğrudan kurulum güvenli değil: C:\\Users\\ada\\DESKTO~1"},
        {"C:\\WINDOW~1\\x", "Windows sistem klasörlerine kurulum yapılamaz: C:\\WINDOW~1\\x"},
        {"\\\\localhost\\C$\\Windows\\x",
         "Windows sistem klasörlerine kurulum yapılamaz: \\\\localhost\\C$\\Windows\\x"},
        {"\\\\127.0.0.1\\c$\\windows", "Windows sistem klasörlerine kurulum yapılamaz: \\\\127.0.0.1\\c$\\windows"},
        {"\\\\127.1.2.3\\C$\\Program Files",
         "bu klasöre doğrudan kurulum güvenli değil: \\\\127.1.2.3\\C$\\Program Files"},
        {"\\\\[::1]\\C$\\Users\\ada", "bu klasöre doğrudan kurulum güvenli değil: \\\\[::1]\\C$\\Users\\ada"},
        {"\\\\ada-pc\\C$\\Users", "bu klasöre doğrudan kurulum güvenli değil: \\\\ada-pc\\C$\\Users"},
        {"\\\\LOCALHOST\\c$", "disk kök dizinine kurulum yapılamaz: \\\\LOCALHOST\\c$\\"},
        {"\\\\?\\C:\\Windows\\x", "kurulum klasörü adı geçersiz: \\\\?\\C:\\Windows\\x"},
        {"\\\\?\\C:\\Apps\\Clipwell", "kurulum klasörü adı geçersiz: \\\\?\\C:\\Apps\\Clipwell"},
        {"\\\\.\\C:\\Apps", "kurulum klasörü adı geçersiz: \\\\.\\C:\\Apps"},
        {"//?/UNC/localhost/C$/x", "kurulum klasörü adı geçersiz: //?/UNC/localhost/C$/x"},
        {"\\??\\C:\\Apps", "kurulum klasörü adı geçersiz: \\??\\C:\\Apps"},
    };
    for (auto [dir, want] : cases) {
        auto r = g.ValidateInstallDir(dir);
        ASSERT_FALSE(r) << "accepted: " << dir;
        EXPECT_EQ(r.error().Text(), want) << dir;
    }
    // Below Program Files by its short name is below Program Files; another
    // machine's administrative share and a local share of another name are
    // ordinary network folders.
    for (const char* ok :
         {"C:\\PROGRA~1\\Velantra\\Clipwell", "\\\\fileserver\\C$\\Apps\\Clipwell", "\\\\localhost\\Apps\\Clipwell",
          "\\\\128.0.0.1\\C$\\Windows\\x", "C:\\Apps\\v1.2\\x", "C:\\Apps\\.hidden"}) {
        auto r = g.ValidateInstallDir(ok);
        EXPECT_TRUE(r) << ok << ": " << r.error().Text();
    }
    // The comparison methods apply the same reading as ValidateInstallDir: short names and local
    // shares are expanded, and samePath drops the trailing dot and space of "C:\Program Files. "
    // as well as ignoring case.
    EXPECT_TRUE(g.sameOrInside("C:\\PROGRA~1\\Velantra", "C:\\Program Files"));
    EXPECT_TRUE(g.sameOrInside("\\\\localhost\\C$\\Program Files\\Velantra", "C:\\Program Files"));
    EXPECT_TRUE(g.samePath("C:\\Program Files. ", "c:\\program files"));
}

// One guard serves the whole test while the map under it changes; a guard that remembered the
// folders would still refuse them at the later checks.
TEST(Guard, UnsetVariablesBlockNothingAndTheEnvironmentIsReadEachCall) {
    FakeWindows win;
    const Guard g = win.Make();
    EXPECT_FALSE(g.ValidateInstallDir("C:\\Program Files"));
    win.env.erase("ProgramFiles");
    // The fake returns empty text for a missing variable too, so the guard sees no difference
    // between an erased and an empty one.
    win.env["USERPROFILE"] = "";
    EXPECT_TRUE(g.ValidateInstallDir("C:\\Program Files"));
    EXPECT_TRUE(g.ValidateInstallDir("C:\\Users\\ada\\Desktop"));
    // The Desktop, Documents and Downloads folders go away with USERPROFILE, but C:\Users stays,
    // so it does not depend on that variable. The order of the list is checked too.
    EXPECT_EQ(g.blockedExactDirs(),
              (std::vector<std::string>{"C:\\Program Files (x86)", "C:\\ProgramData",
                                        "C:\\Users\\ada\\AppData\\Local\\Temp", "C:\\Temp", "C:\\Users"}));
    win.env.erase("WINDIR");
    win.env.erase("SystemRoot");
    EXPECT_TRUE(g.blockedTrees().empty());
    EXPECT_TRUE(g.ValidateInstallDir("C:\\Windows\\x"));
}

TEST(Guard, PathComparisons) {
    FakeWindows win;
    const Guard g = win.Make();
    EXPECT_TRUE(g.samePath("C:\\App", "c:/app/"));
    // Case folding has to reach beyond ASCII: Ç matches ç and Ö matches ö.
    EXPECT_TRUE(g.samePath("C:\\Çalışma\\ÖZEL", "c:\\çalışma\\özel"));
    EXPECT_TRUE(g.samePath("App", "C:\\Work\\app"));
    EXPECT_FALSE(g.samePath("C:\\App", " "));
    EXPECT_FALSE(g.samePath("C:\\App", "C:\\Apps"));

    EXPECT_TRUE(g.sameOrInside("C:\\App\\sub\\x", "C:\\app"));
    EXPECT_TRUE(g.sameOrInside("C:\\App", "C:\\App\\"));
    // "..foo" is an ordinary name; a test for two leading dots alone would take it for a step
    // upwards.
    EXPECT_TRUE(g.sameOrInside("C:\\App\\..foo", "C:\\App"));
    EXPECT_FALSE(g.sameOrInside("C:\\Apps", "C:\\App"));
    EXPECT_FALSE(g.sameOrInside("C:\\", "C:\\App"));
    EXPECT_FALSE(g.sameOrInside("D:\\App\\x", "C:\\App"));
    EXPECT_FALSE(g.sameOrInside("\\\\srv\\share\\App", "C:\\App"));
    EXPECT_TRUE(g.sameOrInside("\\\\SRV\\Share\\App\\x", "\\\\srv\\share"));

    EXPECT_TRUE(g.isVolumeRoot("c:\\"));
    EXPECT_TRUE(g.isVolumeRoot("C:/"));
    EXPECT_TRUE(g.isVolumeRoot("\\\\srv\\share"));
    EXPECT_FALSE(g.isVolumeRoot("C:\\x"));
    EXPECT_FALSE(g.isVolumeRoot("\\\\srv\\share\\x"));
    EXPECT_FALSE(g.isVolumeRoot("x"));
}

TEST(Guard, SafeTarget) {
    FakeWindows win;
    const Guard g = win.Make();
    // Steps within the package path are resolved before the check, so a/../b.txt is fine because
    // it ends below the folder. A leading separator without a drive or server is dropped: \x.txt
    // means x.txt in the install folder.
    const std::pair<const char*, const char*> ok[] = {
        {"sub/app.exe", "C:\\App\\sub\\app.exe"},
        {"a/../b.txt", "C:\\App\\b.txt"},
        {"..data", "C:\\App\\..data"},
        {"\\x.txt", "C:\\App\\x.txt"},
        {"a\\\\b", "C:\\App\\a\\b"},
    };
    for (auto [rel, want] : ok) {
        auto t = g.SafeTarget("C:\\App\\", rel);
        ASSERT_TRUE(t) << rel << ": " << t.error().Text();
        EXPECT_EQ(*t, want);
    }
    // Refused are empty text, paths that climb out (a/../../x ends one level above), paths with a
    // drive, share or device prefix, and paths that name the install folder itself, such as "." or
    // "/", since a target needs a name of its own below it.
    for (const char* bad : {"", ".", "./", "..", "a/../../x", "../x", "C:\\Windows\\x.dll", "c:/x", "\\\\srv\\share\\x",
                            "//srv/share/x", "\\\\?\\C:\\x", "/", "\\", "/./", "\\.\\"}) {
        auto t = g.SafeTarget("C:\\App", bad);
        ASSERT_FALSE(t) << bad;
        EXPECT_EQ(t.error().Text(), std::string("geçersiz paket yolu: ") + bad);
    }
}

TEST(Guard, TargetParentFollowsLinks) {
    FakeWindows win;
    // One link leaves the install folder and the other stays within it. Only the first may be
    // refused: what counts is where a link leads, not that it is one.
    win.links["C:\\App\\data"] = "D:\\Elsewhere";
    win.links["C:\\App\\cache"] = "C:\\App\\real-cache";
    const Guard g = win.Make();
    EXPECT_TRUE(g.ValidateTargetParent("C:\\App", "C:\\App\\sub\\x.exe"));
    EXPECT_TRUE(g.ValidateTargetParent("C:\\App", "C:\\App\\cache\\x.bin"));
    auto r = g.ValidateTargetParent("C:\\App", "C:\\App\\data\\x.dll");
    ASSERT_FALSE(r);
    // The message names the parent as the caller wrote it, not D:\Elsewhere where it leads.
    EXPECT_EQ(r.error().Text(), "hedef klasör kurulum alanının dışına yönleniyor: C:\\App\\data");
    // An install folder reached through a link is compared by where it really is.
    win.links = {{"C:\\Link", "C:\\Real"}};
    EXPECT_TRUE(g.ValidateTargetParent("C:\\Link", "C:\\Real\\x.exe"));
}

// The real guard over this machine's environment and file system.
class NativeGuard : public ::testing::Test {
protected:
    void SetUp() override {
        // These are the three variables the tests below set. A test that sets another one must add
        // it here, or its value leaks into later tests of the same process.
        for (const char* n : {"ProgramFiles", "USERPROFILE", "WINDIR"}) saved_[n] = platform::Getenv(n);
    }
    void TearDown() override {
        for (const auto& [n, v] : saved_) {
            // An empty saved value is taken to mean the variable was unset, so one that had been
            // set to empty text ends up unset.
            if (v.empty()) (void)platform::Unsetenv(n);
            else (void)platform::Setenv(n, v);
        }
    }
    std::map<std::string, std::string> saved_;
    testsupport::TempDir tmp_;
};

TEST_F(NativeGuard, ReadsTheEnvironmentOnEveryCall) {
    const std::string pf = tmp_ / "Program Files";
    ASSERT_TRUE(platform::MkdirAll(pf));
    ASSERT_TRUE(platform::Setenv("ProgramFiles", pf));
    auto r = installguard::ValidateInstallDir(pf + platform::kPathSeparator);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "bu klasöre doğrudan kurulum güvenli değil: " + pf);
    EXPECT_TRUE(installguard::ValidateInstallDir(platform::JoinPath({pf, "Velantra", "Clipwell"})));

    ASSERT_TRUE(platform::Setenv("USERPROFILE", tmp_.Path()));
    // Desktop has not been created: the refusal comes from the path alone.
    EXPECT_FALSE(installguard::ValidateInstallDir(tmp_ / "Desktop"));
    ASSERT_TRUE(platform::Setenv("WINDIR", tmp_ / "win"));
    auto sys = installguard::ValidateInstallDir(platform::JoinPath({tmp_.Path(), "win", "sub"}));
    ASSERT_FALSE(sys);
    EXPECT_TRUE(sys.error().Text().starts_with("Windows sistem klasörlerine kurulum yapılamaz: "));
    // "winter" begins like "win" but is its sibling, not a folder below it.
    EXPECT_TRUE(installguard::ValidateInstallDir(tmp_ / "winter"));

    ASSERT_TRUE(platform::WriteFile(tmp_ / "file", "x"));
    EXPECT_EQ(installguard::ValidateInstallDir(tmp_ / "file").error().Text(),
              "kurulum yolu bir klasör değil: " + (tmp_ / "file"));
}

#ifdef _WIN32
// What the system itself answers: a real short name, a trailing dot, the local
// administrative share of the drive, a device path.
TEST_F(NativeGuard, ComparesTheFormsTheSystemUses) {
    // A name this long and with spaces does not fit the 8.3 form, so a short name for it has to
    // differ from the name itself.
    const std::string pf = tmp_ / "Long Folder Name";
    ASSERT_TRUE(platform::MkdirAll(platform::JoinPath({pf, "Velantra"})));
    ASSERT_TRUE(platform::Setenv("ProgramFiles", pf));
    std::wstring wide(pf.begin(), pf.end());
    wchar_t shortBuf[MAX_PATH];
    const DWORD n = GetShortPathNameW(wide.c_str(), shortBuf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string shortName(shortBuf, shortBuf + n);
    // On a volume that keeps no short names the call gives back the long one, and the checks below
    // would then prove nothing.
    ASSERT_NE(shortName, pf);
    auto r = installguard::ValidateInstallDir(shortName);
    ASSERT_FALSE(r) << shortName;
    EXPECT_EQ(r.error().Text(), "bu klasöre doğrudan kurulum güvenli değil: " + shortName);
    EXPECT_TRUE(installguard::ValidateInstallDir(shortName + "\\Velantra"));
    EXPECT_TRUE(installguard::ValidateInstallDir(shortName + "\\Velantra\\Clipwell"));  // not there yet
    EXPECT_TRUE(installguard::sameOrInside(shortName + "\\Velantra\\Clipwell", pf));

    ASSERT_TRUE(platform::Setenv("USERPROFILE", tmp_.Path()));
    ASSERT_TRUE(platform::MkdirAll(tmp_ / "Desktop"));
    EXPECT_FALSE(installguard::ValidateInstallDir(tmp_ / "Desktop."));

    ASSERT_TRUE(platform::Setenv("WINDIR", tmp_ / "win"));
    ASSERT_TRUE(platform::MkdirAll(tmp_ / "win"));
    const std::string inWin = platform::JoinPath({tmp_.Path(), "win.", "x"});
    EXPECT_TRUE(installguard::ValidateInstallDir(inWin).error().Text().starts_with("Windows sistem klasörlerine"))
        << inWin;
    // The share is put together by position, so the path has to begin like C:\. For C:\t it
    // becomes \\localhost\C$\t: the letter, a dollar sign, then everything after the colon.
    ASSERT_EQ(tmp_.Path().substr(1, 2), ":\\");
    const std::string share = "\\\\localhost\\" + tmp_.Path().substr(0, 1) + "$" + tmp_.Path().substr(2);
    auto viaShare = installguard::ValidateInstallDir(share + "\\win\\x");
    ASSERT_FALSE(viaShare) << share;
    EXPECT_TRUE(viaShare.error().Text().starts_with("Windows sistem klasörlerine")) << viaShare.error().Text();
    EXPECT_EQ(installguard::ValidateInstallDir("\\\\?\\" + (tmp_ / "apps")).error().Text(),
              "kurulum klasörü adı geçersiz: \\\\?\\" + (tmp_ / "apps"));
    EXPECT_TRUE(installguard::ValidateInstallDir(tmp_ / "apps"));
}
#endif

TEST_F(NativeGuard, SymbolicLinkInsideTheInstallFolderPointingOutside) {
    const std::string inst = tmp_ / "inst";
    const std::string outside = tmp_ / "outside";
    ASSERT_TRUE(platform::MkdirAll(inst));
    ASSERT_TRUE(platform::MkdirAll(outside));
    std::error_code ec;
    // The overload with an error code reports failure without throwing, so a system or account
    // that may not make links skips the test instead of failing it.
    std::filesystem::create_directory_symlink(std::filesystem::u8path(outside),
                                              std::filesystem::u8path(platform::JoinPath({inst, "data"})), ec);
    if (ec) GTEST_SKIP() << "this system makes no symbolic links here: " << ec.message();
    const std::string target = platform::JoinPath({inst, "data", "x.dll"});
    // x.dll does not exist; what matters is the folder it would go into, and that folder is the
    // link.
    auto r = installguard::ValidateTargetParent(inst, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "hedef klasör kurulum alanının dışına yönleniyor: " + platform::JoinPath({inst, "data"}));
    EXPECT_TRUE(installguard::ValidateTargetParent(inst, platform::JoinPath({inst, "x.dll"})));
}

}  // namespace
