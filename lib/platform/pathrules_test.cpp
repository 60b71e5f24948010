#include "platform/pathrules.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(WinPath, Clean) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"C:", "C:."},
        {"C:\\", "C:\\"},
        {"C:/Program Files//Velantra/", "C:\\Program Files\\Velantra"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"a\\..\\..\\b", "..\\b"},
        {"a/./b/.", "a\\b"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
        {"//server/share/", "\\\\server\\share\\"},
        {"\\a\\b\\..", "\\a"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(winpath::Clean(in), out) << in;
}

TEST(WinPath, JoinVolumesAndAbsoluteness) {
    EXPECT_EQ(winpath::Join({"C:\\Users\\ada\\AppData\\Local", "Velantra", "Clipwell"}),
              "C:\\Users\\ada\\AppData\\Local\\Velantra\\Clipwell");
    EXPECT_EQ(winpath::Join({"C:", "x"}), "C:x");
    // A share whose name ends in a colon is no drive: "." stays that share.
    EXPECT_EQ(winpath::Join({"\\\\s.\\:", "."}), "\\\\s.\\:\\");
    EXPECT_EQ(winpath::Join({"\\\\h\\s:", "x"}), "\\\\h\\s:\\x");
    EXPECT_EQ(winpath::Rel("\\\\s.\\:", "\\\\s.\\:\\x"), "x");
    EXPECT_EQ(winpath::Join({"C:\\", "\\x"}), "C:\\x");
    EXPECT_EQ(winpath::Join({"", "bin", "yt-dlp.exe"}), "bin\\yt-dlp.exe");
    EXPECT_EQ(winpath::Join({"", ""}), "");
    EXPECT_EQ(winpath::VolumeName("\\\\host\\share\\dir"), "\\\\host\\share");
    EXPECT_EQ(winpath::VolumeName("c:\\x"), "c:");
    EXPECT_TRUE(winpath::IsAbs("C:\\x"));
    EXPECT_TRUE(winpath::IsAbs("\\\\host\\share\\x"));
    EXPECT_FALSE(winpath::IsAbs("C:x"));
    EXPECT_FALSE(winpath::IsAbs("\\x"));
    EXPECT_FALSE(winpath::IsAbs("x\\y"));
    EXPECT_EQ(winpath::Dir("C:\\a\\b.exe"), "C:\\a");
    EXPECT_EQ(winpath::Dir("C:\\b.exe"), "C:\\");
    EXPECT_EQ(winpath::Dir("b.exe"), ".");
    EXPECT_EQ(winpath::Base("C:\\a\\b.exe"), "b.exe");
    EXPECT_EQ(winpath::Base("C:\\a\\dir\\"), "dir");
    EXPECT_TRUE(winpath::EqualFold("C:\\Program Files", "c:\\PROGRAM FILES"));
    EXPECT_FALSE(winpath::EqualFold("C:\\Program Files", "C:\\Program Files (x86)"));
}

TEST(WinPath, RelAndUnicodeFolding) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"C:\\App", "C:\\App\\sub\\x.exe", "sub\\x.exe"},
        {"c:\\app\\", "C:\\APP", "."},
        {"C:\\App", "C:\\Apps", "..\\Apps"},
        {"C:\\App\\a", "C:\\b", "..\\..\\b"},
        {"\\\\srv\\share", "\\\\SRV\\Share\\x", "x"},
        {"C:\\Çalışma", "c:\\çalışma\\Ö", "Ö"},
    };
    for (auto [base, target, want] : cases) {
        auto r = winpath::Rel(base, target);
        ASSERT_TRUE(r) << base << " -> " << target;
        EXPECT_EQ(*r, want);
    }
    EXPECT_FALSE(winpath::Rel("C:\\App", "D:\\App"));
    EXPECT_FALSE(winpath::Rel("C:\\App", "App"));
    EXPECT_FALSE(winpath::Rel("..\\x", "y"));
    EXPECT_EQ(posixpath::Rel("/a/b", "/a/c/d"), std::optional<std::string>("../c/d"));
    EXPECT_FALSE(posixpath::Rel("/a", "b"));
}

