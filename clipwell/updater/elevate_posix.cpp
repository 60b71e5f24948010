// The open that tells the application has exited (outside Windows an open
// file does not hold it: this only checks the file is there and writable).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/applier.h"

namespace updater {

core::Result<> openForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        return core::Fail(
            core::Error("open " + path + ": " + std::strerror(e), std::error_code(e, std::generic_category())));
    }
    ::close(fd);
    return {};
}

}  // namespace updater
