#include "crypto/ed25519.h"
#include "crypto/sha256.h"

#include <gcrypt.h>

#include <memory>

namespace crypto::ed25519 {

namespace {

void Init() { InitGcrypt(); }

struct SexpFree {
    void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

core::Error GcryError(std::string_view what, gcry_error_t err) {
    return core::Error(std::string(what) + ": " + gcry_strerror(err));
}

core::Result<Sexp> Build(std::string_view what, const char* format, std::string_view a, std::string_view b = {}) {
    gcry_sexp_t s = nullptr;
    gcry_error_t err = b.data() == nullptr
                           ? gcry_sexp_build(&s, nullptr, format, static_cast<int>(a.size()), a.data())
                           : gcry_sexp_build(&s, nullptr, format, static_cast<int>(a.size()), a.data(),
                                             static_cast<int>(b.size()), b.data());
    if (err) return core::Fail(GcryError(what, err));
    return Sexp(s);
}

// The bytes of the first token named name inside s.
std::string TokenData(gcry_sexp_t s, const char* name) {
    Sexp t(gcry_sexp_find_token(s, name, 0));
    if (!t) return {};
    std::size_t n = 0;
    const char* d = gcry_sexp_nth_data(t.get(), 1, &n);
    return d ? std::string(d, n) : std::string();
}

// libgcrypt may give a point with the 0x40 "compressed" prefix.
std::string StripPrefix(std::string q) {
    if (q.size() == kPublicKeySize + 1 && static_cast<unsigned char>(q[0]) == 0x40) q.erase(0, 1);
    return q;
}

const char* kPrivate = "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))";
const char* kPublic = "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))";
const char* kData = "(data (flags eddsa) (hash-algo sha512) (value %b))";

}  // namespace

core::Result<KeyPair> GenerateKey() {
    Init();
    std::string seed(kSeedSize, '\0');
    gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
    auto pub = PublicKey(seed);
    if (!pub) return core::Fail(pub.error());
    return KeyPair{*pub, seed};
}

core::Result<std::string> PublicKey(std::string_view seed) {
    Init();
    if (seed.size() != kSeedSize) return core::Fail(core::Error("ed25519: private key must be 32 bytes"));
    // Signing with a bare seed makes libgcrypt derive the point; ask the key itself for it.
    auto key = Build("ed25519 key", kPrivate, seed);
    if (!key) return core::Fail(key.error());
    gcry_ctx_t ctx = nullptr;
    if (gcry_error_t err = gcry_mpi_ec_new(&ctx, key->get(), nullptr)) return core::Fail(GcryError("ed25519 key", err));
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
    gcry_ctx_release(ctx);
    if (q == nullptr) return core::Fail(core::Error("ed25519: cannot derive the public key"));
    unsigned char* buf = nullptr;
    std::size_t n = 0;
    gcry_error_t err = gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, q);
    gcry_mpi_release(q);
    if (err) return core::Fail(GcryError("ed25519 key", err));
    std::string out(reinterpret_cast<char*>(buf), n);
    gcry_free(buf);
    out = StripPrefix(std::move(out));
    if (out.size() != kPublicKeySize) return core::Fail(core::Error("ed25519: unexpected public key size"));
    return out;
}

core::Result<std::string> Sign(std::string_view seed, std::string_view message) {
    Init();
    if (seed.size() != kSeedSize) return core::Fail(core::Error("ed25519: private key must be 32 bytes"));
    if (message.size() > kMaxMessageSize) return core::Fail(core::Errorf("ed25519: message longer than %d bytes", kMaxMessageSize));
    auto key = Build("ed25519 key", kPrivate, seed);
    if (!key) return core::Fail(key.error());
    auto data = Build("ed25519 data", kData, message);
    if (!data) return core::Fail(data.error());
    gcry_sexp_t sig = nullptr;
    if (gcry_error_t err = gcry_pk_sign(&sig, data->get(), key->get())) return core::Fail(GcryError("ed25519 sign", err));
    Sexp owned(sig);
    std::string r = TokenData(sig, "r"), s = TokenData(sig, "s");
    if (r.size() != 32 || s.size() != 32) return core::Fail(core::Error("ed25519: unexpected signature size"));
    return r + s;
}

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    if (message.size() > kMaxMessageSize) return false;
    Init();
    auto key = Build("ed25519 key", kPublic, publicKey);
    if (!key) return false;
    auto data = Build("ed25519 data", kData, message);
    if (!data) return false;
    auto sig = Build("ed25519 signature", "(sig-val (eddsa (r %b) (s %b)))", signature.substr(0, 32), signature.substr(32));
    if (!sig) return false;
    return gcry_pk_verify(sig->get(), data->get(), key->get()) == 0;
}

}  // namespace crypto::ed25519
