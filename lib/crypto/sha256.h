#pragma once
// SHA-256, computed while data streams past (no second pass over a file).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace crypto {

using Digest = std::array<std::uint8_t, 32>;

// Also a core::Writer, so a copy loop can feed it like a file.
class SHA256 final : public core::Writer {
public:
    SHA256();
    ~SHA256() override;
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void Update(const void* data, std::size_t n);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    core::Result<> Write(const char* buf, std::size_t n) override {
        Update(buf, n);
        return {};
    }

    // The digest of everything written so far; the object may not be fed afterwards.
    Digest Sum();
    // The same as 64 lower-case hexadecimal digits.
    std::string HexSum();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal digits of bytes.
std::string Hex(const void* data, std::size_t n);
inline std::string Hex(const Digest& d) { return Hex(d.data(), d.size()); }

Digest Sum256(std::string_view data);
std::string HexSum256(std::string_view data);
// Streams the file through the digest.
core::Result<Digest> FileSum256(std::string_view path);

// Makes sure the library is initialised (done by every entry point here;
// exposed for other users of the same library, e.g. signatures).
void InitGcrypt();

}  // namespace crypto
