/*
 * Fills the caller's span from the system's preferred generator and stops at the first failing
 * NTSTATUS.
 */
#include "platform/random.h"

#include "platform/win32.h"

#include <bcrypt.h>

#include <algorithm>

namespace platform {

core::Result<> SecureRandom(std::span<unsigned char> out) {
    size_t done = 0;
    while (done < out.size()) {
        // The length parameter is a 32-bit ULONG, so 3 GiB takes three requests.
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
        NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) return core::Fail(core::Errorf("random source: NTSTATUS 0x%x", static_cast<unsigned>(st)));
        done += chunk;
    }
    return {};
}

}  // namespace platform
