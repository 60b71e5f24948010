// clw-sign: the maker's tool for the update feed.
//
//   clw-sign keygen KEYFILE               makes a key pair; the private key goes
//                                         into KEYFILE (new, owner-only), the
//                                         public key is printed for the build
//   clw-sign public KEYFILE               prints the public key of KEYFILE
//   clw-sign sign KEYFILE MANIFEST [OUT]  signs the manifest (writes OUT, or
//                                         MANIFEST in place) and checks it
//
// The private key is read only from the file it is given and is never printed.

#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "crypto/ed25519.h"
#include "encoding/base64.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "update/manifest.h"
#include "update/version.h"

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "clw-sign: %s\n", text.c_str());
    return 1;
}

core::Result<std::string> ReadSeed(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return core::Fail(text.error());
    auto seed = encoding::Base64Decode(core::TrimSpace(*text));
    if (!seed || seed->size() != crypto::ed25519::kSeedSize)
        return core::Fail(core::Errorf("%s does not hold a private key", path));
    return seed;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: clw-sign keygen KEYFILE\n"
                 "       clw-sign public KEYFILE\n"
                 "       clw-sign sign KEYFILE MANIFEST [OUT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseBinaryStdio();
    const std::vector<std::string> args = platform::Arguments(argc, argv);
    if (args.size() < 2) return Usage();
    const std::string& cmd = args[0];
    const std::string& keyFile = args[1];

    if (cmd == "keygen" && args.size() == 2) {
        auto pair = crypto::ed25519::GenerateKey();
        if (!pair) return Fail(pair.error().Text());
        if (auto r = platform::CreatePrivateFile(keyFile, encoding::Base64Encode(pair->seed) + "\n"); !r) {
            if (r.error().Is(std::errc::file_exists)) return Fail(keyFile + " exists; it is not overwritten");
            return Fail(r.error().Text());
        }
        std::printf("%s\n", encoding::Base64Encode(pair->publicKey).c_str());
        return 0;
    }
    if (cmd == "public" && args.size() == 2) {
        auto seed = ReadSeed(keyFile);
        if (!seed) return Fail(seed.error().Text());
        auto pub = crypto::ed25519::PublicKey(*seed);
        if (!pub) return Fail(pub.error().Text());
        std::printf("%s\n", encoding::Base64Encode(*pub).c_str());
        return 0;
    }
    if (cmd == "sign" && (args.size() == 3 || args.size() == 4)) {
        auto seed = ReadSeed(keyFile);
        if (!seed) return Fail(seed.error().Text());
        auto text = platform::ReadFile(args[2]);
        if (!text) return Fail(text.error().Text());
        auto manifest = update::decodeManifest(*text);
        if (!manifest) return Fail(manifest.error().Text());
        auto payload = manifest->PayloadBytes();
        if (!payload) return Fail(payload.error().Text());
        auto sig = crypto::ed25519::Sign(*seed, *payload);
        if (!sig) return Fail(sig.error().Text());
        manifest->Signature = encoding::Base64Encode(*sig);
        auto pub = crypto::ed25519::PublicKey(*seed);
        if (!pub) return Fail(pub.error().Text());
        // Check it the way the application will, before anyone publishes it.
        if (auto r = update::VerifyManifestSignature(encoding::Base64Encode(*pub), *manifest); !r)
            return Fail(r.error().Text());
        if (auto r = manifest->Validate(core::TrimSpace(manifest->ProductID)); !r)
            std::fprintf(stderr, "clw-sign: warning: %s\n", r.error().Text().c_str());
        const std::string& out = args.size() == 4 ? args[3] : args[2];
        if (auto r = platform::WriteFile(out, json::Write(*manifest), 0644); !r) return Fail(r.error().Text());
        return 0;
    }
    return Usage();
}
