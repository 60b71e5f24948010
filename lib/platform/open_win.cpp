#include "platform/open.h"
#include "platform/open_internal.h"
#include "platform/win32.h"

#include <objbase.h>
#include <shellapi.h>

namespace platform {

namespace {

// The shell may hand the file to a program through COM: the thread has COM
// while it runs, in the mode the caller gave it if it had one.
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

// The shell's "open" of file with params exactly as given (no quoting of
// ours: explorer reads its own way).
core::Result<> shellOpen(const std::string& file, const std::string& params, const std::string& failure,
                         win::Handle* process) {
    auto wfile = win::Widen(file);
    if (!wfile) return core::Fail(wfile.error());
    auto wparams = win::Widen(params);
    if (!wparams) return core::Fail(wparams.error());
    comScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.lpVerb = L"open";
    info.lpFile = wfile->c_str();
    info.lpParameters = wparams->empty() ? nullptr : wparams->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return core::Fail(core::Error(failure + ": " + win::SystemMessage(GetLastError())));
    }
    if (process) *process = win::Handle(info.hProcess);
    return {};
}

}  // namespace

namespace detail {

core::Result<> showInFolderWith(const std::string& explorer, const std::string& path, win::Handle* process) {
    if (auto ok = checkOpenable(path); !ok) return ok;
    auto params = explorerSelectParams(path);
    if (!params) return core::Fail(params.error());
    return shellOpen(explorer, *params, "Dosya klasörde gösterilemedi: " + path, process);
}

}  // namespace detail

core::Result<> OpenWithSystem(const std::string& path) {
    if (auto ok = detail::checkOpenable(path); !ok) return ok;
    return shellOpen(path, {}, "Dosya açılamadı: " + path, nullptr);
}

core::Result<> ShowInFileManager(const std::string& path) {
    // Explorer from the Windows folder, never one found beside the program.
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return core::Fail(win::LastError("GetWindowsDirectoryW"));
    auto dir = win::Narrow(std::wstring_view(windows, n));
    if (!dir) return core::Fail(dir.error());
    return detail::showInFolderWith(*dir + "\\explorer.exe", path, nullptr);
}

}  // namespace platform
