// The open that tells the application has exited: it fails while the old
// program file is still in use.

#include "platform/win32.h"
#include "updater/applier.h"

namespace updater {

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
