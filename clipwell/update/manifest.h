#pragma once
// The signed update feed document and its checks. The signature covers a
// canonical re-serialisation of the ten signed fields, never the feed's own
// bytes, so the publisher's layout and key order do not matter.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace update {

struct Manifest {
    std::string ProductID;
    std::string LatestVersion;
    std::string MinimumSupportedVersion;
    bool Mandatory = false;  // carried and signed; no decision uses it
    std::string Title;
    std::string Message;
    std::string PackageURL;
    std::string SHA256;
    std::string ReleaseNotesURL;
    std::string PublishedAt;
    std::string Signature;  // standard Base64 of the 64-byte Ed25519 signature

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        SignedFields(s, v);
        v("signature", s.Signature);
    }
    // The signed members, in the order of the signed payload.
    template <class S, class V>
    static void SignedFields(S& s, V&& v) {
        v("product", s.ProductID);
        v("latest_version", s.LatestVersion);
        v("minimum_supported_version", s.MinimumSupportedVersion);
        v("mandatory", s.Mandatory);
        v("title", s.Title);
        v("message", s.Message);
        v("package_url", s.PackageURL);
        v("sha256", s.SHA256);
        v("release_notes_url", s.ReleaseNotesURL);
        v("published_at", s.PublishedAt);
    }

    // Checks that the manifest is meant for productID and complete; the first
    // failure is returned.
    core::Result<> Validate(std::string_view productID) const;
    // The exact bytes the signature covers: compact JSON of the ten signed
    // members, "sha256" in lower case.
    core::Result<std::string> PayloadBytes() const;
};

// Decodes the first JSON value of body into a Manifest (later bytes are not
// looked at).
core::Result<Manifest> decodeManifest(std::string_view body);

// Verifies the manifest's signature with the Base64 public key.
core::Result<> VerifyManifestSignature(std::string_view publicKey, const Manifest& manifest);

// Whether the hexadecimal text names exactly digest; compares every byte.
bool ManifestSHA256Matches(std::string_view text, std::string_view digest);

// An absolute https address with a host, or an error naming field.
core::Result<> validateHTTPSURL(std::string_view address, std::string_view field);

struct ParsedURL {
    std::string Scheme;  // as written
    std::string Host;    // host and port as written
    std::string Rest;    // path, query and fragment
};
// Parses an address as a URL reference (scheme and authority optional).
core::Result<ParsedURL> parseURL(std::string_view address);

}  // namespace update
