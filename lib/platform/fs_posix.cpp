/*
 * Carries out the file system operations with POSIX calls, and with std::filesystem for removing
 * trees and copying. Path rules come from posixpath; the system calls get a std::string copy of
 * the path, since a string_view need not end in a zero byte. Failures pass through Errno, which
 * builds the common error text, and Fd closes a descriptor on early returns. MoveToNewName builds
 * on CreateTempFile and on itself when the target lies on another file system.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/fs.h"
#include "platform/pathrules.h"

namespace platform {

const char kPathSeparator = '/';
const char kPathListSeparator = ':';

namespace {
// err is a parameter so that callers can hand over errno at once, or a copy saved before another
// call changed it. The generic category lets tests such as Is(std::errc::file_exists) match.
core::Error Errno(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(err);
    return core::Error(std::move(text), std::error_code(err, std::generic_category()));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    // Gives up the descriptor and leaves -1, so the destructor does nothing. The writers below use
    // it to close the file themselves and see the result.
    int Release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};
}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> elems) { return posixpath::Join(elems); }
std::string CleanPath(std::string_view path) { return posixpath::Clean(path); }
std::string DirName(std::string_view path) { return posixpath::Dir(path); }
std::string BaseName(std::string_view path) { return posixpath::Base(path); }
bool IsAbsPath(std::string_view path) { return posixpath::IsAbs(path); }

core::Result<std::string> AbsPath(std::string_view path) {
    if (IsAbsPath(path)) return CleanPath(path);
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return core::Fail(Errno("getwd", "", errno));
    return posixpath::Join({buf, path});
}

core::Result<FileInfo> Stat(std::string_view path) {
    struct stat st{};
    std::string p(path);
    if (::stat(p.c_str(), &st) != 0) return core::Fail(Errno("stat", path, errno));
    return FileInfo{S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

core::Result<> SetModTime(std::string_view path, std::int64_t modTime) {
    std::string p(path);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
    times[1].tv_sec = static_cast<time_t>(modTime / 1000000000);
    times[1].tv_nsec = static_cast<long>(modTime % 1000000000);
    // Division rounds towards zero, but tv_nsec must lie between 0 and 999999999. A modTime of -1
    // first gives 0 s and -1 ns, which become -1 s and 999999999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return core::Fail(Errno("utimensat", path, errno));
    return {};
}

core::Result<std::string> ReadFile(std::string_view path) {
    std::string p(path);
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return core::Fail(Errno("open", path, errno));
    std::string data;
    char buf[65536];
    // Reads until read gives 0 and does not ask for the size first, so a file that grows or
    // reports no size is read to its end too.
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::Fail(Errno("read", path, errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

// The old content goes at open, so a failure later leaves a partial file behind. mode counts only
// when the file is new, and the umask still takes bits away.
core::Result<> WriteFile(std::string_view path, std::string_view data, unsigned mode) {
    std::string p(path);
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.Get() < 0) return core::Fail(Errno("open", path, errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::Fail(Errno("write", path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so a result other than 0 fails the
    // whole call.
    if (::close(fd.Release()) != 0) return core::Fail(Errno("close", path, errno));
    return {};
}

core::Result<std::string> LongFullPath(std::string_view path) { return AbsPath(path); }

core::Result<> CreatePrivateFile(std::string_view path, std::string_view data) {
    std::string p(path);
    // O_EXCL with O_CREAT fails on any existing name, a dangling link included.
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) return core::Fail(Errno("create", path, errno));
    std::size_t done = 0;
    core::Result<> result;
    while (done < data.size()) {
        ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = core::Fail(Errno("write", path, errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close runs in either case, but its error does not replace an earlier write error.
    if (::close(fd.Release()) != 0 && result) result = core::Fail(Errno("close", path, errno));
    // O_EXCL means that this call made the file, so a half-written one may go. When the name was
    // taken, the function has returned before this point.
    if (!result) (void)::unlink(p.c_str());
    return result;
}

core::Result<> CreatePrivateDir(std::string_view path) {
    std::string p(path);
    if (::mkdir(p.c_str(), 0700) != 0) return core::Fail(Errno("mkdir", path, errno));
    return {};
}

// Works from the far end back to the first folder that exists. With only "a" present, "a/b/c"
// calls itself for "a/b", which calls itself for "a" and returns at once; then "a/b" and "a/b/c"
// are made in that order.
core::Result<> MkdirAll(std::string_view path, unsigned mode) {
    std::string p = CleanPath(path);
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return core::Fail(Errno("mkdir", path, ENOTDIR));
    }
    std::string parent = DirName(p);
    if (parent != p && parent != "." && parent != "/") {
        if (auto r = MkdirAll(parent, mode); !r) return r;
    }
    if (::mkdir(p.c_str(), mode) != 0) {
        int err = errno;
        // Another process may have made the folder since the first stat, which is as good as
        // making it here. err was saved because this stat can change errno.
        if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return core::Fail(Errno("mkdir", path, err));
    }
    return {};
}

namespace {
// Gives a number below 10000000000, so one to ten digits without padding. It only makes clashes
// rare; that a name is new is decided by O_EXCL in CreateTempFile, which tries up to 100 numbers.
std::string RandomPart() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned long>(::getpid())};
    return std::to_string(rng() % 10000000000ULL);
}
}  // namespace

core::Result<std::string> CreateTempFile(std::string_view dir, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string p = JoinPath({dir, std::string(prefix) + RandomPart()});
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return p;
        }
        if (errno != EEXIST) return core::Fail(Errno("open", p, errno));
    }
    return core::Fail(Errno("createtemp", dir, EEXIST));
}

core::Result<> RemoveFile(std::string_view path) {
    std::string p(path);
    if (::unlink(p.c_str()) != 0) return core::Fail(Errno("remove", path, errno));
    return {};
}

core::Result<> RemoveAll(std::string_view path) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::string(path)), ec);
    if (ec) return core::Fail(core::Error("remove " + std::string(path) + ": " + ec.message(), ec));
    return {};
}

core::Result<std::vector<std::string>> ListDir(std::string_view path) {
    std::string p(path);
    DIR* d = ::opendir(p.c_str());
    if (d == nullptr) return core::Fail(Errno("open", path, errno));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        // Copied at once, as the next readdir may overwrite the entry.
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

core::Result<> Rename(std::string_view from, std::string_view to) {
    std::string a(from), b(to);
    if (::rename(a.c_str(), b.c_str()) != 0) return core::Fail(Errno("rename " + a, to, errno));
    return {};
}

core::Result<> MoveToNewName(std::string_view from, std::string_view to) {
    std::string a(from), b(to);
    // The kernel tests the name and renames in one step, so no other process can take the name in
    // between.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system without the flag (FAT on a stick, say): the name is
        // looked at first, then taken.
        struct stat st{};
        // lstat and not stat: a link that points at nothing still has the name, and rename would
        // replace it.
        if (::lstat(b.c_str(), &st) == 0) return core::Fail(Errno("rename " + a, to, EEXIST));
        if (::rename(a.c_str(), b.c_str()) == 0) return {};
        err = errno;
    }
    if (err != EXDEV) return core::Fail(Errno("rename " + a, to, err));
    // Another file system: a copy beside the target first, so that the name
    // only ever holds the whole file.
    auto part = CreateTempFile(DirName(to), "." + BaseName(to) + ".");
    if (!part) return core::Fail(part.error());
    std::error_code ec;
    // overwrite_existing is needed because CreateTempFile has already made the empty file.
    std::filesystem::copy_file(a, *part, std::filesystem::copy_options::overwrite_existing, ec);
    // The copy lies in the target's own folder, so this inner call can normally rename it without
    // another copy. It also refuses a name that is taken, as the first attempt may have stopped at
    // EXDEV before looking.
    core::Result<> moved =
        ec ? core::Fail(core::Error("copy " + a + " " + *part + ": " + ec.message(), ec)) : MoveToNewName(*part, to);
    if (!moved) {
        (void)::unlink(part->c_str());  // the copy only: the original stays where it was
        return moved;
    }
    // The target is complete by now; if this fails, the file exists under both names.
    if (::unlink(a.c_str()) != 0) return core::Fail(Errno("remove", from, errno));
    return {};
}

core::Result<std::string> MakeTempDir(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = JoinPath({base != nullptr && *base != 0 ? base : "/tmp", std::string(prefix) + "XXXXXX"});
    // mkdtemp writes the chosen characters over the six X in templ itself, so templ is then the
    // real path. The X must stay at the end.
    if (::mkdtemp(templ.data()) == nullptr) return core::Fail(Errno("mkdtemp", templ, errno));
    return templ;
}

core::Result<> RemoveDir(std::string_view path) {
    std::string p(path);
    if (::rmdir(p.c_str()) != 0) return core::Fail(Errno("remove", path, errno));
    return {};
}

core::Result<std::string> ResolveLinks(std::string_view path) {
    std::string p(path);
    char buf[PATH_MAX];
    // realpath needs the whole path to exist, so a missing last part is an error too.
    if (::realpath(p.c_str(), buf) == nullptr) return core::Fail(Errno("resolve", path, errno));
    return std::string(buf);
}

}  // namespace platform
