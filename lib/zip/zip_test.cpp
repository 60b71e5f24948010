/*
 * Runs the ZIP reader and writer over fixture archives and over archives built in memory and then
 * damaged or rearranged. Build collects the writer's output in a string, and Get32, Set32 and
 * CentralDir reach header fields in it by fixed offsets. Three stages of failure are kept apart: a
 * broken directory fails OpenMemory, a bad local header or data range fails Open, and wrong
 * content fails only while the entry is read. OpenMemory does not copy its bytes, so the tests
 * keep the string in a local that outlives the archive.
 */
#include "zip/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fs.h"
#include "support/testsupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The contents written by tests/fixtures/make_zip_fixtures.py.
std::string FixtureText() {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the fixture\n";
    return s;
}
// The bytes go 3, 10, 17 and so on. As 7 and 256 share no factor, every run of 256 bytes holds all
// byte values, zero and line ends included, and 70000 bytes do not fit a 16-bit length.
std::string FixtureBinary() {
    std::string s(70000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

std::string FixturePath(std::string_view name) {
    return platform::JoinPath({testsupport::BuildBinDir(), "testdata", "zip", name});
}

// Takes the first entry of that name. A failure to open and a failure to read both come back as
// the error, so the callers' value_or("?") turns either into a plain mismatch.
core::Result<std::string> ReadEntry(const zip::Archive& a, std::string_view name) {
    for (const auto& e : a.Entries()) {
        if (e.Name != name) continue;
        auto r = a.Open(e);
        if (!r) return core::Fail(r.error());
        return core::ReadAll(**r);
    }
    return core::Fail("no entry " + std::string(name));
}

// Keeps the directory's order, so comparing the result checks the order of the entries as well as
// their names.
std::vector<std::string> Names(const zip::Archive& a) {
    std::vector<std::string> out;
    for (const auto& e : a.Entries()) out.push_back(e.Name);
    return out;
}

// Close has to run before Data is taken, since it writes the central directory. The callback
// returns void because ASSERT_TRUE needs that; a failed one leaves only the callback, and Build
// still closes the archive.
std::string Build(const std::function<void(zip::Writer&)>& fill) {
    core::StringWriter out;
    zip::Writer w(out);
    fill(w);
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// ZIP fields have no alignment, hence memcpy instead of a cast. The value is in the host's byte
// order, which matches the format on a little-endian machine. Four bytes must lie at the offset.
std::uint32_t Get32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
// Overwrites in place, so the length and the other offsets in the archive stay valid after a
// patch.
void Set32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
// Offset of the first central directory record in an archive with no comment.
std::size_t CentralDir(const std::string& zip) { return Get32(zip, zip.size() - 6); }

TEST(ZipReader, ArchivesOfOtherWritersFromFileAndMemory) {
    struct Case {
        const char* file;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"infozip.zip", {"pkg/", "pkg/readme.txt", "pkg/tiny", "pkg/bin/", "pkg/bin/tool.exe"}},
        {"zip64.zip", {"pkg/", "pkg/readme.txt", "pkg/tiny", "pkg/bin/", "pkg/bin/tool.exe"}},
        {"python.zip", {"bin/", "bin/tool.exe", "readme.txt", "klasör/çıktı.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = platform::ReadFile(FixturePath(c.file));
        ASSERT_TRUE(bytes) << bytes.error().Text();
        auto fromFile = zip::Archive::OpenFile(FixturePath(c.file));
        auto fromMemory = zip::Archive::OpenMemory(*bytes);
        // Both ways of opening must give the same results, so one set of checks runs over the two.
        for (auto* a : {&fromFile, &fromMemory}) {
            ASSERT_TRUE(*a) << (*a).error().Text();
            EXPECT_EQ(Names(**a), c.names);
            // The first name tells the layout: archives starting with "pkg/" keep their files
            // under it, while python.zip has readme.txt at the top.
            std::string prefix = c.names[0] == "pkg/" ? "pkg/" : "";
            EXPECT_EQ(ReadEntry(**a, prefix + "readme.txt").value_or("?"), FixtureText());
            EXPECT_EQ(ReadEntry(**a, prefix + "bin/tool.exe").value_or("?"), FixtureBinary());
            EXPECT_TRUE((*a)->Entries()[0].IsDir());
            EXPECT_FALSE((*a)->Entries()[1].IsDir());
        }
    }
    auto py = zip::Archive::OpenFile(FixturePath("python.zip"));
    ASSERT_TRUE(py);
    EXPECT_EQ(ReadEntry(*py, "klasör/çıktı.txt").value_or("?"), "Türkçe");
    auto info = zip::Archive::OpenFile(FixturePath("infozip.zip"));
    ASSERT_TRUE(info);
    EXPECT_EQ(ReadEntry(*info, "pkg/tiny").value_or("?"), "x");
    EXPECT_EQ(info->Entries()[1].Mode(), 0644u);
    EXPECT_EQ(info->Entries()[0].Mode(), 0755u);
}

TEST(ZipWriter, RoundTripsStoredDeflatedEmptyAndFolders) {
    // The pattern repeats every 251 bytes, so it compresses well. As 251 is no power of two, a
    // block of such a size that is lost or repeated shifts the pattern and shows in the
    // comparison.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    std::string bytes = Build([&](zip::Writer& w) {
        // The name is given without a slash and must be listed as "d/", which is what marks it as
        // a folder.
        ASSERT_TRUE(w.AddDir("d"));
        ASSERT_TRUE(w.Add("d/big.bin", big, zip::Deflate));
        ASSERT_TRUE(w.Add("stored.txt", "plain", zip::Store, 0755));
        ASSERT_TRUE(w.Add("empty", "", zip::Deflate));
        ASSERT_TRUE(w.Add("ünlü.txt", "ç", zip::Store));
    });
    auto a = zip::Archive::OpenMemory(bytes);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_THAT(Names(*a), ElementsAre("d/", "d/big.bin", "stored.txt", "empty", "ünlü.txt"));
    EXPECT_TRUE(a->Entries()[0].IsDir());
    EXPECT_EQ(a->Entries()[1].Method, zip::Deflate);
    EXPECT_LT(a->Entries()[1].CompressedSize, big.size());
    EXPECT_EQ(a->Entries()[2].Mode(), 0755u);
    // Bit 11 of the flags says that the name is UTF-8.
    EXPECT_EQ(a->Entries()[4].Flags & 0x800, 0x800);
    EXPECT_EQ(ReadEntry(*a, "d/big.bin").value_or("?"), big);
    EXPECT_EQ(ReadEntry(*a, "stored.txt").value_or("?"), "plain");
    // The "?" fallback tells an entry that reads as empty from one that fails.
    EXPECT_EQ(ReadEntry(*a, "empty").value_or("?"), "");

    // The same bytes read back from a file.
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::WriteFile(dir / "w.zip", bytes));
    auto again = zip::Archive::OpenFile(dir / "w.zip");
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadEntry(*again, "d/big.bin").value_or("?"), big);
}

