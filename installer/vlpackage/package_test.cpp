/*
 * Checks the package format from both ends: carriers made by the builder must read back unchanged,
 * and carriers put together by hand must fail or pass at a chosen step. Footer, Carrier and LE64
 * write the trailer without EncodeTrailer, so a fault can be placed in one field while the rest
 * stays correct, and Zip makes archives with chosen entries. Tests that need a file write it
 * through the fixture's temporary folder; those for manifests and product names work in memory.
 */
#include "vlpackage/package.h"

#include <gtest/gtest.h>

#include "core/io.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "support/testsupport.h"
#include "vlpackage/builder.h"
#include "zip/zip.h"

namespace {

using vlpackage::DecodeManifest;
using vlpackage::ReadAppendedPackage;

// Takes a signed value so that a test can write a negative length: -5 becomes FB followed by seven
// FF bytes.
std::string LE64(std::int64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
    return out;
}

// stub + package + footer + its length + magic, with the footer text given.
std::string Carrier(std::string_view stub, std::string_view pkg, std::string_view footer) {
    return std::string(stub) + std::string(pkg) + std::string(footer) + LE64(static_cast<std::int64_t>(footer.size())) +
           std::string(vlpackage::kMagic);
}

// An empty digest means the right one for pkg; a test passes its own to make the hash check fail.
std::string Footer(std::string_view pkg, std::string digest = "") {
    if (digest.empty()) digest = crypto::HexSum256(pkg);
    return "{\"version\":1,\"package_size\":" + std::to_string(pkg.size()) + ",\"package_sha256\":\"" + digest + "\"}";
}

// EXPECT records a failure and goes on; ASSERT cannot be used here because it needs a function
// that returns void.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    core::StringWriter out;
    zip::Writer w(out);
    for (const auto& [name, data] : entries) EXPECT_TRUE(w.Add(name, data));
    EXPECT_TRUE(w.Close());
    return out.Data();
}

// One payload file is empty, sits in a subfolder and has "<", "&" and ">" in its name, so the
// round trip covers zero-length content and JSON escaping.
vlpackage::BuildInput SampleInput() {
    vlpackage::BuildInput in;
    in.manifest.GeneratedAt = "2026-05-01T10:00:00+03:00";
    in.manifest.Product = {"Clipwell", "1.0.1", "Velantra", "Velantra", "VelantraClipwell.exe"};
    in.manifest.Install.DefaultDir = "$ProgramFiles\\%CompanyName%\\%ProductName%";
    in.manifest.Install.DesktopShortcut = true;
    in.payload = {{"VelantraClipwell.exe", "main program"}, {"updater.exe", "updater"}, {"docs/ok <&>.txt", ""}};
    in.uninstaller = "uninstaller bytes";
    return in;
}

class PackageTest : public ::testing::Test {
protected:
    std::string Write(std::string_view name, std::string_view bytes) {
        std::string p = dir_ / name;
        EXPECT_TRUE(platform::WriteFile(p, bytes));
        return p;
    }
    testsupport::TempDir dir_;
};

TEST_F(PackageTest, BuiltCarrierReadsBackWithItsManifest) {
    auto built = vlpackage::BuildPackage(SampleInput());
    ASSERT_TRUE(built) << built.error().Text();
    auto pkg = ReadAppendedPackage(Write("setup.exe", vlpackage::MakeCarrier("MZ stub", built->zipBytes)));
    ASSERT_TRUE(pkg) << pkg.error().Text();
    EXPECT_EQ(pkg->Bytes, built->zipBytes);
    EXPECT_EQ(pkg->Version, 1);
    EXPECT_EQ(pkg->Size, static_cast<std::int64_t>(built->zipBytes.size()));
    EXPECT_EQ(pkg->SHA256, crypto::HexSum256(built->zipBytes));

    auto m = DecodeManifest(pkg->Bytes);
    ASSERT_TRUE(m) << m.error().Text();
    // Compares every field through the defaulted operator==, so a field missing from a Fields list
    // would show here if the sample or the builder sets it.
    EXPECT_EQ(*m, built->manifest);
    EXPECT_EQ(m->Schema, "com.velantra.installer.package.v1");
    EXPECT_EQ(m->Install.UninstallFileName, "Uninstall.exe");
    ASSERT_EQ(m->Files.size(), 3u);
    EXPECT_EQ(m->Files[0].Path, "VelantraClipwell.exe");
    EXPECT_EQ(m->Files[0].Size, 12);
    EXPECT_EQ(m->Files[0].SHA256, crypto::HexSum256("main program"));
    EXPECT_EQ(m->Payload.HashAlgorithm, "sha256-tree-v1");
    // The tree hash is computed again from the decoded file list, which ties the stored value to
    // the order and digests in the manifest.
    EXPECT_EQ(m->Payload.Hash, vlpackage::PayloadTreeHash(m->Files));

    // The archive holds exactly the documented entries, in the shipped order.
    auto archive = zip::Archive::OpenMemory(pkg->Bytes);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (const auto& e : archive->Entries()) {
        names.push_back(e.Name);
        EXPECT_EQ(e.Method, zip::Deflate);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vl-manifest.json", "license.txt", "Uninstall.exe",
                                               "payload/VelantraClipwell.exe", "payload/updater.exe",
                                               "payload/docs/ok <&>.txt"}));
}

