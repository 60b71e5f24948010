#pragma once
// The per-tool install lock: one byte of a lock file in the tool folder, held
// exclusively. The lock belongs to the open file, not to the process, so two
// installations in one process exclude each other just as two running copies
// of the application do.

#include <stop_token>
#include <string>

#include "core/error.h"
#include "platform/file.h"

namespace engine {

class installLock {
public:
    installLock() = default;
    explicit installLock(platform::File file) : file_(std::move(file)) {}
    installLock(installLock&&) noexcept = default;
    installLock& operator=(installLock&& o) noexcept {
        if (this != &o) {
            Release();
            file_ = std::move(o.file_);
        }
        return *this;
    }
    ~installLock() { Release(); }

    // Gives the lock back and closes the file; a second call does nothing.
    void Release();

private:
    platform::File file_;
};

// Opens (creating when missing, 0644) the lock file and takes the lock,
// trying again every 300 ms while another holder has it, until the context
// ends (then the context's error).
core::Result<installLock> acquireInstallLock(std::stop_token stop, const std::string& path);

// The platform's byte-range lock on byte 0 of the file: true when taken,
// false when another open file holds it. Never waits.
core::Result<bool> lockFileEx(platform::File& file);
void unlockFileEx(platform::File& file);

}  // namespace engine
