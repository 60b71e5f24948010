#pragma once
// File system operations. Paths are UTF-8 texts; on Windows they cross to the
// system as UTF-16. Errors carry the platform's text in the form
// "<operation> <path>: <reason>" and its error code, so callers can test
// e.g. Is(std::errc::no_such_file_or_directory).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// The separator of this platform's paths.
extern const char kPathSeparator;
// The separator between the folders of the PATH variable.
extern const char kPathListSeparator;

// Joins non-empty elements with this platform's rules and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> elems);
std::string CleanPath(std::string_view path);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);
bool IsAbsPath(std::string_view path);
// The absolute, cleaned form of path (relative to the working directory).
core::Result<std::string> AbsPath(std::string_view path);

// What the system makes of a path: on Windows its full path
// (GetFullPathNameW) with the longest part that exists in long names
// (GetLongPathNameW: no 8.3 short names); elsewhere AbsPath.
core::Result<std::string> LongFullPath(std::string_view path);
struct FileInfo {
    bool isDir = false;
    std::int64_t size = 0;
    // Last modification, in nanoseconds since 1970-01-01 UTC, as finely as
    // the file system keeps it.
    std::int64_t modTime = 0;
};
core::Result<FileInfo> Stat(std::string_view path);
// Sets the last modification time (nanoseconds since 1970-01-01 UTC).
core::Result<> SetModTime(std::string_view path, std::int64_t modTime);

core::Result<std::string> ReadFile(std::string_view path);
// Writes the whole file in place: creates it or truncates it first (mode for new files).
core::Result<> WriteFile(std::string_view path, std::string_view data, unsigned mode = 0644);
// Creates a new file holding data that only its owner may read and write
// (mode 0600; on Windows an access list for the owner alone, nothing
// inherited). Fails when anything has the name already, a link included:
// nothing is followed or overwritten.
core::Result<> CreatePrivateFile(std::string_view path, std::string_view data);
// Creates a new folder that only its owner may enter, read and write (mode
// 0700; on Windows the same access list, passed on to what is made inside).
// Fails when anything has the name already.
core::Result<> CreatePrivateDir(std::string_view path);
// Creates path and every missing parent; an existing folder is no error.
core::Result<> MkdirAll(std::string_view path, unsigned mode = 0755);
// Creates a new file named prefix + a random part inside dir and gives its path.
core::Result<std::string> CreateTempFile(std::string_view dir, std::string_view prefix);
core::Result<> RemoveFile(std::string_view path);
// Removes a folder only when it is empty.
core::Result<> RemoveDir(std::string_view path);
// The path with every link on the way followed to what it names (symbolic
// links; on Windows every reparse point the system follows, junctions
// included), absolute and cleaned.
core::Result<std::string> ResolveLinks(std::string_view path);
// Removes path and everything below it; a missing path is no error.
core::Result<> RemoveAll(std::string_view path);
// Names of the entries of a folder (without "." and ".."), in no particular order.
core::Result<std::vector<std::string>> ListDir(std::string_view path);
core::Result<> Rename(std::string_view from, std::string_view to);
// Moves a file to a name that nothing has yet, onto another volume too (a
// copy, then the original goes). Fails with file_exists when the name is
// taken: whatever has it is never replaced.
core::Result<> MoveToNewName(std::string_view from, std::string_view to);

// A fresh, empty folder for temporary work (tests, staging).
core::Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace platform