// Each input passes the checks that come before the one it is meant for, so the error text shows
// which check stopped it and that their order has not changed.
TEST_F(PackageTest, ReaderFailuresInTheirOrder) {
    const std::string pkg = Zip({{"vl-manifest.json", "{}"}});
    std::string changed = pkg;
    // One flipped bit leaves the size as it was, so only the digest can tell the difference.
    changed[changed.size() / 2] ^= 0x01;
    std::string upper = crypto::HexSum256(pkg);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string magic(vlpackage::kMagic);
    const std::string sizeOnly = "{\"version\":1,\"package_sha256\":\"" + crypto::HexSum256(pkg) + "\"}";
    // Used with an empty stub: a size 8 above the real one puts the start at -8. The digest is not
    // reached.
    const std::string tooBig = "{\"package_size\":" + std::to_string(pkg.size() + 8) + ",\"package_sha256\":\"x\"}";

    // "L beyond the file" is 24 bytes long: 24 - 5 - 20 = -1, one byte too few, while the 19 byte
    // input is one short of a trailer.
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;  // "" for a JSON error
    } cases[] = {
        {"19 bytes", std::string(19, 'x'), "VL paket bilgisi bulunamadı"},
        {"no package", std::string(4096, 'M'), "VL paket imzası bulunamadı"},
        {"20 bytes, L = 0", LE64(0) + magic, "VL paket footer bilgisi geçersiz"},
        {"negative L", "stub" + LE64(-5) + magic, "VL paket footer bilgisi geçersiz"},
        {"L beyond the file", "stub" + LE64(5) + magic, "VL paket footer bilgisi geçersiz"},
        {"footer not JSON", Carrier("stub", pkg, "{not json"), ""},
        {"no package_size", Carrier("stub", pkg, sizeOnly), "VL paket boyutu geçersiz"},
        {"package_size 0", Carrier("stub", pkg, "{\"package_size\":0}"), "VL paket boyutu geçersiz"},
        {"package_size too large", Carrier("", pkg, tooBig), "VL paket konumu geçersiz"},
        {"upper-case digest", Carrier("stub", pkg, Footer(pkg, upper)), "VL paket hash doğrulaması başarısız"},
        {"one changed byte", Carrier("stub", changed, Footer(pkg)), "VL paket hash doğrulaması başarısız"},
    };
    for (const auto& c : cases) {
        auto r = ReadAppendedPackage(Write("carrier.bin", c.bytes));
        ASSERT_FALSE(r) << c.name;
        if (c.want.empty()) {
            EXPECT_TRUE(r.error().Text().starts_with("json: ")) << c.name << ": " << r.error().Text();
        } else {
            EXPECT_EQ(r.error().Text(), c.want) << c.name;
        }
    }
    // The error must still carry the system code, which Is looks for along the chain of causes.
    auto missing = ReadAppendedPackage(dir_ / "absent.exe");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory)) << missing.error().Text();
}

// Version 2 and the unknown "signature" key must not stop the reader; it hands the version on for
// the caller to see.
TEST_F(PackageTest, FooterVersionAndExtraKeysAreNotChecked) {
    const std::string pkg = Zip({{"vl-manifest.json", "{\"product\":{\"name\":\"X\"}}"}});
    const std::string footer = "{\"version\":2,\"package_size\":" + std::to_string(pkg.size()) +
                               ",\"package_sha256\":\"" + crypto::HexSum256(pkg) + "\",\"signature\":\"later\"}";
    auto r = ReadAppendedPackage(Write("v2.exe", Carrier("stub", pkg, footer)));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Version, 2);
    EXPECT_EQ(r->Bytes, pkg);
}

