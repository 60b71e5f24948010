/*
 * Polls a non-blocking byte lock until it is taken or the stop token ends the wait, and gives it
 * back on release.
 */
#include "engine/install_lock.h"

#include <chrono>

#include "core/context.h"

namespace engine {

void installLock::Release() {
    if (!file_.IsOpen()) return;
    // Unlocked before the close, while the handle is still open.
    unlockFileEx(file_);
    (void)file_.Close();
}

core::Result<installLock> acquireInstallLock(std::stop_token stop, const std::string& path) {
    auto file = platform::File::Open(path, platform::File::Mode::ReadWrite, 0644);
    if (!file) return core::Fail(file.error());
    for (;;) {
        auto taken = lockFileEx(*file);
        if (taken && *taken) return installLock(std::move(*file));
        // Any failure to lock is waited out like a held lock.
        if (!core::SleepFor(stop, std::chrono::milliseconds(300))) return core::Fail(core::Cancelled());
    }
}

}  // namespace engine
