/*
 * Carries out the same file system operations with the wide-character Win32 calls. Paths enter
 * through Wide, which turns UTF-8 into UTF-16 or gives an error in the common form, and go back
 * out through win::NarrowLossy. Errors are built from GetLastError, so the code asks for it
 * directly after the failing call, or saves the code before calling anything else. The private
 * file and folder share MakeOwnerOnly, the temporary ones RandomPart, and both kinds of move go
 * through moveFile.
 */
#include <optional>
#include <random>
#include <vector>

#include "platform/fs.h"
#include "platform/pathrules.h"
#include "platform/win32.h"

#include <aclapi.h>

namespace platform {

const char kPathSeparator = '\\';
const char kPathListSeparator = ';';

using win::Handle;
using win::LastError;

std::string JoinPath(std::initializer_list<std::string_view> elems) { return winpath::Join(elems); }
std::string CleanPath(std::string_view path) { return winpath::Clean(path); }
std::string DirName(std::string_view path) { return winpath::Dir(path); }
std::string BaseName(std::string_view path) { return winpath::Base(path); }
bool IsAbsPath(std::string_view path) { return winpath::IsAbs(path); }

namespace {
// Adds the operation and path in front of the conversion error, so that it reads like the errors
// of the system calls.
core::Result<std::wstring> Wide(std::string_view op, std::string_view path) {
    auto w = win::Widen(path);
    if (!w) return core::Fail(core::Errorf("%s %s: %w", op, path, w.error()));
    return w;
}
}  // namespace

core::Result<std::string> AbsPath(std::string_view path) {
    if (IsAbsPath(path)) return CleanPath(path);
    // GetFullPathNameW does not accept an empty name, so an empty path is taken as the working
    // folder.
    auto w = Wide("abs", path.empty() ? "." : path);
    if (!w) return core::Fail(w.error());
    // With no buffer the call gives the size including the closing zero, and with a buffer the
    // length without it. For C:\a that is 5 and then 4, and the resize below drops the spare
    // character.
    DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
    if (n == 0) return core::Fail(LastError("abs", path));
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w->c_str(), n, buf.data(), nullptr);
    if (n == 0) return core::Fail(LastError("abs", path));
    buf.resize(n);
    return CleanPath(win::NarrowLossy(buf));
}

core::Result<std::string> LongFullPath(std::string_view path) {
    auto w = Wide("abs", path.empty() ? "." : path);
    if (!w) return core::Fail(w.error());
    DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
    if (n == 0) return core::Fail(LastError("abs", path));
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w->c_str(), n, full.data(), nullptr);
    // A result not below the buffer size is the size needed and not a length: the path has
    // outgrown the buffer since the first call, for instance because another thread changed the
    // working folder.
    if (n == 0 || n >= full.size()) return core::Fail(LastError("abs", path));
    full.resize(n);
    // GetLongPathNameW answers only for what exists: expand the longest
    // existing head (the volume's root at least) and keep the rest as written.
    const std::string fullText = win::NarrowLossy(full);
    // VolumeNameLength counts UTF-8 bytes, but cut below counts UTF-16 units, so the volume part
    // is widened before it is measured. An ü in a server name is two bytes but one unit.
    const std::size_t volume =
        win::WidenLossy(std::string_view(fullText).substr(0, winpath::VolumeNameLength(fullText))).size();
    std::wstring head = full, tail;
    // Each round that fails moves the last part of head to the front of tail. If of
    // C:\PROGRA~1\new\x.txt only the first folder exists, tail grows to x.txt and then new\x.txt,
    // head becomes C:\PROGRA~1, and the result is C:\Program Files\new\x.txt.
    for (;;) {
        DWORD m = GetLongPathNameW(head.c_str(), nullptr, 0);
        if (m != 0) {
            std::wstring buf(m, L'\0');
            m = GetLongPathNameW(head.c_str(), buf.data(), m);
            if (m != 0 && m < buf.size()) {
                buf.resize(m);
                return CleanPath(win::NarrowLossy(buf) + "\\" + win::NarrowLossy(tail));
            }
        }
        const std::size_t cut = head.find_last_of(L"\\/");
        // Stops at the separator after the volume: in C:\x the volume C: has 2 units and cut is 2.
        // Nothing could be expanded then, so the full path is returned as it was.
        if (cut == std::wstring::npos || cut <= volume) return CleanPath(fullText);
        tail = head.substr(cut + 1) + (tail.empty() ? L"" : L"\\" + tail);
        head.resize(cut);
    }
}

