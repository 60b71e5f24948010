#pragma once
// Ed25519 signatures (RFC 8032, pure: no pre-hashing, no context) on libgcrypt.
// Keys and signatures are raw bytes: a 32-byte public key, a 32-byte private
// seed and a 64-byte signature.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace crypto::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSignatureSize = 64;

struct KeyPair {
    std::string publicKey;  // 32 bytes
    std::string seed;       // 32 bytes; the private key
};

// A fresh key pair from the system's strong random source.
core::Result<KeyPair> GenerateKey();
// The public key that belongs to seed.
core::Result<std::string> PublicKey(std::string_view seed);
core::Result<std::string> Sign(std::string_view seed, std::string_view message);
// True when publicKey is the encoding of a point of the curve.
bool ValidPublicKey(std::string_view publicKey);
// True only for a valid signature of message under publicKey; wrong sizes are
// simply not valid.
bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace crypto::ed25519
