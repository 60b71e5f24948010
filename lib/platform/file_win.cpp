/*
 * Opens files through CreateFileW and keeps the handle as an integer in native_, beside the path
 * that the error texts name. Open and OpenPlain fill a File that the caller then owns; a move
 * passes the handle on and leaves kNone behind, so two Files do not close the same one. Read and
 * Write go on from the handle's file position, while ReadAt gives its own offset. Close reports a
 * failed close, which the destructor has no way to do.
 */
#include "platform/file.h"
#include "platform/win32.h"

namespace platform {

namespace {
HANDLE H(std::intptr_t n) { return reinterpret_cast<HANDLE>(n); }
constexpr std::intptr_t kNone = -1;  // INVALID_HANDLE_VALUE
}  // namespace

core::Result<File> File::Open(std::string_view path, Mode mode, unsigned perm) {
    auto w = win::Widen(path);
    if (!w) return core::Fail(core::Errorf("open %s: %w", path, w.error()));
    DWORD access = 0, disposition = 0;
    switch (mode) {
        case Mode::Read:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            break;
        case Mode::Create:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case Mode::ReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            break;
        // Append data only: every write lands at the end.
        case Mode::Append:
            // GENERIC_WRITE would also bring the right to overwrite data, and writes would then
            // start at the file position, which is 0 on a new handle.
            access = FILE_APPEND_DATA | SYNCHRONIZE;
            disposition = OPEN_ALWAYS;
            break;
    }
    // Without write bits a new file is read-only, as on POSIX.
    DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(win::LastError("open", path));
    File f;
    f.path_ = std::string(path);
    f.native_ = reinterpret_cast<std::intptr_t>(h);
    return f;
}

// Opens a plain file only. The checks ask the open handle and not the path, so the file that
// passes them is the one handed out, even if the name is given to another file meanwhile. Create
// empties the file after the last check, so a refused file keeps its content.
core::Result<File> File::OpenPlain(std::string_view path, Mode mode, unsigned perm) {
    auto refused = [&](std::errc code, const char* why) {
        return core::Error("open " + std::string(path) + ": " + why, std::make_error_code(code));
    };
    if (mode != Mode::Read && mode != Mode::Create) return core::Fail(refused(std::errc::invalid_argument, "bad mode"));
    auto w = win::Widen(path);
    if (!w) return core::Fail(core::Errorf("open %s: %w", path, w.error()));
    const DWORD access = mode == Mode::Read ? GENERIC_READ : GENERIC_WRITE;
    // OPEN_ALWAYS rather than CREATE_ALWAYS: nothing is truncated before the checks.
    const DWORD disposition = mode == Mode::Read ? OPEN_EXISTING : OPEN_ALWAYS;
    const DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, never what it names.
    HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(win::LastError("open", path));
    // f owns the handle from here on, so the early returns below close it.
    File f;
    f.path_ = std::string(path);
    f.native_ = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return core::Fail(win::LastError("stat", path));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return core::Fail(refused(std::errc::too_many_symbolic_link_levels, "a link (reparse point)"));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return core::Fail(refused(std::errc::is_a_directory, "a folder"));
    if (info.nNumberOfLinks > 1)
        return core::Fail(refused(std::errc::too_many_links, "a file with more than one name"));
    // Cuts the file at the handle's position, which is still 0 as nothing has been read or
    // written, so all old content goes.
    if (mode == Mode::Create && !SetEndOfFile(h)) return core::Fail(win::LastError("truncate", path));
    return f;
}

File::File(File&& o) noexcept : path_(std::move(o.path_)), native_(o.native_) { o.native_ = kNone; }

File& File::operator=(File&& o) noexcept {
    // Without this test a self-assignment would close the handle and then keep its dead value.
    if (this != &o) {
        if (IsOpen()) CloseHandle(H(native_));
        path_ = std::move(o.path_);
        native_ = o.native_;
        o.native_ = kNone;
    }
    return *this;
}

File::~File() {
    if (IsOpen()) CloseHandle(H(native_));
}

bool File::IsOpen() const { return native_ != kNone && native_ != 0; }

core::Result<std::size_t> File::Read(char* buf, std::size_t n) {
    // DWORD has 32 bits, so a plain cast would turn a request of 4 GiB into 0. The cap of 1 GiB
    // makes it a shorter read instead; callers must go by the count returned.
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(H(native_), buf, want, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
        return core::Fail(win::LastError("read", path_));
    }
    return static_cast<std::size_t>(got);
}

core::Result<> File::Write(const char* buf, std::size_t n) {
    while (n > 0) {
        DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD put = 0;
        if (!::WriteFile(H(native_), buf, want, &put, nullptr)) return core::Fail(win::LastError("write", path_));
        // A write that succeeds but takes nothing would otherwise repeat for ever.
        if (put == 0)
            return core::Fail(
                core::Error("write " + path_ + ": short write", std::make_error_code(std::errc::io_error)));
        buf += put;
        n -= put;
    }
    return {};
}

// Fills the buffer as far as the file goes, so a result below n means that the end was reached.
// For example, 100 bytes asked at offset 950 of a 1000 byte file give 50; the next round, at 1000,
// finds the end and leaves the loop.
core::Result<std::size_t> File::ReadAt(char* buf, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED ov{};
        std::uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        std::size_t left = n - done;
        DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(H(native_), buf + done, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return core::Fail(win::LastError("read", path_));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

core::Result<std::uint64_t> File::Size() {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(H(native_), &li)) return core::Fail(win::LastError("stat", path_));
    return static_cast<std::uint64_t>(li.QuadPart);
}

core::Result<> File::Sync() {
    if (!FlushFileBuffers(H(native_))) return core::Fail(win::LastError("sync", path_));
    return {};
}

core::Result<> File::Close() {
    if (!IsOpen()) return {};
    HANDLE h = H(native_);
    // Cleared before the close, so that neither a second Close nor the destructor touches the
    // handle again, even when CloseHandle fails.
    native_ = kNone;
    if (!CloseHandle(h)) return core::Fail(win::LastError("close", path_));
    return {};
}

}  // namespace platform
