/*
 * Implements File over a POSIX descriptor kept in native_, where -1 means nothing is open. Open
 * and OpenPlain put the descriptor into a File, which then owns it alone: a move hands it over and
 * resets the source, and either Close or the destructor releases it. System call failures come
 * back as errors built by Errno, with the operation, the path and the system's error code. Reads
 * and writes interrupted by a signal are retried rather than reported.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace platform {

namespace {
// err is passed by value because the string work here could change errno. The code travels with
// the text, so callers can test for a kind of error.
core::Error Errno(std::string_view op, std::string_view path, int err) {
    return core::Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err),
                       std::error_code(err, std::generic_category()));
}

core::Result<int> OpenFd(std::string_view path, int flags, unsigned perm) {
    const std::string p(path);
    const int fd = ::open(p.c_str(), flags, static_cast<mode_t>(perm));
    if (fd < 0) return core::Fail(Errno("open", path, errno));
    return fd;
}
}  // namespace

core::Result<File> File::Open(std::string_view path, Mode mode, unsigned perm) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts with
    // exec.
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
        case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    auto fd = OpenFd(path, flags, perm);
    if (!fd) return core::Fail(fd.error());
    File f;
    f.path_ = std::string(path);
    f.native_ = *fd;
    return f;
}

core::Result<File> File::OpenPlain(std::string_view path, Mode mode, unsigned perm) {
    // O_NOFOLLOW makes the open itself fail when the last part of the path is a symbolic link.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (mode == Mode::Read) flags |= O_RDONLY;
    else if (mode == Mode::Create) flags |= O_WRONLY | O_CREAT;  // truncated only after the checks
    else return core::Fail(Errno("open", path, EINVAL));
    auto opened = OpenFd(path, flags, perm);
    if (!opened) return core::Fail(opened.error());
    const int fd = *opened;
    // From here on f owns the descriptor, so each refusal below closes it through the destructor.
    File f;
    f.path_ = std::string(path);
    f.native_ = fd;
    struct stat st{};
    // fstat asks about the open descriptor, not the path, so the checks apply to the very file
    // that was opened even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0) return core::Fail(Errno("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return core::Fail(Errno("open", path, EISDIR));
    // Devices, pipes and sockets end up here and are reported with the same code as a link.
    if (!S_ISREG(st.st_mode)) return core::Fail(Errno("open", path, ELOOP));
    if (st.st_nlink > 1) return core::Fail(Errno("open", path, EMLINK));
    // Truncating comes last so that a refused file keeps its content.
    if (mode == Mode::Create && ::ftruncate(fd, 0) != 0) return core::Fail(Errno("truncate", path, errno));
    return f;
}

File::File(File&& o) noexcept : path_(std::move(o.path_)), native_(o.native_) { o.native_ = -1; }

File& File::operator=(File&& o) noexcept {
    // Without this check, assigning a File to itself would close the descriptor it is meant to
    // keep.
    if (this != &o) {
        if (native_ >= 0) ::close(static_cast<int>(native_));
        path_ = std::move(o.path_);
        native_ = o.native_;
        o.native_ = -1;
    }
    return *this;
}

File::~File() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

bool File::IsOpen() const { return native_ >= 0; }

core::Result<std::size_t> File::Read(char* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(static_cast<int>(native_), buf, n);
        // Zero means the end of the file, and r may be less than n without being an error.
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) return core::Fail(Errno("read", path_, errno));
    }
}

core::Result<> File::Write(const char* buf, std::size_t n) {
    while (n > 0) {
        // The system may take only part of the data: if 4 of 10 bytes are written, the next round
        // starts at the fifth with 6 left.
        ssize_t r = ::write(static_cast<int>(native_), buf, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return core::Fail(Errno("write", path_, errno));
        }
        // No progress is turned into an error, since the loop could otherwise spin forever.
        if (r == 0) return core::Fail(Errno("write", path_, EIO));
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return {};
}

core::Result<std::size_t> File::ReadAt(char* buf, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        // pread takes its own offset and leaves the file position alone, so streaming reads are
        // not disturbed.
        ssize_t r = ::pread(static_cast<int>(native_), buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return core::Fail(Errno("read", path_, errno));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

core::Result<std::uint64_t> File::Size() {
    struct stat st{};
    if (::fstat(static_cast<int>(native_), &st) != 0) return core::Fail(Errno("stat", path_, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

core::Result<> File::Sync() {
    if (::fsync(static_cast<int>(native_)) != 0) return core::Fail(Errno("sync", path_, errno));
    return {};
}

core::Result<> File::Close() {
    if (native_ < 0) return {};
    int fd = static_cast<int>(native_);
    // Cleared before closing so that, even when close fails, the destructor does not close the
    // same number again, which may by then belong to another file.
    native_ = -1;
    if (::close(fd) != 0) return core::Fail(Errno("close", path_, errno));
    return {};
}

}  // namespace platform