// A name may hold any bytes, a ZIP64 locator's signature too. Written last, it
// lies right where a locator would: the archive still reads by its end record.
TEST(ZipWriter, NameLikeAZip64LocatorBeforeTheEndRecord) {
    // The literals are split because a hex escape takes in every hex digit after it: "\x07" joined
    // to "0123" would be one escape. Signature and digits make 20 bytes, the size of a ZIP64
    // locator.
    const std::string name = std::string("x") + "PK\x06\x07" + "0123456789abcdef";
    const std::string bytes = Build([&](zip::Writer& w) {
        ASSERT_TRUE(w.Add("first.txt", "one", zip::Deflate));
        ASSERT_TRUE(w.Add(name, "two", zip::Store));
    });
    // Guards the premise: the end record takes the last 22 bytes and the name's last 20 lie just
    // before it. Anything written after the name would move the signature and leave the test
    // without its point.
    ASSERT_EQ(bytes.substr(bytes.size() - 22 - 20, 4), "PK\x06\x07");
    auto a = zip::Archive::OpenMemory(bytes);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_THAT(Names(*a), ElementsAre("first.txt", name));
    EXPECT_EQ(ReadEntry(*a, name).value_or("?"), "two");
}

TEST(ZipReader, DamagedContentIsAnErrorAtTheEndOfTheEntry) {
    const std::string content = "The quick brown fox jumps over the lazy dog, again and again.";
    struct Case {
        const char* what;
        zip::Method method;
        std::function<void(std::string&)> damage;
        const char* error;
    };
    // Content starts at 31: 30 bytes of local header and the one-byte name "f". Five further on,
    // the "u" of "quick" becomes "U". In the central record the CRC-32 is at 16 and the
    // uncompressed size at 24; the sizes 10 and 1000 lie on either side of the real 61.
    const Case cases[] = {
        {"stored byte flipped", zip::Store, [](std::string& z) { z[30 + 1 + 5] ^= 0x20; }, "zip: checksum error"},
        {"recorded CRC wrong", zip::Deflate,
         [](std::string& z) {
             std::size_t cd = CentralDir(z);
             // Only the central record changes. The local header keeps the right CRC-32, so the
             // expected error shows that the directory's value is the one compared.
             Set32(z, cd + 16, Get32(z, cd + 16) ^ 1);
         },
         "zip: checksum error"},
        {"recorded size too small", zip::Deflate, [](std::string& z) { Set32(z, CentralDir(z) + 24, 10); },
         "larger than its record"},
        {"recorded size too large", zip::Store, [&](std::string& z) { Set32(z, CentralDir(z) + 24, 1000); },
         "shorter than its record"},
        {"deflate stream garbled", zip::Deflate,
         [](std::string& z) {
             // With 0xff first, the block type bits are 11, which Deflate reserves, so the stream
             // is invalid from its first block.
             for (int i = 0; i < 8; ++i) z[30 + 1 + i] = static_cast<char>(0xff);
         },
         "zip:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string z = Build([&](zip::Writer& w) { ASSERT_TRUE(w.Add("f", content, c.method)); });
        c.damage(z);
        auto a = zip::Archive::OpenMemory(z);
        ASSERT_TRUE(a) << a.error().Text();
        // Opening still succeeds, since the damage lies in the content or its recorded size and
        // CRC-32. The error must come from ReadAll.
        auto r = a->Open(a->Entries()[0]);
        ASSERT_TRUE(r) << r.error().Text();
        auto data = core::ReadAll(**r);
        ASSERT_FALSE(data);
        EXPECT_THAT(data.error().Text(), HasSubstr(c.error));
    }
}

TEST(ZipReader, BrokenStructureIsRefused) {
    const std::string good = Build([](zip::Writer& w) {
        ASSERT_TRUE(w.Add("a.txt", std::string(5000, 'a'), zip::Deflate));
        ASSERT_TRUE(w.Add("b.txt", "bbbb", zip::Store));
    });
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool opens;  // the directory still reads; the failure comes from the entry
        const char* error;
    };
    // Offsets in a central record: flags 8, method 10, compressed size 20, name length 28, local
    // header offset 42. A name length of 255 overruns a directory of two 51-byte records. The
    // large values stay below 0xffffffff, which would send the reader to ZIP64 fields instead of
    // the plain range check.
    const Case cases[] = {
        {"empty", [](std::string& z) { z.clear(); }, false, "zip: not a valid zip file"},
        {"truncated", [](std::string& z) { z.resize(z.size() / 2); }, false, "zip: not a valid zip file"},
        {"central record signature", [](std::string& z) { z[CentralDir(z)] = 'X'; }, false,
         "zip: not a valid zip file"},
        {"entry count above the directory",
         [](std::string& z) {
             // Both entry counts of the end record, total and on this disk, are raised to 50, so
             // they agree with each other but not with the two records present.
             z[z.size() - 12] = 50;
             z[z.size() - 14] = 50;
         },
         false, "zip: not a valid zip file"},
        {"directory offset past the end", [](std::string& z) { Set32(z, z.size() - 6, 0x7fffffff); }, false,
         "zip: not a valid zip file"},
        {"name length past the directory", [](std::string& z) { z[CentralDir(z) + 28] = char(0xff); }, false,
         "zip: not a valid zip file"},
        {"data runs past the end", [](std::string& z) { Set32(z, CentralDir(z) + 20, 0x7ffffff0); }, true,
         "runs past the end"},
        {"header offset past the end", [](std::string& z) { Set32(z, CentralDir(z) + 42, 0x7ffffff0); }, true,
         "runs past the end"},
        {"local header signature", [](std::string& z) { z[0] = 'X'; }, true, "zip: not a valid zip file"},
        {"unknown method", [](std::string& z) { z[CentralDir(z) + 10] = 99; }, true,
         "unsupported compression method 99"},
        {"encrypted", [](std::string& z) { z[CentralDir(z) + 8] = 1; }, true, "encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string z = good;
        c.damage(z);
        auto a = zip::Archive::OpenMemory(z);
        if (!c.opens) {
            ASSERT_FALSE(a);
            EXPECT_THAT(a.error().Text(), HasSubstr(c.error));
            continue;
        }
        ASSERT_TRUE(a) << a.error().Text();
        // The damage in these cases is to the first entry or its record, so that is the one to
        // open.
        auto r = a->Open(a->Entries()[0]);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
    }
}

// Forms that Info-ZIP's unzip, Python's zipfile and Go's archive/zip read: an
// archive behind a program whose offsets count from the archive's own start,
// and an end record with a wrong directory size but the right entry count.
// What protects us stays: entry data inside the archive and before the
// directory, sizes and CRC-32 checked.
TEST(ZipReader, ReadsWhatOtherReadersReadBehindAPrefixOrWithAWrongDirectorySize) {
    // Stored later without compression, so the text can be found in the archive's bytes and
    // changed there.
    const std::string text(5000, 't');
    const std::string archive = Build([&](zip::Writer& w) {
        ASSERT_TRUE(w.Add("bin/tool.exe", FixtureBinary(), zip::Deflate));
        ASSERT_TRUE(w.Add("readme.txt", text, zip::Store));
    });
    const std::string stub = "MZ" + std::string(3000, '\x90');
    const std::size_t sizeField = archive.size() - 10;  // the end record's directory size (no comment)
    struct Case {
        const char* what;
        std::function<std::string()> make;
    };
    // The real directory size is 114: records of 46 + 12 and 46 + 10 bytes. Counting back from the
    // end record by the recorded size would land 20 bytes inside the directory for 94, 7 bytes
    // before it for 121, and on the end record itself for 0.
    const Case cases[] = {
        {"behind a program, offsets from the archive's start", [&] { return stub + archive; }},
        {"directory size too small",
         [&] {
             std::string z = archive;
             Set32(z, sizeField, Get32(z, sizeField) - 20);
             return z;
         }},
        {"directory size too large",
         [&] {
             std::string z = archive;
             Set32(z, sizeField, Get32(z, sizeField) + 7);
             return z;
         }},
        {"directory size zero",
         [&] {
             std::string z = archive;
             Set32(z, sizeField, 0);
             return z;
         }},
        {"behind a program, offsets from the file's start",
         [&] {
             // As "zip -A" leaves it: every offset moved by the prefix.
             std::string z = stub + archive;
             const std::size_t cd = stub.size() + CentralDir(archive);
             // Walks the central records by their signature and stops at the end record, whose
             // signature differs.
             for (std::size_t at = cd; Get32(z, at) == 0x02014b50;) {
                 // The first entry's offset goes from 0 to 3002, the length of the stub.
                 Set32(z, at + 42, Get32(z, at + 42) + static_cast<std::uint32_t>(stub.size()));
                 // A record is 46 bytes plus the name here, as these have no extra field or
                 // comment. The casts keep length bytes of 0x80 and above from turning negative.
                 at += 46 + static_cast<unsigned char>(z[at + 28]) + (static_cast<unsigned char>(z[at + 29]) << 8);
             }
             // The end record's directory offset has to move too, or it would disagree with the
             // entries' offsets.
             Set32(z, z.size() - 6, Get32(z, z.size() - 6) + static_cast<std::uint32_t>(stub.size()));
             return z;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string z = c.make();
        auto a = zip::Archive::OpenMemory(z);
        ASSERT_TRUE(a) << a.error().Text();
        EXPECT_EQ(Names(*a), (std::vector<std::string>{"bin/tool.exe", "readme.txt"}));
        EXPECT_EQ(ReadEntry(*a, "bin/tool.exe").value_or("?"), FixtureBinary());
        EXPECT_EQ(ReadEntry(*a, "readme.txt").value_or("?"), text);
    }

    // Behind a prefix the checks still hold: damaged data, and data that would
    // run into the directory.
    std::string damaged = stub + archive;
    // The find gives the position within the archive alone, so the stub's length is added to reach
    // the same byte behind the prefix.
    damaged[stub.size() + archive.find(text) + 10] = 'X';
    auto d = zip::Archive::OpenMemory(damaged);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_THAT(ReadEntry(*d, "readme.txt").error().Text(), HasSubstr("checksum error"));
    std::string overlapping = stub + archive;
    const std::size_t second = stub.size() + CentralDir(archive) + 46 + std::string("bin/tool.exe").size();
    // Makes sure the computed position is the second record before a field in it is overwritten.
    ASSERT_EQ(Get32(overlapping, second), 0x02014b50u);
    // The data would end 100 bytes past the directory's start, yet inside the buffer, where 114 +
    // 22 bytes follow. Only a limit at the directory catches this; one at the end of the file
    // would not.
    Set32(overlapping, second + 20, static_cast<std::uint32_t>(text.size() + 100));  // compressed size
    auto o = zip::Archive::OpenMemory(overlapping);
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_THAT(ReadEntry(*o, "readme.txt").error().Text(), HasSubstr("runs past the end"));
    // A wrong size that also hides the count's records is still refused.
    std::string wrongCount = archive;
    // Three entries are claimed in both counts while two records exist.
    wrongCount[wrongCount.size() - 12] = 3;
    wrongCount[wrongCount.size() - 14] = 3;
    EXPECT_FALSE(zip::Archive::OpenMemory(wrongCount));
}

TEST(ZipReader, TruncatedFixtureFileAndMissingFile) {
    auto bytes = platform::ReadFile(FixturePath("zip64.zip"));
    ASSERT_TRUE(bytes);
    testsupport::TempDir dir;
    // An end record without a comment is 22 bytes, so cutting 30 removes it whole, with some of
    // what stands before it.
    ASSERT_TRUE(platform::WriteFile(dir / "cut.zip", bytes->substr(0, bytes->size() - 30)));
    auto cut = zip::Archive::OpenFile(dir / "cut.zip");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Text(), "zip: not a valid zip file");
    auto missing = zip::Archive::OpenFile(dir / "none.zip");
    ASSERT_FALSE(missing);
    // A file that cannot be found keeps its system error code, so callers can tell it from a
    // damaged archive.
    EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
}

}  // namespace
