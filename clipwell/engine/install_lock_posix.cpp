// Open-file-description locks: like Windows byte-range locks they belong to
// the open file, so a second open in the same process is refused too (classic
// POSIX record locks would be shared by the whole process).

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "engine/install_lock.h"

namespace engine {

namespace {
struct flock OneByte(short type) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;
    return fl;
}
}  // namespace

core::Result<bool> lockFileEx(platform::File& file) {
    struct flock fl = OneByte(F_WRLCK);
    if (::fcntl(static_cast<int>(file.Native()), F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    return core::Fail(core::Error("lock " + file.Path() + ": " + std::strerror(errno),
                                  std::error_code(errno, std::generic_category())));
}

void unlockFileEx(platform::File& file) {
    struct flock fl = OneByte(F_UNLCK);
    (void)::fcntl(static_cast<int>(file.Native()), F_OFD_SETLK, &fl);
}

}  // namespace engine
