// Test helper: holds an install lock from another process.
// Usage: install_lock_holder LOCKFILE READYFILE RELEASEFILE
// Takes the lock, writes READYFILE, and lets go once RELEASEFILE exists
// (or after a minute, so a failed test never leaves it running).

#include <chrono>
#include <thread>

#include "engine/install_lock.h"
#include "platform/env.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    auto args = platform::Arguments(argc, argv);
    if (args.size() != 3) return 2;
    auto lock = engine::acquireInstallLock({}, args[0]);
    if (!lock) return 3;
    if (!platform::WriteFile(args[1], "")) return 4;
    for (int i = 0; i < 3000 && !platform::Stat(args[2]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock->Release();
    return 0;
}