// A copy under payload/, a name in other letter case and an archive without a manifest must all
// give the same not-found error.
TEST(DecodeManifest, FindsOnlyTheExactRootEntry) {
    for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"payload/vl-manifest.json", "{}"}},
             {{"VL-Manifest.json", "{}"}},
             {{"license.txt", ""}},
         }) {
        auto m = DecodeManifest(Zip(entries));
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().Text(), "vl-manifest.json paket içinde bulunamadı");
    }
    // The prefix tells which layer failed: "zip: " for bytes that are no archive, "json: " for a
    // number where schema expects a string.
    auto notZip = DecodeManifest("this is no archive");
    ASSERT_FALSE(notZip);
    EXPECT_TRUE(notZip.error().Text().starts_with("zip: ")) << notZip.error().Text();
    auto badJson = DecodeManifest(Zip({{"vl-manifest.json", "{\"schema\": 5}"}}));
    ASSERT_FALSE(badJson);
    EXPECT_TRUE(badJson.error().Text().starts_with("json: ")) << badJson.error().Text();
}

// Keys match in any letter case, unknown keys are skipped and absent fields keep their defaults.
TEST(DecodeManifest, LenientReadingAndTheRecordForm) {
    auto m = DecodeManifest(Zip({{"vl-manifest.json",
                                  "{\"SCHEMA\":\"s\",\"Product\":{\"Name\":\"Clip<well>\",\"main_exe\":\"a/b.exe\"},"
                                  "\"future\":{\"x\":1},\"install\":{\"start_menu\":true}}"}}));
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Schema, "s");
    EXPECT_EQ(m->Product.Name, "Clip<well>");
    EXPECT_TRUE(m->Install.StartMenu);
    EXPECT_TRUE(m->Files.empty());

    // The record: snake-case keys in field order, every field present, an empty
    // list as null, "<" ">" "&" escaped, no final newline.
    const std::string text = vlpackage::EncodeManifest(*m);
    // Manifest has no place for an unknown key, so writing it again drops the key.
    EXPECT_EQ(text.find("future"), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"Clip\\u003cwell\\u003e\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"files\": null\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"generated_at\": \"\""), std::string::npos);
    EXPECT_LT(text.find("\"schema\""), text.find("\"generated_at\""));
    EXPECT_LT(text.find("\"brand\""), text.find("\"files\""));
    EXPECT_NE(text.back(), '\n');
}

TEST(ProductName, BlankOrPathLikeNamesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "ürün adı boş"},
        {" \t ", "ürün adı boş"},
        {"..", "ürün adı geçersiz: .."},
        {"a\\b", "ürün adı geçersiz: a\\b"},
        {"..\\..\\Desktop", "ürün adı geçersiz: ..\\..\\Desktop"},
        {"a/b", "ürün adı geçersiz: a/b"},
        // Names Windows would cut, shorten or read as a device.
        {"...", "ürün adı geçersiz: ..."},
        {". .", "ürün adı geçersiz: . ."},
        {"Clipwell.", "ürün adı geçersiz: Clipwell."},
        {"Clipwell ", "ürün adı geçersiz: Clipwell "},
        {"Clip\x01well", "ürün adı geçersiz: Clip\x01well"},
        {"Clip:well", "ürün adı geçersiz: Clip:well"},
        {"Clip*", "ürün adı geçersiz: Clip*"},
        {"nul", "ürün adı geçersiz: nul"},
        {"Con.txt", "ürün adı geçersiz: Con.txt"},
        {"LPT1", "ürün adı geçersiz: LPT1"},
    };
    // The message quotes the name untrimmed, which is why "Clipwell " keeps its space in the
    // expected text.
    for (auto [name, want] : cases) {
        auto r = vlpackage::ValidateProductName(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().Text(), want);
    }
    // Near misses that must pass: a dot inside the name, a stem that only begins with CON, and COM
    // followed by two digits.
    EXPECT_TRUE(vlpackage::ValidateProductName("Clipwell"));
    EXPECT_TRUE(vlpackage::ValidateProductName("O'Brien Video İndirici"));
    EXPECT_TRUE(vlpackage::ValidateProductName("Clipwell 2.0 Pro"));
    EXPECT_TRUE(vlpackage::ValidateProductName("Console"));
    EXPECT_TRUE(vlpackage::ValidateProductName("COM10"));
    // A NUL inside the name (as a record's "\u0000" decodes) is refused too.
    EXPECT_FALSE(vlpackage::ValidateProductName(std::string("Clip\0well", 9)));
    auto in = SampleInput();
    in.manifest.Product.Name = " ";
    EXPECT_FALSE(vlpackage::BuildPackage(in));
}

}  // namespace
