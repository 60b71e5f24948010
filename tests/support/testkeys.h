#pragma once
// Test helpers: a key pair made for the test run, and manifests signed with it
// the way the maker's signing tool signs them.

#include <string>

#include "crypto/ed25519.h"
#include "encoding/base64.h"
#include "update/manifest.h"

namespace updatetest {

struct TestKey {
    crypto::ed25519::KeyPair pair = crypto::ed25519::GenerateKey().value();
    std::string PublicBase64() const { return encoding::Base64Encode(pair.publicKey); }
    // Sets the manifest's signature over its current payload.
    void Sign(update::Manifest& m) const {
        m.Signature = encoding::Base64Encode(crypto::ed25519::Sign(pair.seed, m.PayloadBytes().value()).value());
    }
};

inline const char* kDigestHex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // of "test"

inline update::Manifest ValidManifest() {
    update::Manifest m;
    m.ProductID = "velantra-clipwell";
    m.LatestVersion = "1.2.0";
    m.MinimumSupportedVersion = "1.0.0";
    m.Title = "Yeni sürüm";
    m.Message = "Daha hızlı indirme";
    m.PackageURL = "https://updates.example.test/clw/update-1.2.0.zip";
    m.SHA256 = kDigestHex;
    m.ReleaseNotesURL = "https://updates.example.test/clw/notes";
    m.PublishedAt = "2026-12-14T19:08:24Z";
    m.Signature = "x";
    return m;
}

}  // namespace updatetest
