// One copy per user and data folder on Windows: a named pipe of the session,
// named after the folder. The owner holds its one instance
// (FILE_FLAG_FIRST_PIPE_INSTANCE, at most one instance), so no other process
// can serve the name; the pipe refuses remote clients, and its default
// security lets only the owner's user (and the system) write to it. A launch
// checks that the pipe's server runs as the same user before it sends, and
// lets it take the foreground (AllowSetForegroundWindow) to raise its window.
//
// Messages are a 4-byte little-endian length and that many bytes, both ways.

#include <mutex>
#include <thread>

#include "host/instance.h"
#include "host/instance_internal.h"
#include "platform/win32.h"

namespace host {

namespace {

using platform::win::Handle;

std::wstring pipeName(const std::string& dataDir) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    return L"\\\\.\\pipe\\" + platform::win::WidenLossy(detail::EndpointName(dataDir)) + L"-" +
           std::to_wstring(session);
}

enum class io { ok, ended, timedOut };

// One overlapped read or write of exactly n bytes, within limit (a late one
// is cancelled); ended: an error or the other side's end.
io transfer(HANDLE h, bool write, char* data, DWORD n, std::chrono::milliseconds limit) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return io::ended;
    while (n > 0) {
        OVERLAPPED o{};
        o.hEvent = event.Get();
        DWORD done = 0;
        const BOOL ok = write ? WriteFile(h, data, n, nullptr, &o) : ReadFile(h, data, n, nullptr, &o);
        if (!ok && GetLastError() != ERROR_IO_PENDING) return io::ended;
        if (WaitForSingleObject(event.Get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            CancelIoEx(h, &o);
            (void)GetOverlappedResult(h, &o, &done, TRUE);
            return io::timedOut;
        }
        if (!GetOverlappedResult(h, &o, &done, FALSE) || done == 0) return io::ended;
        data += done;
        n -= done;
    }
    return io::ok;
}

bool sendMessage(HANDLE h, const std::string& bytes, std::chrono::milliseconds limit) {
    char header[4];
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    // WriteFile does not write through the pointer.
    char* data = const_cast<char*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    return transfer(h, true, header, 4, limit) == io::ok &&
           (bytes.empty() || transfer(h, true, data, static_cast<DWORD>(bytes.size()), limit) == io::ok);
}

// A message; a length past kMaxHandoffBytes is refused unread (ended).
io receiveMessage(HANDLE h, std::chrono::milliseconds limit, std::string& out) {
    unsigned char header[4];
    if (auto r = transfer(h, false, reinterpret_cast<char*>(header), 4, limit); r != io::ok) return r;
    const std::uint32_t n =
        header[0] | (header[1] << 8U) | (header[2] << 16U) | (static_cast<std::uint32_t>(header[3]) << 24U);
    if (n > kMaxHandoffBytes) return io::ended;
    out.assign(n, '\0');
    return n == 0 ? io::ok : transfer(h, false, out.data(), n, limit);
}

// The user a process runs as, as a SID's bytes.
std::optional<std::string> processUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    (void)GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buf.data(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    if (!IsValidSid(sid)) return std::nullopt;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

class winOwner final : public detail::ownerBase {
public:
    winOwner(Handle pipe, InstanceLimits limits)
        : pipe_(std::move(pipe)), wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), limits_(limits) {}
    ~winOwner() override {
        if (thread_.joinable()) {
            SetEvent(wake_.Get());
            thread_.join();
        }
    }

private:
    void run() override {
        Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        for (;;) {
            OVERLAPPED o{};
            o.hEvent = connected.Get();
            ResetEvent(connected.Get());
            bool ready = ConnectNamedPipe(pipe_.Get(), &o) != 0;
            const DWORD e = ready ? ERROR_SUCCESS : GetLastError();
            if (e == ERROR_PIPE_CONNECTED) {
                ready = true;
            } else if (e == ERROR_IO_PENDING) {
                HANDLE waits[2] = {connected.Get(), wake_.Get()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(pipe_.Get(), &o);
                    DWORD ignored = 0;
                    (void)GetOverlappedResult(pipe_.Get(), &o, &ignored, TRUE);
                    return;
                }
                DWORD ignored = 0;
                ready = GetOverlappedResult(pipe_.Get(), &o, &ignored, FALSE) != 0;
            } else if (!ready) {
                return;
            }
            if (ready) serveOne();
            DisconnectNamedPipe(pipe_.Get());
            if (WaitForSingleObject(wake_.Get(), 0) == WAIT_OBJECT_0) return;
        }
    }

    void serveOne() {
        std::string bytes;
        if (receiveMessage(pipe_.Get(), limits_.ioTimeout, bytes) != io::ok) return;
        const auto reply = answer(bytes);
        if (!reply) return;
        if (!sendMessage(pipe_.Get(), *reply, limits_.ioTimeout)) return;
        // Disconnecting drops what the client has not read yet: wait for its end.
        char ignored = 0;
        (void)transfer(pipe_.Get(), false, &ignored, 1, limits_.ioTimeout);
    }

    Handle pipe_;
    Handle wake_;
    InstanceLimits limits_;
};

}  // namespace

namespace detail {

core::Result<std::optional<std::string>> tryHandOff(const std::string& dataDir, const std::string& bytes,
                                                    const InstanceLimits& limits) {
    const std::wstring name = pipeName(dataDir);
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                            nullptr));
    if (!pipe.Valid()) {
        const DWORD e = GetLastError();
        // Busy with another launch, or gone a moment ago.
        if (e == ERROR_PIPE_BUSY || e == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return core::Fail(platform::win::SystemError("open", platform::win::NarrowLossy(name), e));
    }
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe.Get(), &serverPid)) {
        return core::Fail(platform::win::LastError("GetNamedPipeServerProcessId"));
    }
    Handle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid));
    const auto mine = processUser(GetCurrentProcess());
    const auto theirs = server.Valid() ? processUser(server.Get()) : std::nullopt;
    if (!mine || !theirs || *mine != *theirs) {
        return core::Fail("the program's endpoint belongs to another user");
    }
    // The owner raises its window: it may, as this process still may.
    (void)AllowSetForegroundWindow(serverPid);
    if (!sendMessage(pipe.Get(), bytes, limits.ioTimeout)) return std::nullopt;
    std::string reply;
    switch (receiveMessage(pipe.Get(), limits.ioTimeout, reply)) {
        case io::timedOut: return core::Fail("the running copy does not answer");
        case io::ended: return std::nullopt;  // closed unanswered: it is ending
        case io::ok: break;
    }
    if (reply.empty() || reply[0] != kTaken) return std::nullopt;
    return reply.substr(1);
}

core::Result<std::unique_ptr<InstanceOwner>> tryOwn(const std::string& dataDir, const InstanceLimits& limits) {
    const std::wstring name = pipeName(dataDir);
    Handle pipe(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         static_cast<DWORD>(kMaxHandoffBytes), static_cast<DWORD>(kMaxHandoffBytes), 0, nullptr));
    if (pipe.Valid()) return std::make_unique<winOwner>(std::move(pipe), limits);
    const DWORD e = GetLastError();
    // The name is taken: another copy owns the folder.
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) return nullptr;
    return core::Fail(platform::win::SystemError("CreateNamedPipe", platform::win::NarrowLossy(name), e));
}

}  // namespace detail

}  // namespace host
