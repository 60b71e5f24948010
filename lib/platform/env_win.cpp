/*
 * Reads and changes the environment, finds the user's folders and the program's own path and
 * arguments, and checks on processes through the Win32 API. Text is converted from UTF-8 to UTF-16
 * on the way in and back on the way out. Names that cannot be converted are an error for Setenv
 * and Unsetenv, but read as unset in Getenv, on which HomeDir and UserCacheDir build.
 */
#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

std::string Getenv(std::string_view name) {
    auto w = win::Widen(name);
    if (!w) return {};
    // This first call returns the size including the terminating zero, the second the length
    // without it: for "abc" 4 and then 3, so the later resize drops the zero.
    DWORD n = GetEnvironmentVariableW(w->c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(w->c_str(), buf.data(), n);
    buf.resize(n);
    return win::NarrowLossy(buf);
}

core::Result<> Setenv(std::string_view name, std::string_view value) {
    auto n = win::Widen(name);
    auto v = win::Widen(value);
    if (!n || !v) return core::Fail("setenv " + std::string(name) + ": invalid UTF-8 text");
    if (!SetEnvironmentVariableW(n->c_str(), v->c_str())) return core::Fail(win::LastError("setenv", name));
    return {};
}

core::Result<> Unsetenv(std::string_view name) {
    auto n = win::Widen(name);
    if (!n) return core::Fail("unsetenv " + std::string(name) + ": invalid UTF-8 text");
    // A null value deletes the variable; one that was not set in the first place counts as
    // success.
    if (!SetEnvironmentVariableW(n->c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        return core::Fail(win::LastError("unsetenv", name));
    return {};
}

std::optional<std::string> HomeDir() {
    std::string h = Getenv("USERPROFILE");
    if (h.empty()) return std::nullopt;
    return h;
}

std::optional<std::string> UserCacheDir() {
    std::string d = Getenv("LocalAppData");
    if (d.empty()) return std::nullopt;
    return d;
}

core::Result<std::string> ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return core::Fail(win::LastError("GetModuleFileName"));
        // A buffer that is too small is filled and its full size returned, so only a smaller n
        // proves the path is complete; otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buf.size()) {
            buf.resize(n);
            return win::NarrowLossy(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> Arguments(int, char**) {
    int n = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (int i = 1; i < n; ++i) out.push_back(win::NarrowLossy(list[i]));
    // The array and its strings are one allocation, so it is freed only after the arguments have
    // been copied out.
    LocalFree(list);
    return out;
}

void UseBinaryStdio() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool ProcessRunning(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being denied access proves that the process exists; other failures count as not running.
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process can still be opened while someone holds a handle to it. Its handle is
    // signalled from then on, so only a zero wait that times out means it is running.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

}  // namespace platform
