#include "platform/open.h"
#include "platform/open_internal.h"
#include "platform/win32.h"

#include <objbase.h>
#include <shellapi.h>

namespace platform {

namespace {

// ShellExecuteW may hand the file to a program through COM: the thread has
// COM while it runs, in the mode the caller gave it if it had one.
class comScope {
public:
    comScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~comScope() {
        if (ok_) CoUninitialize();
    }
    comScope(const comScope&) = delete;
    comScope& operator=(const comScope&) = delete;

private:
    bool ok_;
};

core::Result<> shellOpen(const std::wstring& file, const std::wstring& params, const std::string& failure) {
    comScope com;
    SetLastError(0);
    HINSTANCE h = ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr,
                                SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(h) > 32) return {};
    const DWORD code = GetLastError();
    return core::Fail(core::Error(failure + ": " + win::SystemMessage(code ? code : ERROR_NO_ASSOCIATION)));
}

}  // namespace

core::Result<> OpenWithSystem(const std::string& path) {
    if (auto ok = detail::checkOpenable(path); !ok) return ok;
    auto file = win::Widen(path);
    if (!file) return core::Fail(file.error());
    return shellOpen(*file, {}, "Dosya açılamadı: " + path);
}

core::Result<> ShowInFileManager(const std::string& path) {
    if (auto ok = detail::checkOpenable(path); !ok) return ok;
    auto params = detail::explorerSelectParams(path);
    if (!params) return core::Fail(params.error());
    auto wparams = win::Widen(*params);
    if (!wparams) return core::Fail(wparams.error());
    // Explorer from the Windows folder, never one found beside the program.
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return core::Fail(win::LastError("GetWindowsDirectoryW"));
    return shellOpen(std::wstring(windows, n) + L"\\explorer.exe", *wparams, "Dosya klasörde gösterilemedi: " + path);
}

}  // namespace platform
