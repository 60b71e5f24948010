/*
 * Computes SHA-256 with libgcrypt, either over one buffer in a single call or piece by piece
 * through a digest handle owned by Impl. Both ways run the library set-up before touching it, and
 * the file digest is the streaming object fed from a read loop.
 */
#include "crypto/sha256.h"

#include <gcrypt.h>

#include <cstdlib>
#include <mutex>

#include "platform/file.h"

namespace crypto {

void InitGcrypt() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the set-up has finished.
    std::call_once(once, [] {
        // The version check is what initialises the library.
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();
        // Has to precede the finished call below, which closes the set-up phase.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

struct SHA256::Impl {
    gcry_md_hd_t h = nullptr;
    Digest sum{};
    bool done = false;
};

SHA256::SHA256() : impl_(std::make_unique<Impl>()) {
    InitGcrypt();
    // Opening a built-in digest only fails when memory runs out.
    if (gcry_md_open(&impl_->h, GCRY_MD_SHA256, 0) != 0) std::abort();
}

SHA256::~SHA256() {
    if (impl_->h != nullptr) gcry_md_close(impl_->h);
}

void SHA256::Update(const void* data, std::size_t n) {
    if (n > 0) gcry_md_write(impl_->h, data, n);
}

Digest SHA256::Sum() {
    if (!impl_->done) {
        // Reading finalises the handle, and the pointer is into its own memory, so the bytes are
        // copied out and kept for repeated calls.
        const unsigned char* p = gcry_md_read(impl_->h, GCRY_MD_SHA256);
        std::copy(p, p + impl_->sum.size(), impl_->sum.begin());
        impl_->done = true;
    }
    return impl_->sum;
}

std::string SHA256::HexSum() { return Hex(Sum()); }

std::string Hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

Digest Sum256(std::string_view data) {
    InitGcrypt();
    Digest d{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data.data(), data.size());
    return d;
}

std::string HexSum256(std::string_view data) { return Hex(Sum256(data)); }

core::Result<Digest> FileSum256(std::string_view path) {
    auto f = platform::File::Open(path, platform::File::Mode::Read);
    if (!f) return core::Fail(f.error());
    SHA256 h;
    std::string buf(1 << 20, '\0');
    for (;;) {
        auto n = f->Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        // Only the *n bytes just read count; the rest of the buffer may hold older data.
        h.Update(buf.data(), *n);
    }
    return h.Sum();
}

}  // namespace crypto
