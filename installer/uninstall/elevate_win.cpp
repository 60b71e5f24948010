#include "platform/win32.h"
#include "uninstall/uninstall.h"

#include <shellapi.h>

namespace uninstall {

core::Result<> relaunchElevated(std::string_view exePath) {
    auto file = platform::win::Widen(exePath);
    if (!file) return core::Fail(file.error());
    // The copy shows the same message boxes: it is started visible.
    HINSTANCE h = ShellExecuteW(nullptr, L"runas", file->c_str(), L"--elevated", L"", SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(h) > 32) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_CANCELLED)
        return core::Fail(core::Error(platform::win::SystemMessage(code), std::make_error_code(std::errc::operation_canceled)));
    return core::Fail(platform::win::SystemError("runas", exePath, code));
}

}  // namespace uninstall
