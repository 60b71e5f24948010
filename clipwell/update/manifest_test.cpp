/*
 * Pins the behaviour of the signed feed document from decoding through validation to the signature
 * and digest checks. Four of the tests start from ValidManifest, alter it and look at the outcome,
 * and failures are mostly compared by their exact text, so a reworded message breaks them. The
 * signature tests set the fields first, then call Sign, then verify that manifest or a changed
 * copy. In the validation and address tables an empty expected text means the input is accepted.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "encoding/base64.h"
#include "support/testkeys.h"

namespace {

using updatetest::TestKey;
using updatetest::ValidManifest;

// The expected text is spelled out in full because these are the bytes that get signed: a change
// in member order, spacing or escaping would make signatures over the old form fail. Spaces around
// the product and digest stay, and the Signature text must not appear.
TEST(ManifestPayload, IsTheCanonicalCompactForm) {
    update::Manifest m;
    m.ProductID = " velantra-clipwell ";  // untrimmed
    m.LatestVersion = "1.2.0";
    m.MinimumSupportedVersion = "1.0";
    m.Mandatory = true;
    m.Title = "Sürüm <2> & \"yeni\"";
    m.Message = "a\\b\n\t\x01\x1f\xe2\x80\xa8\xe2\x80\xa9/";
    m.PackageURL = "https://h/p?a=1&b=2";
    m.SHA256 = " ABCDEF ";  // lower-cased, not trimmed
    m.ReleaseNotesURL = "";
    m.PublishedAt = "2026";
    m.Signature = "not part of it";
    EXPECT_EQ(m.PayloadBytes().value(),
              R"({"product":" velantra-clipwell ","latest_version":"1.2.0","minimum_supported_version":"1.0",)"
              R"("mandatory":true,"title":"Sürüm \u003c2\u003e \u0026 \"yeni\"",)"
              R"("message":"a\\b\n\t\u0001\u001f\u2028\u2029/","package_url":"https://h/p?a=1\u0026b=2",)"
              R"("sha256":" abcdef ","release_notes_url":"","published_at":"2026"})");
}

// Keys match in any letter case and an unknown member such as "extra" is skipped. A value of the
// wrong JSON type fails the decode instead of leaving the member at its default.
TEST(ManifestDecode, TakesTheFirstValueWithTolerantKeys) {
    auto m = update::decodeManifest(R"({"PRODUCT":"p","Latest_Version":"2","mandatory":true,"extra":[1]} trailing {)");
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->ProductID, "p");
    EXPECT_EQ(m->LatestVersion, "2");
    EXPECT_TRUE(m->Mandatory);
    EXPECT_FALSE(update::decodeManifest(R"({"mandatory":"true"})"));
    EXPECT_FALSE(update::decodeManifest(R"({"title":5})"));
    EXPECT_FALSE(update::decodeManifest(R"({"title":"unterminated)"));
    EXPECT_FALSE(update::decodeManifest(""));
}

TEST(ManifestValidate, FirstFailureWins) {
    struct Case {
        const char* name;
        std::function<void(update::Manifest&)> change;
        const char* want;  // "" for accepted
    };
    // Surrounding blanks are tolerated in the product, package address and digest. Release notes
    // may be empty, but three spaces count as a given address and fail the HTTPS rule.
    const Case cases[] = {
        {"valid", [](auto&) {}, ""},
        {"product with spaces", [](auto& m) { m.ProductID = "  velantra-clipwell\t"; }, ""},
        {"product in other case", [](auto& m) { m.ProductID = "Velantra-Clipwell"; },
         "manifest ürün kimliği beklenenden farklı: Velantra-Clipwell"},
        {"no latest", [](auto& m) { m.LatestVersion = " "; }, "manifest latest_version alanı boş"},
        {"no minimum", [](auto& m) { m.MinimumSupportedVersion = ""; }, "manifest minimum_supported_version alanı boş"},
        {"plain http package", [](auto& m) { m.PackageURL = "http://h/p.zip"; }, "package_url HTTPS olmak zorunda"},
        {"package without host", [](auto& m) { m.PackageURL = "https:///p.zip"; }, "package_url HTTPS olmak zorunda"},
        {"unparsable package", [](auto& m) { m.PackageURL = "https://h:x/p"; },
         "package_url okunamadı: parse \"https://h:x/p\": invalid port \":x\" after host"},
        {"upper-case scheme", [](auto& m) { m.PackageURL = " HTTPS://h/p.zip "; }, ""},
        {"empty notes", [](auto& m) { m.ReleaseNotesURL = ""; }, ""},
        {"blank notes", [](auto& m) { m.ReleaseNotesURL = "   "; }, "release_notes_url HTTPS olmak zorunda"},
        {"notes on ftp", [](auto& m) { m.ReleaseNotesURL = "ftp://h/n"; }, "release_notes_url HTTPS olmak zorunda"},
        {"upper-case digest",
         [](auto& m) { m.SHA256 = " 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 "; }, ""},
        {"short digest", [](auto& m) { m.SHA256 = "9f86d0"; }, "manifest sha256 alanı geçerli değil"},
        {"digest not hex", [](auto& m) { m.SHA256[0] = 'g'; }, "manifest sha256 alanı geçerli değil"},
        {"no signature", [](auto& m) { m.Signature = " "; }, "manifest signature alanı boş"},
        {"two faults",
         [](auto& m) {
             // Both fields are blank, yet only the version message is expected, which fixes the
             // order of the two checks.
             m.LatestVersion = "";
             m.Signature = "";
         },
         "manifest latest_version alanı boş"},
    };
    for (const auto& c : cases) {
        // A new manifest for each case keeps one case's change from leaking into the next.
        auto m = ValidManifest();
        c.change(m);
        auto r = m.Validate("velantra-clipwell");
        if (*c.want == '\0') {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().Text(), c.want) << c.name;
        }
    }
}

TEST(ManifestSignature, AcceptsOnlyTheSignedPayload) {
    TestKey key;
    auto m = ValidManifest();
    m.SHA256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";  // signed as lower case
    m.Title = "<b>Önemli</b>";
    key.Sign(m);
    ASSERT_TRUE(update::VerifyManifestSignature(key.PublicBase64(), m));
    // The publisher may write the digest in either case: the payload is the same.
    auto lower = m;
    lower.SHA256 = updatetest::kDigestHex;
    EXPECT_TRUE(update::VerifyManifestSignature("  " + key.PublicBase64() + "\n", lower));

    // Every signed field, changed after signing, breaks the signature.
    int changed = 0;
    // The outer walk supplies each signed name and the inner walk changes the member of that name
    // in a copy. A member added to SignedFields is therefore tried without touching this loop. The
    // bool needs its own branch because appending text to it would not compile.
    update::Manifest::SignedFields(m, [&](std::string_view name, const auto& member) {
        auto tampered = m;
        update::Manifest::SignedFields(tampered, [&](std::string_view n, auto& field) {
            if (n != name) return;
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) field = !field;
            else field += "1";
        });
        (void)member;
        ++changed;
        auto r = update::VerifyManifestSignature(key.PublicBase64(), tampered);
        // ASSERT_FALSE returns from the lambda only, so the remaining fields are still tried after
        // a failure.
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().Text(), "manifest imzası doğrulanamadı") << name;
    });
    // Guards against a walk that visits too few members and would pass without testing them. The
    // number must change together with SignedFields.
    EXPECT_EQ(changed, 10);
    EXPECT_FALSE(update::VerifyManifestSignature(TestKey().PublicBase64(), m));
}

// A feed text with bytes that are not UTF-8 reads as U+FFFD, and the
// signature is checked over the payload holding U+FFFD itself.
TEST(ManifestSignature, CoversInvalidBytesReadAsReplacementCharacters) {
    TestKey key;
    auto m = ValidManifest();
    m.Message = "Yeni s\uFFFDr\uFFFDm";
    key.Sign(m);
    std::string raw = m.PayloadBytes().value();
    // Drops the closing brace so that the signature can be added as the last member. Base64 text
    // needs no JSON escaping.
    raw.pop_back();
    raw += ",\"signature\":\"" + m.Signature + "\"}";
    const auto at = raw.find("s\uFFFDr\uFFFDm");
    ASSERT_NE(at, std::string::npos);
    // U+FFFD takes three bytes in UTF-8, so nine bytes are replaced by five. Each lone 0xFC must
    // decode to exactly one U+FFFD, or the rebuilt payload would differ from the signed one.
    raw.replace(at, std::string("s\uFFFDr\uFFFDm").size(),
                "s\xfcr\xfc"
                "m");  // Latin-1, not UTF-8
    auto decoded = update::decodeManifest(raw);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(decoded->Message, m.Message);
    EXPECT_TRUE(update::VerifyManifestSignature(key.PublicBase64(), *decoded));
}

TEST(ManifestSignature, ReportsBadKeysAndSignatures) {
    TestKey key;
    auto m = ValidManifest();
    key.Sign(m);
    struct Case {
        std::string publicKey;
        std::string signature;
        const char* want;
    };
    // The wrong lengths are one byte short of the 32-byte key and the 64-byte signature. In "not
    // base64!" the space at index 3 is the first illegal byte. The last row has a well-formed
    // signature of the right length, so it fails only in the verification itself.
    const Case cases[] = {
        {"not base64!", m.Signature, "güncelleme public key okunamadı: illegal base64 data at input byte 3"},
        {encoding::Base64Encode(std::string(31, 'k')), m.Signature, "güncelleme public key uzunluğu geçersiz"},
        {key.PublicBase64(), "@@@@", "manifest imzası okunamadı: illegal base64 data at input byte 0"},
        {key.PublicBase64(), encoding::Base64Encode(std::string(63, 's')), "manifest imza uzunluğu geçersiz"},
        {key.PublicBase64(), encoding::Base64Encode(std::string(64, 's')), "manifest imzası doğrulanamadı"},
    };
    for (const auto& c : cases) {
        auto copy = m;
        copy.Signature = c.signature;
        auto r = update::VerifyManifestSignature(c.publicKey, copy);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().Text(), c.want);
    }
}

TEST(ManifestSHA256Matches, ComparesTheWholeDigest) {
    const std::string digest = encoding::HexDecode(updatetest::kDigestHex).value();
    std::string last = digest;
    // Flips the lowest bit of the last byte, so a comparison that stops early would wrongly accept
    // it.
    last.back() ^= 1;
    EXPECT_TRUE(update::ManifestSHA256Matches(updatetest::kDigestHex, digest));
    EXPECT_TRUE(
        update::ManifestSHA256Matches(" 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 ", digest));
    EXPECT_FALSE(update::ManifestSHA256Matches(updatetest::kDigestHex, last));
    // A correct prefix is not enough, and text that is not hexadecimal gives false.
    EXPECT_FALSE(update::ManifestSHA256Matches("9f86", digest));
    EXPECT_FALSE(update::ManifestSHA256Matches("zz", digest));
}

TEST(ValidateHTTPSURL, Table) {
    // "//h/p" has a host but no scheme and "https:p" has a scheme but no host; both get the same
    // message as an empty address. Addresses that cannot be parsed get a different message that
    // quotes them.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/p", ""},
        {"https://user@h:8443/p?q#f", ""},
        {"https://[::1]:443/p", ""},
        {"http://h/p", "f HTTPS olmak zorunda"},
        {"//h/p", "f HTTPS olmak zorunda"},
        {"https:p", "f HTTPS olmak zorunda"},
        {"", "f HTTPS olmak zorunda"},
        {"file:///etc/passwd", "f HTTPS olmak zorunda"},
        {":h", "f okunamadı: parse \":h\": missing protocol scheme"},
        {"https://h/%zz", "f okunamadı: parse \"https://h/%zz\": invalid URL escape \"%zz\""},
        {"https://h/a\x01", "f okunamadı: parse \"https://h/a\x01\": net/url: invalid control character in URL"},
    };
    for (auto [url, want] : cases) {
        auto r = update::validateHTTPSURL(url, "f");
        if (*want == '\0') {
            EXPECT_TRUE(r) << url << ": " << r.error().Text();
        } else {
            ASSERT_FALSE(r) << url;
            EXPECT_EQ(r.error().Text(), want) << url;
        }
    }
}

}  // namespace
