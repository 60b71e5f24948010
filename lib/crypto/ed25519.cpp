// Ed25519 on libgcrypt's curve arithmetic and SHA-512. libgcrypt's own
// signing interface carries the message inside an S-expression, whose tokens
// hold at most 64 KiB (and it aborts beyond that), so the scheme of RFC 8032
// is written out here on the library's primitives: messages of any length
// stream through the hash.

#include "crypto/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <vector>

#include "crypto/sha256.h"
#include "platform/random.h"

namespace crypto::ed25519 {

namespace {

// Owns the curve context and every number and point made during one operation.
class Curve {
public:
    Curve() {
        InitGcrypt();
        if (gcry_mpi_ec_new(&ctx_, nullptr, "Ed25519") != 0) ctx_ = nullptr;
    }
    ~Curve() {
        for (gcry_mpi_t m : mpis_) gcry_mpi_release(m);
        for (gcry_mpi_point_t p : points_) gcry_mpi_point_release(p);
        if (ctx_) gcry_ctx_release(ctx_);
    }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;

    bool OK() const { return ctx_ != nullptr; }
    gcry_mpi_t Keep(gcry_mpi_t m) {
        if (m) mpis_.push_back(m);
        return m;
    }
    gcry_mpi_point_t Keep(gcry_mpi_point_t p) {
        if (p) points_.push_back(p);
        return p;
    }
    gcry_mpi_t Num() { return Keep(gcry_mpi_new(0)); }
    gcry_mpi_point_t Point() { return Keep(gcry_mpi_point_new(0)); }
    gcry_mpi_t Order() { return Keep(gcry_mpi_ec_get_mpi("n", ctx_, 1)); }
    gcry_mpi_point_t Base() { return Keep(gcry_mpi_ec_get_point("g", ctx_, 1)); }

    // A little-endian number of any length.
    gcry_mpi_t FromLE(std::string_view bytes) {
        std::string be(bytes.rbegin(), bytes.rend());
        gcry_mpi_t m = nullptr;
        if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return nullptr;
        return Keep(m);
    }
    // 32 little-endian bytes of m (which is below 2^256).
    static std::string ToLE32(gcry_mpi_t m) {
        unsigned char buf[32] = {};
        std::size_t n = 0;
        if (gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m) != 0) return {};
        std::string be(32 - n, '\0');
        be.append(reinterpret_cast<char*>(buf), n);
        return std::string(be.rbegin(), be.rend());
    }
    // The 32-byte encoding of a point: y, with the sign of x in the top bit.
    std::string Encode(gcry_mpi_point_t p) {
        gcry_mpi_t x = Num(), y = Num();
        if (gcry_mpi_ec_get_affine(x, y, p, ctx_) != 0) return {};
        std::string out = ToLE32(y);
        if (out.size() == 32 && gcry_mpi_test_bit(x, 0)) out[31] = static_cast<char>(out[31] | 0x80);
        return out;
    }
    // The point that enc names, or null when enc names none: y must be below
    // the field prime, and the point must lie on the curve (the library's
    // decoder takes some encodings that have no point, such as y = 2, and
    // gives a point that is not on the curve for them).
    gcry_mpi_point_t Decode(std::string_view enc) {
        if (enc.size() != 32) return nullptr;
        std::string yBytes(enc);
        yBytes[31] = static_cast<char>(yBytes[31] & 0x7f);
        gcry_mpi_t y = FromLE(yBytes), p = Keep(gcry_mpi_ec_get_mpi("p", ctx_, 1));
        if (!y || !p || gcry_mpi_cmp(y, p) >= 0) return nullptr;
        gcry_mpi_t q = gcry_mpi_set_opaque_copy(nullptr, enc.data(), static_cast<unsigned>(enc.size() * 8));
        gcry_error_t err = gcry_mpi_ec_set_mpi("q", q, ctx_);
        gcry_mpi_release(q);
        if (err != 0) return nullptr;
        gcry_mpi_point_t point = Keep(gcry_mpi_ec_get_point("q", ctx_, 1));
        return point && OnCurve(point, p) ? point : nullptr;
    }
    // -x^2 + y^2 = 1 + d x^2 y^2 (mod p)
    bool OnCurve(gcry_mpi_point_t point, gcry_mpi_t p) {
        gcry_mpi_t x = Num(), y = Num(), d = Keep(gcry_mpi_ec_get_mpi("b", ctx_, 1));  // the library keeps d as "b"
        if (!d || gcry_mpi_ec_get_affine(x, y, point, ctx_) != 0) return false;
        gcry_mpi_t xx = Num(), yy = Num(), left = Num(), right = Num();
        gcry_mpi_mulm(xx, x, x, p);
        gcry_mpi_mulm(yy, y, y, p);
        gcry_mpi_subm(left, yy, xx, p);
        gcry_mpi_mulm(right, xx, yy, p);
        gcry_mpi_mulm(right, right, d, p);
        gcry_mpi_add_ui(right, right, 1);
        gcry_mpi_mod(right, right, p);
        return gcry_mpi_cmp(left, right) == 0;
    }
    gcry_mpi_point_t Mul(gcry_mpi_t k, gcry_mpi_point_t p) {
        gcry_mpi_point_t r = Point();
        gcry_mpi_ec_mul(r, k, p, ctx_);
        return r;
    }
    gcry_mpi_point_t Add(gcry_mpi_point_t a, gcry_mpi_point_t b) {
        gcry_mpi_point_t r = Point();
        gcry_mpi_ec_add(r, a, b, ctx_);
        return r;
    }

private:
    gcry_ctx_t ctx_ = nullptr;
    std::vector<gcry_mpi_t> mpis_;
    std::vector<gcry_mpi_point_t> points_;
};

// SHA-512 of the parts, in order.
std::string Sha512(std::initializer_list<std::string_view> parts) {
    InitGcrypt();
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA512, 0) != 0) return {};
    for (std::string_view p : parts) gcry_md_write(h, p.data(), p.size());
    std::string out(reinterpret_cast<const char*>(gcry_md_read(h, GCRY_MD_SHA512)), 64);
    gcry_md_close(h);
    return out;
}