// Names in every script with case pairs compare equal in either case; the
// foldings that are not one code point to one (ß, İ) or belong to one language
// only (dotless ı) do not apply, as in Windows.
TEST(WinPath, UnicodeFoldingCoversEveryScript) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"ÇĞİÖŞÜ ΑΒΓ АБВ", "çğİöşü αβγ абв", true},
        {"Ștefan Țara", "ștefan țara", true},                 // Latin Extended-B (Romanian)
        {"Əliyev", "əliyev", true},                           // Azerbaijani schwa
        {"ΆΈΉΊΌΎΏ", "άέήίόύώ", true},                         // accented Greek capitals
        {"ΣΟΦΟΣ", "σοφος", true},                             // final sigma
        {"ԀԂԄ Ӂ", "ԁԃԅ ӂ", true},                              // Cyrillic Supplement
        {"ᲒᲘᲝᲠᲒᲘ Ⴁ", "გიორგი ⴁ", true},                       // Georgian Mtavruli and Asomtavruli
        {"ᏣᎳᎩ", "ꮳꮃꭹ", true},                                 // Cherokee (folds to capitals)
        {"ⰀⰁ ꙀꙂ", "ⰰⰱ ꙁꙃ", true},                             // Glagolitic, Cyrillic Extended-B
        {"𐐀𐐁 𞤀", "𐐨𐐩 𞤢", true},                                // outside the Basic Multilingual Plane
        {"ẞ", "ß", true},                                     // capital sharp s
        {"Kelvin K Å", "kelvin k å", true},                   // Kelvin and Ångström signs
        {"I", "ı", false},
        {"İ", "i", false},
        {"ß", "ss", false},
        {"Ștefan", "stefan", false},
        {"abc", "abcd", false},
    };
    for (auto [a, b, want] : cases) {
        EXPECT_EQ(winpath::EqualFoldUnicode(a, b), want) << a << " / " << b;
        EXPECT_EQ(winpath::EqualFoldUnicode(b, a), want) << b << " / " << a;
    }
    EXPECT_EQ(winpath::Rel("C:\\Users\\Ștefan", "c:\\users\\ștefan\\Ə"), std::optional<std::string>("Ə"));
}

// Bytes that are no well-formed UTF-8 compare as themselves: an overlong "\"
// is no separator, and a code above U+10FFFF is not the stray byte it would
// otherwise decode to.
TEST(WinPath, MalformedUTF8ComparesAsItsBytes) {
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {"a\xe0\x81\x9cz", "a\\z", false},       // an overlong separator in three bytes
        {"\xc1\x81", "a", false},                     // overlong "A" in two bytes
        {"\xf0\x80\x81\x81", "A", false},             // and in four
        {"\xf4\x90\x82\x80", "\x80", false},          // above U+10FFFF against a stray byte
        {"x\xe0\x81\x81", "X\xe0\x81\x81", true},
    };
    for (auto [a, b, want] : cases) {
        EXPECT_EQ(winpath::EqualFoldUnicode(a, b), want) << a << " / " << b;
        EXPECT_EQ(winpath::EqualFoldUnicode(b, a), want) << b << " / " << a;
    }
    // A share whose name ends in an overlong separator is another share, not the
    // root of the one before it.
    EXPECT_EQ(winpath::Rel("\\\\h\\s\xe0\x81\x9c", "\\\\h\\s\\"), std::nullopt);
}

TEST(PosixPath, CleanJoinDirBase) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."}, {"/", "/"}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../x", "../../x"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(posixpath::Clean(in), out) << in;
    EXPECT_EQ(posixpath::Join({"/home/ada", ".cache", "Velantra"}), "/home/ada/.cache/Velantra");
    EXPECT_EQ(posixpath::Join({".", "Velantra", "Clipwell"}), "Velantra/Clipwell");
    EXPECT_EQ(posixpath::Dir("/usr/bin/ls"), "/usr/bin");
    EXPECT_EQ(posixpath::Dir("ls"), ".");
    EXPECT_EQ(posixpath::Base("/usr/bin/"), "bin");
}

}  // namespace
