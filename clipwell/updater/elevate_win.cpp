// Elevation through the shell's "runas" verb, and the open that tells the
// application has exited.

#include "platform/env.h"
#include "platform/win32.h"
#include "updater/applier.h"

#include <shellapi.h>

namespace updater {

core::Result<> relaunchElevated(const std::string& planPath) {
    auto self = platform::ExecutablePath();
    if (!self) return core::Fail(self.error());
    auto file = platform::win::Widen(*self);
    if (!file) return core::Fail(file.error());
    auto params = platform::win::Widen(elevatedParameters(planPath));
    if (!params) return core::Fail(params.error());
    HINSTANCE h = ShellExecuteW(nullptr, L"runas", file->c_str(), params->c_str(), L"", SW_HIDE);
    if (reinterpret_cast<INT_PTR>(h) > 32) return {};
    DWORD code = GetLastError();
    return core::Fail(core::Error(platform::win::SystemMessage(code), std::error_code(static_cast<int>(code), std::system_category())));
}

core::Result<> openForWriting(const std::string& path) {
    auto w = platform::win::Widen(path);
    if (!w) return core::Fail(w.error());
    platform::win::Handle h(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return core::Fail(platform::win::LastError("open", path));
    return {};
}

}  // namespace updater
