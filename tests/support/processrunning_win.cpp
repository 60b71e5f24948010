/*
 * Waits zero milliseconds on the process handle, which is signalled once the process has ended: a
 * timeout means running.
 */
#include "platform/win32.h"
#include "support/testsupport.h"

namespace testsupport {

bool ProcessRunning(long pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

}  // namespace testsupport
