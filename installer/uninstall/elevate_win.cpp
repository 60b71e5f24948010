/*
 * Starts a program elevated through the shell, waits for it without a time limit and returns its
 * exit code. The strings are converted first, so a bad one fails before the user is asked. A
 * failed start is tagged kElevationRefused, and a declined prompt also carries operation_canceled,
 * which callers use to tell it apart.
 */
#include "platform/win32.h"

#include <shellapi.h>

#include "uninstall/runas.h"

namespace uninstall {

core::Result<int> StartElevatedAndWait(const platform::ProcessOptions& o) {
    namespace win = platform::win;
    auto file = win::Widen(o.program);
    if (!file) return core::Fail(file.error());
    auto params = win::Widen(platform::JoinWindowsArgs(o.args));
    if (!params) return core::Fail(params.error());
    auto dir = win::Widen(o.workingDir);
    if (!dir) return core::Fail(dir.error());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The first flag requests the process handle needed for the wait, the last keeps the shell
    // from showing its own error box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file->c_str();
    info.lpParameters = params->c_str();
    info.lpDirectory = dir->empty() ? nullptr : dir->c_str();
    info.nShow = o.hidden ? SW_HIDE : SW_SHOWNORMAL;
    SetLastError(0);
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        const std::error_code ec = code == ERROR_CANCELLED ? std::make_error_code(std::errc::operation_canceled)
                                                           : win::SystemError({}, {}, code).Code();
        return core::Fail(core::Error(win::SystemMessage(code), ec).Tag(std::string(platform::kElevationRefused)));
    }
    // The shell can succeed without delivering a process handle.
    if (info.hProcess == nullptr) return core::Fail(core::Errorf("%s: başlatılan kopya beklenemiyor", o.program));
    win::Handle process(info.hProcess);
    // The copy asks the user first: no time limit.
    if (WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0)
        return core::Fail(win::LastError("WaitForSingleObject", o.program));
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.Get(), &exitCode))
        return core::Fail(win::LastError("GetExitCodeProcess", o.program));
    return static_cast<int>(exitCode);
}

}  // namespace uninstall