namespace {

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000LL;

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
// 133444736001234567 ticks less the offset are 17000000001234567, which times 100 gives
// 1700000000123456700 ns.
std::int64_t FromFileTime(const FILETIME& ft) {
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (ticks - kFileTimeToUnix) * 100;
}

// Anything finer than 100 ns is lost: 250 ns becomes 2 ticks after 1970 and reads back as 200.
FILETIME ToFileTime(std::int64_t unixNanos) {
    const auto ticks = static_cast<std::uint64_t>(unixNanos / 100 + kFileTimeToUnix);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

core::Result<FileInfo> Stat(std::string_view path) {
    auto w = Wide("stat", path);
    if (!w) return core::Fail(w.error());
    WIN32_FILE_ATTRIBUTE_DATA d{};
    // Describes the name itself and does not follow a link in the last part. A junction or a link
    // to a folder carries the directory attribute too, so isDir is true for it.
    if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &d)) return core::Fail(LastError("stat", path));
    FileInfo info;
    info.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    info.modTime = FromFileTime(d.ftLastWriteTime);
    return info;
}

core::Result<> SetModTime(std::string_view path, std::int64_t modTime) {
    auto w = Wide("utime", path);
    if (!w) return core::Fail(w.error());
    // FILE_WRITE_ATTRIBUTES is enough to set times, so no right to write data is asked for.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    Handle h(CreateFileW(w->c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return core::Fail(LastError("utime", path));
    const FILETIME ft = ToFileTime(modTime);
    // The two null pointers leave the creation and access times as they are.
    if (!SetFileTime(h.Get(), nullptr, nullptr, &ft)) return core::Fail(LastError("utime", path));
    return {};
}

core::Result<std::string> ReadFile(std::string_view path) {
    auto w = Wide("open", path);
    if (!w) return core::Fail(w.error());
    Handle h(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return core::Fail(LastError("open", path));
    std::string data;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        // The leading :: is needed, as the plain name would find this namespace's own ReadFile. A
        // successful read of 0 bytes marks the end of the file.
        if (!::ReadFile(h.Get(), buf, sizeof buf, &got, nullptr)) return core::Fail(LastError("read", path));
        if (got == 0) break;
        data.append(buf, got);
    }
    return data;
}

core::Result<> WriteFile(std::string_view path, std::string_view data, unsigned mode) {
    auto w = Wide("open", path);
    if (!w) return core::Fail(w.error());
    // Windows has no permission bits; a mode without the owner's write bit makes the file read-only.
    DWORD attrs = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    // CREATE_ALWAYS empties an existing file at once, so a later failure leaves it partly written.
    // A new file made read-only can still be written through this handle.
    Handle h(CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, attrs, nullptr));
    if (!h.Valid()) return core::Fail(LastError("open", path));
    std::size_t done = 0;
    while (done < data.size()) {
        // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB
        // need three calls, of 1, 1 and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(h.Get(), data.data() + done, chunk, &put, nullptr))
            return core::Fail(LastError("write", path));
        done += put;
    }
    // Closed by hand so that a failure is reported; Release takes the handle away from h first, so
    // it is not closed twice.
    if (!CloseHandle(h.Release())) return core::Fail(LastError("close", path));
    return {};
}

