/*
 * Takes and drops an exclusive one-byte lock through the Win32 file-locking calls, turning a
 * refusal into false and other failures into errors.
 */
#include "engine/install_lock.h"
#include "platform/win32.h"

namespace engine {

core::Result<bool> lockFileEx(platform::File& file) {
    OVERLAPPED ov{};
    // LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY: one byte at offset 0, never waiting.
    if (LockFileEx(reinterpret_cast<HANDLE>(file.Native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &ov))
        return true;
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    return core::Fail(platform::win::SystemError("lock", file.Path(), err));
}

void unlockFileEx(platform::File& file) {
    // Has to name the same offset and length as the lock, because Windows unlocks only an exact
    // range.
    OVERLAPPED ov{};
    (void)UnlockFileEx(reinterpret_cast<HANDLE>(file.Native()), 0, 1, 0, &ov);
}

}  // namespace engine
