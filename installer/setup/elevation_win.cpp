/*
 * Asks Windows for the elevation state of this process's own access token; when either call fails,
 * the caller gets an error, not a false that would read as "not elevated".
 */
#include "platform/win32.h"
#include "setup/engine.h"

namespace setup {

core::Result<bool> isElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return core::Fail(platform::win::LastError("OpenProcessToken"));
    platform::win::Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
        return core::Fail(platform::win::LastError("GetTokenInformation"));
    return elevation.TokenIsElevated != 0;
}

}  // namespace setup