struct Expanded {
    gcry_mpi_t scalar;   // the clamped secret scalar
    std::string prefix;  // the second half of the seed's hash
};

Expanded Expand(Curve& c, std::string_view seed) {
    std::string h = Sha512({seed});
    std::string a = h.substr(0, 32);
    a[0] = static_cast<char>(a[0] & 248);
    a[31] = static_cast<char>((a[31] & 127) | 64);
    return {c.FromLE(a), h.substr(32)};
}

core::Error LibraryError() { return core::Error("ed25519: the curve arithmetic failed"); }

}  // namespace

bool ValidPublicKey(std::string_view publicKey) {
    if (publicKey.size() != kPublicKeySize) return false;
    Curve c;
    return c.OK() && c.Decode(publicKey) != nullptr;
}

core::Result<KeyPair> GenerateKey() {
    // The seed comes from the operating system: libgcrypt's own pool gathers
    // entropy from system statistics on Windows, slowly and with threads that
    // can keep the process from ending.
    std::string seed(kSeedSize, '\0');
    if (auto r = platform::SecureRandom(std::span(reinterpret_cast<unsigned char*>(seed.data()), seed.size())); !r)
        return core::Fail(r.error());
    auto pub = PublicKey(seed);
    if (!pub) return core::Fail(pub.error());
    return KeyPair{*pub, seed};
}

core::Result<std::string> PublicKey(std::string_view seed) {
    if (seed.size() != kSeedSize) return core::Fail(core::Error("ed25519: private key must be 32 bytes"));
    Curve c;
    if (!c.OK()) return core::Fail(LibraryError());
    Expanded e = Expand(c, seed);
    if (!e.scalar) return core::Fail(LibraryError());
    std::string pub = c.Encode(c.Mul(e.scalar, c.Base()));
    if (pub.size() != kPublicKeySize) return core::Fail(LibraryError());
    return pub;
}

core::Result<std::string> Sign(std::string_view seed, std::string_view message) {
    if (seed.size() != kSeedSize) return core::Fail(core::Error("ed25519: private key must be 32 bytes"));
    Curve c;
    if (!c.OK()) return core::Fail(LibraryError());
    Expanded e = Expand(c, seed);
    gcry_mpi_t n = c.Order();
    gcry_mpi_point_t g = c.Base();
    if (!e.scalar || !n || !g) return core::Fail(LibraryError());
    const std::string pub = c.Encode(c.Mul(e.scalar, g));
    gcry_mpi_t r = c.FromLE(Sha512({e.prefix, message}));
    if (!r || pub.size() != 32) return core::Fail(LibraryError());
    gcry_mpi_mod(r, r, n);
    const std::string rEnc = c.Encode(c.Mul(r, g));
    gcry_mpi_t k = c.FromLE(Sha512({rEnc, pub, message}));
    if (!k || rEnc.size() != 32) return core::Fail(LibraryError());
    gcry_mpi_mod(k, k, n);
    gcry_mpi_t s = c.Num();
    gcry_mpi_mulm(s, k, e.scalar, n);
    gcry_mpi_addm(s, s, r, n);
    std::string sEnc = Curve::ToLE32(s);
    if (sEnc.size() != 32) return core::Fail(LibraryError());
    return rEnc + sEnc;
}

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    Curve c;
    if (!c.OK()) return false;
    gcry_mpi_t n = c.Order();
    gcry_mpi_point_t g = c.Base();
    gcry_mpi_point_t a = c.Decode(publicKey);
    gcry_mpi_point_t r = c.Decode(signature.substr(0, 32));
    gcry_mpi_t s = c.FromLE(signature.substr(32));
    // S must be reduced: otherwise one signature would have several valid forms.
    if (!n || !g || !a || !r || !s || gcry_mpi_cmp(s, n) >= 0) return false;
    gcry_mpi_t k = c.FromLE(Sha512({signature.substr(0, 32), publicKey, message}));
    if (!k) return false;
    gcry_mpi_mod(k, k, n);
    // [S]B = R + [k]A
    const std::string left = c.Encode(c.Mul(s, g));
    const std::string right = c.Encode(c.Add(r, c.Mul(k, a)));
    return left.size() == 32 && left == right;
}

}  // namespace crypto::ed25519