namespace {

// An access list with one entry, full access for the user this process runs
// as, in a security descriptor that owns it to that user and is protected
// from what the folder would pass on.
struct OwnerOnly {
    // These hold the bytes that sd points at: the user's SID lies in userBuf and the list in
    // aclBuf. The object must therefore stay alive, with both buffers unchanged, until the create
    // call that uses sd has returned.
    std::vector<unsigned char> userBuf, aclBuf;
    SECURITY_DESCRIPTOR sd{};
    PACL acl() { return reinterpret_cast<PACL>(aclBuf.data()); }
};

// inherit: passed on to what is made inside (a folder's list).
core::Result<> MakeOwnerOnly(OwnerOnly& o, bool inherit, std::string_view op, std::string_view path) {
    Handle token;
    {
        HANDLE t = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return core::Fail(LastError(op, path));
        token.Reset(t);
    }
    DWORD need = 0;
    // This call is meant to fail: it only tells the size needed. If need stays 0, it failed for
    // another reason, and the test below reports that.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &need);
    o.userBuf.resize(need);
    if (need == 0 || !GetTokenInformation(token.Get(), TokenUser, o.userBuf.data(), need, &need))
        return core::Fail(LastError(op, path));
    PSID user = reinterpret_cast<TOKEN_USER*>(o.userBuf.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already contains the first 4 bytes of the SID, so the sum is 4 bytes more
    // than needed. A SID of 28 bytes gives 8 + 12 + 28 = 48, where 44 would do.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    o.aclBuf.resize(aclSize);
    // The chain stops at the first call that fails, so LastError belongs to that call. The owner
    // is named outright because the default owner for an administrator's token can be a group.
    if (!InitializeAcl(o.acl(), aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(o.acl(), ACL_REVISION, inherit ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0,
                               FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&o.sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&o.sd, user, FALSE) || !SetSecurityDescriptorDacl(&o.sd, TRUE, o.acl(), FALSE) ||
        !SetSecurityDescriptorControl(&o.sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return core::Fail(LastError(op, path));
    return {};
}

}  // namespace

core::Result<> CreatePrivateFile(std::string_view path, std::string_view data) {
    auto w = Wide("create", path);
    if (!w) return core::Fail(w.error());
    OwnerOnly owner;
    // Made before the file, so a failure here leaves nothing on the disk to remove.
    if (auto r = MakeOwnerOnly(owner, false, "create", path); !r) return r;
    SECURITY_ATTRIBUTES sa{sizeof sa, &owner.sd, FALSE};
    // CREATE_NEW fails on any existing name, a link included.
    Handle h(CreateFileW(w->c_str(), GENERIC_WRITE | WRITE_DAC, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) return core::Fail(LastError("create", path));
    core::Result<> result;
    // Set once more on the open file: not every file system takes the list at creation.
    if (DWORD err =
            SetSecurityInfo(h.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, owner.acl(), nullptr);
        err != ERROR_SUCCESS)
        result = core::Fail(win::SystemError("create", path, err));
    std::size_t done = 0;
    // If the access list could not be set, result has already failed and no byte of data is
    // written.
    while (result && done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(h.Get(), data.data() + done, chunk, &put, nullptr)) {
            result = core::Fail(LastError("write", path));
            break;
        }
        done += put;
    }
    if (!CloseHandle(h.Release()) && result) result = core::Fail(LastError("close", path));
    // Comes after the close, because the open handle shares nothing and would block the deletion.
    // The file is this call's own, as CREATE_NEW has succeeded.
    if (!result) DeleteFileW(w->c_str());
    return result;
}

core::Result<> CreatePrivateDir(std::string_view path) {
    auto w = Wide("mkdir", path);
    if (!w) return core::Fail(w.error());
    OwnerOnly owner;
    // true makes files and folders created inside inherit the entry, so they too are open to this
    // user.
    if (auto r = MakeOwnerOnly(owner, true, "mkdir", path); !r) return r;
    SECURITY_ATTRIBUTES sa{sizeof sa, &owner.sd, FALSE};
    // Fails on any existing name: a folder planted there is never used.
    if (!CreateDirectoryW(w->c_str(), &sa)) return core::Fail(LastError("mkdir", path));
    return {};
}

// The mode is ignored, so the 0755 passed on below has no effect. Parents are made first by
// recursion, which ends at a folder that exists, at "." or at a path that is its own parent, such
// as a drive's root.
core::Result<> MkdirAll(std::string_view path, unsigned) {
    std::string p = CleanPath(path);
    if (auto st = Stat(p)) {
        if (st->isDir) return {};
        return core::Fail(win::SystemError("mkdir", path, ERROR_DIRECTORY));
    }
    std::string parent = DirName(p);
    if (parent != p && parent != ".") {
        if (auto r = MkdirAll(parent, 0755); !r) return r;
    }
    auto w = Wide("mkdir", p);
    if (!w) return core::Fail(w.error());
    if (!CreateDirectoryW(w->c_str(), nullptr)) {
        // Saved first, since the Stat below can change the last error. A folder that another
        // process made in the meantime counts as success; a file with that name does not.
        DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) {
            if (auto st = Stat(p); st && st->isDir) return {};
        }
        return core::Fail(win::SystemError("mkdir", path, err));
    }
    return {};
}

namespace {
// The process id and the tick count are mixed into the seed, so that processes differ even if
// random_device gives them equal values. Callers still have to create the name in a way that fails
// when it exists.
std::string RandomPart() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount64()};
    return std::to_string(rng() % 10000000000ULL);
}
}  // namespace

core::Result<std::string> CreateTempFile(std::string_view dir, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string p = JoinPath({dir, std::string(prefix) + RandomPart()});
        auto w = Wide("open", p);
        if (!w) return core::Fail(w.error());
        Handle h(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (h.Valid()) return p;
        DWORD err = GetLastError();
        // Only a name that is taken is worth another number. Other errors, such as a missing
        // folder, would come back each time and are returned at once.
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return core::Fail(win::SystemError("open", p, err));
    }
    return core::Fail(win::SystemError("createtemp", dir, ERROR_FILE_EXISTS));
}

core::Result<> RemoveFile(std::string_view path) {
    auto w = Wide("remove", path);
    if (!w) return core::Fail(w.error());
    // DeleteFileW refuses a file marked read-only, and this function leaves it so; RemoveAll is
    // the one that clears the mark.
    if (!DeleteFileW(w->c_str())) return core::Fail(LastError("remove", path));
    return {};
}

namespace {

// Deletes a file even when it is marked read-only (as files unpacked from an
// archive may be): DeleteFileW refuses those.
bool DeleteAnyFile(const std::wstring& p, DWORD attrs) {
    if (DeleteFileW(p.c_str())) return true;
    // Only a read-only file that was refused gets a second try. Any other failure goes back with
    // the last error still set for the caller.
    if (GetLastError() != ERROR_ACCESS_DENIED || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
    if (!SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return false;
    if (DeleteFileW(p.c_str())) return true;
    DWORD err = GetLastError();
    // The file stays, so it gets its read-only mark back. That call can change the last error, so
    // the reason for the failed deletion is put back for RemoveTree to report.
    SetFileAttributesW(p.c_str(), attrs);
    SetLastError(err);
    return false;
}

// Removes p and what lies under it. A link or junction is removed itself,
// never followed. Goes on past failures and reports the first.
void RemoveTree(const std::wstring& p, DWORD attrs, std::optional<core::Error>& first) {
    auto fail = [&](std::string_view op) {
        // Must run directly after the failing call, as it reads the last error. Later failures are
        // dropped, because a folder that is not empty is often just the result of an entry that
        // could not be deleted.
        if (!first) first = LastError(op, win::NarrowLossy(p));
    };
    const bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    if (!dir) {
        if (!DeleteAnyFile(p, attrs)) fail("remove");
        return;
    }
    // A junction or folder link skips the listing, which would show the entries of its target, and
    // goes straight to RemoveDirectoryW, which removes the link alone.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            fail("open");
        } else {
            do {
                std::wstring n = fd.cFileName;
                // Entries go before their folder, because RemoveDirectoryW takes only empty ones.
                // The listing already gives their attributes, so they need no query of their own.
                if (n != L"." && n != L"..") RemoveTree(p + L"\\" + n, fd.dwFileAttributes, first);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
    }
    if (RemoveDirectoryW(p.c_str())) return;
    if (GetLastError() == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
        RemoveDirectoryW(p.c_str()))
        return;
    fail("remove");
}

}  // namespace

core::Result<> RemoveAll(std::string_view path) {
    auto w = Wide("remove", path);
    if (!w) return core::Fail(w.error());
    DWORD attrs = GetFileAttributesW(w->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        // The first code means that the last name is missing, the second that a folder on the way
        // is. In both cases there is nothing to remove.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return core::Fail(win::SystemError("remove", path, err));
    }
    std::optional<core::Error> first;
    RemoveTree(*w, attrs, first);
    if (first) return core::Fail(*first);
    return {};
}

core::Result<std::vector<std::string>> ListDir(std::string_view path) {
    auto w = Wide("open", path);
    if (!w) return core::Fail(w.error());
    std::wstring pattern = *w + L"\\*";
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(LastError("open", path));
    std::vector<std::string> names;
    do {
        std::wstring n = fd.cFileName;
        // Windows lists "." and ".." like other entries, so they are left out here.
        if (n != L"." && n != L"..") names.push_back(win::NarrowLossy(n));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

namespace {

// The flags alone decide what happens to an existing target and whether another volume is allowed.
// The error names both paths, in the form "rename <from> <to>: <reason>".
core::Result<> moveFile(std::string_view from, std::string_view to, DWORD flags) {
    auto a = Wide("rename", from);
    if (!a) return core::Fail(a.error());
    auto b = Wide("rename", to);
    if (!b) return core::Fail(b.error());
    if (!MoveFileExW(a->c_str(), b->c_str(), flags)) return core::Fail(LastError("rename " + std::string(from), to));
    return {};
}

}  // namespace

// Replaces an existing file at the target. Without MOVEFILE_COPY_ALLOWED a move of a file to
// another volume fails.
core::Result<> Rename(std::string_view from, std::string_view to) {
    return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

core::Result<> MoveToNewName(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move;
    // MOVEFILE_COPY_ALLOWED copies onto another volume and then removes the original.
    return moveFile(from, to, MOVEFILE_COPY_ALLOWED);
}

core::Result<std::string> MakeTempDir(std::string_view prefix) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0) return core::Fail(LastError("gettemppath"));
    std::string base = win::NarrowLossy(std::wstring_view(buf, n));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string p = JoinPath({base, std::string(prefix) + RandomPart()});
        auto w = Wide("mkdir", p);
        if (!w) return core::Fail(w.error());
        // Testing and creating are one step: if the name is taken, the call fails and the loop
        // tries another number, up to 100 times. The folder returned is therefore new and empty.
        if (CreateDirectoryW(w->c_str(), nullptr)) return p;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return core::Fail(LastError("mkdir", p));
    }
    return core::Fail(win::SystemError("mkdirtemp", base, ERROR_ALREADY_EXISTS));
}

// RemoveDirectoryW fails on a folder that still has entries. On a junction it removes the junction
// and leaves the target alone.
core::Result<> RemoveDir(std::string_view path) {
    auto w = Wide("remove", path);
    if (!w) return core::Fail(w.error());
    if (!RemoveDirectoryW(w->c_str())) return core::Fail(LastError("remove", path));
    return {};
}

core::Result<std::string> ResolveLinks(std::string_view path) {
    auto w = Wide("resolve", path);
    if (!w) return core::Fail(w.error());
    // Opening follows every link on the way; the handle then names the final folder or file.
    Handle h(CreateFileW(w->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return core::Fail(LastError("resolve", path));
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // Gives the length without the closing zero when the path fits, otherwise the size needed.
        // A path of 300 characters does not fit the first 260, so the buffer grows and the next
        // round gives 300.
        DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return core::Fail(LastError("resolve", path));
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n + 1);
    }
    std::string out = win::NarrowLossy(buf);
    if (out.starts_with("\\\\?\\UNC\\")) out = "\\\\" + out.substr(8);
    else if (out.starts_with("\\\\?\\")) out.erase(0, 4);
    return CleanPath(out);
}

}  // namespace platform
