/*
 * Turns the text of an update feed into a Manifest and decides whether it may be acted on.
 * decodeManifest comes first; Validate then judges the fields and VerifyManifestSignature the
 * signature, independently of each other, so a caller needs both. The signature is checked over
 * bytes that PayloadBytes writes anew from the decoded fields. Once a package is there,
 * ManifestSHA256Matches compares its digest with the text in the manifest. Nothing here keeps
 * state.
 */
#include "update/manifest.h"

#include <algorithm>

#include "core/text.h"
#include "crypto/ed25519.h"
#include "encoding/base64.h"
#include "json/json.h"
#include "update/version.h"

namespace update {

namespace {

bool SchemeChar(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Splits an address into scheme, host and the rest without decoding anything: escapes are checked
// for form and left in place. Host keeps the port and the brackets. An address without a scheme is
// accepted here and leaves Scheme empty.
core::Result<ParsedURL> parseURL(std::string_view address) {
    auto fail = [&](std::string_view why) { return core::Fail(core::Errorf("parse \"%s\": %s", address, why)); };
    for (char c : address) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        // The length test comes first so that the two digits are read only if present: "%4" at the
        // end fails on length, "%zz" on its digits.
        if (address[i] == '%' && (i + 2 >= address.size() || !HexDigit(address[i + 1]) || !HexDigit(address[i + 2])))
            return fail(core::Sprintf("invalid URL escape \"%s\"", address.substr(i, 3)));
    }
    ParsedURL u;
    std::string_view rest = address;
    // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            u.Scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
            break;
        }
        if (!SchemeChar(c, i == 0)) break;  // no scheme: a relative reference
    }
    // Reached with a colon when the loop met a character that no scheme may hold. "1a:b" fails, as
    // its first segment has the colon; "/a:b" passes, as the slash comes before it.
    if (u.Scheme.empty() && !rest.empty() && rest.find(':') != std::string_view::npos) {
        std::size_t colon = rest.find(':'), slash = rest.find('/');
        if (slash == std::string_view::npos || colon < slash)
            return fail("first path segment in URL cannot contain colon");
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // User information up to the last "@" is dropped, so "a:b@h:80" leaves "h:80" and the
        // colon in front is not taken for a port.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // The colons inside brackets belong to the address. For "[::1]:443" only ":443" is left
        // for the port check, while Host still gets the whole.
        if (host.starts_with("[")) {
            std::size_t close = host.find(']');
            if (close == std::string_view::npos) return fail("missing ']' in host");
            host.remove_prefix(close + 1);
            if (!host.empty() && host[0] != ':') return fail(core::Sprintf("invalid port \"%s\" after host", host));
        }
        if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
            std::string_view port = host.substr(colon + 1);
            if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
                return fail(core::Sprintf("invalid port \"%s\" after host", host.substr(colon)));
        }
        u.Host = std::string(authority);
    }
    u.Rest = std::string(rest);
    return u;
}

core::Result<> validateHTTPSURL(std::string_view address, std::string_view field) {
    auto u = parseURL(core::TrimSpace(address));
    if (!u) return core::Fail(core::Errorf("%s okunamadı: %w", field, u.error()));
    if (core::LowerASCII(u->Scheme) != "https" || u->Host.empty())
        return core::Fail(core::Errorf("%s HTTPS olmak zorunda", field));
    return {};
}

// Stops at the first bad field and returns its message. The release notes address may be empty,
// but if given it must be HTTPS too. The signature is only checked for being there.
core::Result<> Manifest::Validate(std::string_view productID) const {
    if (core::TrimSpace(ProductID) != productID)
        return core::Fail(core::Errorf("manifest ürün kimliği beklenenden farklı: %s", ProductID));
    if (core::TrimSpace(LatestVersion).empty()) return core::Fail(core::Error("manifest latest_version alanı boş"));
    if (core::TrimSpace(MinimumSupportedVersion).empty())
        return core::Fail(core::Error("manifest minimum_supported_version alanı boş"));
    if (auto r = validateHTTPSURL(PackageURL, "package_url"); !r) return r;
    if (!ReleaseNotesURL.empty()) {
        if (auto r = validateHTTPSURL(ReleaseNotesURL, "release_notes_url"); !r) return r;
    }
    auto digest = encoding::HexDecode(core::TrimSpace(SHA256));
    // 64 hex digits make the 32 bytes of a SHA-256 digest.
    if (!digest || digest->size() != 32) return core::Fail(core::Error("manifest sha256 alanı geçerli değil"));
    if (core::TrimSpace(Signature).empty()) return core::Fail(core::Error("manifest signature alanı boş"));
    return {};
}

// These bytes are what gets signed, so a change of field order, key spelling or JSON style makes
// existing signatures fail. The digest is put in lower case in a copy, so its spelling in the feed
// does not matter and the manifest stays unchanged.
core::Result<std::string> Manifest::PayloadBytes() const {
    Manifest copy = *this;
    copy.SHA256 = core::LowerASCII(SHA256);
    json::Writer w(json::Style::Compact);
    w.BeginObject();
    SignedFields(copy, [&w](std::string_view key, const auto& member) {
        w.Key(key);
        json::WriteValue(w, member);
    });
    w.EndObject();
    return w.Take();
}

core::Result<Manifest> decodeManifest(std::string_view body) {
    auto doc = json::ParseFirst(body);
    if (!doc) return core::Fail(doc.error());
    Manifest m;
    if (auto r = json::ReadValue(*doc, m); !r) return core::Fail(r.error());
    return m;
}

// Key and signature are decoded and measured before use, each failure with its own message. Since
// the payload is rebuilt from the fields, spacing and key order in the received text have no
// effect on the result.
core::Result<> VerifyManifestSignature(std::string_view publicKey, const Manifest& manifest) {
    auto key = encoding::Base64Decode(core::TrimSpace(publicKey));
    if (!key) return core::Fail(core::Errorf("güncelleme public key okunamadı: %w", key.error()));
    if (key->size() != crypto::ed25519::kPublicKeySize)
        return core::Fail(core::Error("güncelleme public key uzunluğu geçersiz"));
    auto sig = encoding::Base64Decode(core::TrimSpace(manifest.Signature));
    if (!sig) return core::Fail(core::Errorf("manifest imzası okunamadı: %w", sig.error()));
    if (sig->size() != crypto::ed25519::kSignatureSize)
        return core::Fail(core::Error("manifest imza uzunluğu geçersiz"));
    auto payload = manifest.PayloadBytes();
    if (!payload) return core::Fail(payload.error());
    if (!crypto::ed25519::Verify(*key, *payload, *sig)) return core::Fail(core::Error("manifest imzası doğrulanamadı"));
    return {};
}

// text is hex and digest is raw bytes. Text that does not decode, or has another length, is no
// match; the length test also keeps the index below within both.
bool ManifestSHA256Matches(std::string_view text, std::string_view digest) {
    auto want = encoding::HexDecode(core::TrimSpace(text));
    if (!want || want->size() != digest.size()) return false;
    unsigned char diff = 0;
    // A differing byte leaves a bit set in diff that later bytes cannot clear: 0xab against 0xaa
    // gives 1. The loop runs to the end either way.
    for (std::size_t i = 0; i < digest.size(); ++i) diff |= static_cast<unsigned char>((*want)[i] ^ digest[i]);
    return diff == 0;
}

}  // namespace update
