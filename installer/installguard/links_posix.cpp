/*
 * Looks a name up with lstat, so a symbolic link is reported as itself and not as what it points
 * to.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "installguard/links.h"

namespace installguard {

core::Result<Entry> Inspect(std::string_view path) {
    const std::string p(path);
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        const int err = errno;
        // ENOTDIR means a parent in the path is not a folder, so nothing can exist below it.
        if (err == ENOENT || err == ENOTDIR) return Entry{};
        return core::Fail(
            core::Error("stat " + p + ": " + std::strerror(err), std::error_code(err, std::generic_category())));
    }
    return Entry{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace installguard
