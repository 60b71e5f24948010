#pragma once
// An open file for streaming reads and writes, and positioned reads for
// archives. Closing is explicit so that a failing close can be reported; the
// destructor closes silently.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace platform {

class File final : public core::Reader, public core::Writer {
public:
    enum class Mode {
        Read,        // existing file, read only
        Create,      // create or truncate, write only
        ReadWrite,   // read and write, created when missing, never truncated
        Append,      // write only at the end, created when missing (resumed downloads)
    };

    // mode bits apply to newly created files where the platform has them.
    static core::Result<File> Open(std::string_view path, Mode mode, unsigned perm = 0644);
    // Like Open for Read or Create, but never through a link: a symbolic
    // link, a junction or other reparse point at path, a folder, or a file
    // with more than one name (a hard link) is refused before anything is
    // read or truncated (errors Is too_many_symbolic_link_levels,
    // is_a_directory, too_many_links). Other modes are refused too.
    static core::Result<File> OpenPlain(std::string_view path, Mode mode, unsigned perm = 0644);

    File() = default;
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File() override;

    bool IsOpen() const;
    const std::string& Path() const { return path_; }

    core::Result<std::size_t> Read(char* buf, std::size_t n) override;
    core::Result<> Write(const char* buf, std::size_t n) override;
    // Reads up to n bytes at offset without moving the file position; fewer
    // bytes only at the end of the file.
    core::Result<std::size_t> ReadAt(char* buf, std::size_t n, std::uint64_t offset);
    core::Result<std::uint64_t> Size();
    // Waits until what was written is on the disk (fsync, FlushFileBuffers).
    core::Result<> Sync();
    core::Result<> Close();

    // The native handle (a file descriptor or a HANDLE), for locking.
    std::intptr_t Native() const { return native_; }

private:
    std::string path_;
    std::intptr_t native_ = -1;
};

}  // namespace platform
