#include "installguard/links.h"
#include "platform/win32.h"

namespace installguard {

core::Result<Entry> Inspect(std::string_view path) {
    auto w = platform::win::Widen(path);
    if (!w) return core::Fail(core::Errorf("stat %s: %w", path, w.error()));
    // Opened for its attributes only, as the entry itself (not what a link
    // names); folders need backup semantics to be opened at all.
    platform::win::Handle h(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Entry{};
        return core::Fail(platform::win::SystemError("stat", path, err));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.Get(), &info)) return core::Fail(platform::win::LastError("stat", path));
    return Entry{true, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                 (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, info.nNumberOfLinks};
}

}  // namespace installguard
