#pragma once

#include <span>

#include "core/error.h"

namespace platform {

// Fills out from the operating system's cryptographic random source
// (BCryptGenRandom on Windows, getrandom elsewhere).
core::Result<> SecureRandom(std::span<unsigned char> out);

}  // namespace platform
