// Outside Windows there is no elevation prompt to ask for; the updater runs
// with the rights it was given.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/applier.h"

namespace updater {

core::Result<> relaunchElevated(const std::string&) {
    return core::Fail(core::Error("yönetici yetkisi bu sistemde istenemiyor"));
}

core::Result<> openForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        return core::Fail(core::Error("open " + path + ": " + std::strerror(e), std::error_code(e, std::generic_category())));
    }
    ::close(fd);
    return {};
}

}  // namespace updater
