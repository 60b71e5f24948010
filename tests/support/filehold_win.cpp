#include "platform/win32.h"
#include "support/filehold.h"

namespace updatertest {

FileHold::FileHold(const std::string& path) {
    auto w = platform::win::Widen(path);
    if (!w) return;
    // Sharing read only: no writer, no rename, no delete, as for a mapped executable.
    HANDLE h =
        CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

FileHold::~FileHold() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileHold::Held() const { return handle_ != nullptr; }

}  // namespace updatertest
