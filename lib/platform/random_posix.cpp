/*
 * Fills the caller's span from getrandom, looping until it is full and giving up on an error other
 * than EINTR.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

core::Result<> SecureRandom(std::span<unsigned char> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::Fail(core::Errorf("random source: %s", std::strerror(errno)));
        }
        // getrandom may deliver fewer bytes than asked, so done advances by n.
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace platform
