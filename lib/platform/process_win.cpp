#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/win32.h"

#include <shellapi.h>

namespace platform {

using win::Handle;

// Every child window hidden and no console: STARTF_USESHOWWINDOW with SW_HIDE,
// and CREATE_NO_WINDOW among the creation flags.
void ConfigureHiddenCommand(STARTUPINFOW& si, DWORD& creationFlags) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    creationFlags |= CREATE_NO_WINDOW;
}

namespace {

// Inheritable handles exist only between their creation and CreateProcessW;
// holding this lock over that span keeps one child's pipe ends out of another
// child started at the same moment (else a reader would never see the end).
std::mutex& SpawnLock() {
    static std::mutex m;
    return m;
}

core::Result<Handle> OpenNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h.Valid()) return core::Fail(win::LastError("open", "NUL"));
    return h;
}

core::Error StartError(const std::string& program, DWORD code) { return win::SystemError("start", program, code); }

// A pipe whose read end is ours, opened for overlapped reads (so a read can be
// abandoned), and whose write end the child inherits. Anonymous pipes cannot
// be read overlapped: this is a named one with a name no one else can guess
// or reach (one instance, local clients only).
core::Result<> OverlappedPipe(Handle& read, Handle& write, const std::string& program) {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\clipwell-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    read.Reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
    if (!read.Valid()) return core::Fail(StartError(program, GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    write.Reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write.Valid()) return core::Fail(StartError(program, GetLastError()));
    return {};
}

// Reads the pipe to its end, or until abandon is set (after a time-out or
// cancel, when a process outside our reach may still hold the pipe); then
// sets done.
void ReadAll(HANDLE h, const OutputCallback& cb, HANDLE abandon, HANDLE done) {
    char buf[65536];
    Handle io(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (io.Valid()) {
        OVERLAPPED ov{};
        ov.hEvent = io.Get();
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer has gone
            HANDLE waits[2] = {io.Get(), abandon};
            // Data that is there comes first: the read's event has the lower index.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(h, &ov);
                GetOverlappedResult(h, &ov, &got, TRUE);  // the buffer is ours again only after this
                break;
            }
        }
        if (!GetOverlappedResult(h, &ov, &got, FALSE) || got == 0) break;
        if (cb) cb(std::string_view(buf, got));
    }
    SetEvent(done);
}

struct Child {
    Handle process;
    Handle job;
};

// This process's environment with the options' variables set on top, as a
// CreateProcessW block; empty when the child simply inherits.
core::Result<std::wstring> ChildEnv(const ProcessOptions& o) {
    if (o.env.empty()) return std::wstring();
    std::vector<std::pair<std::wstring, std::wstring>> extra;
    for (const auto& [k, v] : o.env) {
        auto wk = win::Widen(k), wv = win::Widen(v);
        if (!wk) return core::Fail(wk.error());
        if (!wv) return core::Fail(wv.error());
        extra.emplace_back(*wk, *wv);
    }
    std::wstring block;
    if (LPWCH all = GetEnvironmentStringsW()) {
        for (LPWCH p = all; *p != L'\0'; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            // Names may begin with "=" (the per-drive folders, "=C:=C:\\x").
            std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
            bool replaced = false;
            for (const auto& [k, v] : extra) {
                replaced = replaced || CompareStringOrdinal(name.data(), static_cast<int>(name.size()), k.data(),
                                                            static_cast<int>(k.size()), TRUE) == CSTR_EQUAL;
            }
            if (!replaced) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(all);
    }
    for (const auto& [k, v] : extra) block.append(k).append(L"=").append(v).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// Creates the process suspended, puts it into a job of its own (so a kill
// reaches what it starts itself), then lets it run.
core::Result<Child> Spawn(const ProcessOptions& o, HANDLE in, HANDLE out, HANDLE err, bool inherit, bool useJob) {
    auto app = win::Widen(o.program);
    if (!app) return core::Fail(core::Errorf("start %s: %w", o.program, app.error()));
    auto cmd = win::Widen(BuildWindowsCommandLine(o.program, o.args));
    if (!cmd) return core::Fail(core::Errorf("start %s: %w", o.program, cmd.error()));
    std::wstring dir;
    if (!o.workingDir.empty()) {
        auto d = win::Widen(o.workingDir);
        if (!d) return core::Fail(core::Errorf("start %s: %w", o.program, d.error()));
        dir = *d;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (inherit) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
    }
    if (o.hidden) ConfigureHiddenCommand(si, flags);
    PROCESS_INFORMATION pi{};
    auto env = ChildEnv(o);
    if (!env) return core::Fail(core::Errorf("start %s: %w", o.program, env.error()));
    if (!CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                        env->empty() ? nullptr : env->data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        return core::Fail(StartError(o.program, GetLastError()));
    }
    Child c;
    c.process.Reset(pi.hProcess);
    Handle thread(pi.hThread);
    if (useJob) {
        c.job.Reset(CreateJobObjectW(nullptr, nullptr));
        if (c.job.Valid() && !AssignProcessToJobObject(c.job.Get(), c.process.Get())) c.job.Reset();
    }
    ResumeThread(thread.Get());
    return c;
}

}  // namespace

core::Result<ProcessResult> RunProcess(const ProcessOptions& o) {
    Handle outRead, errRead;
    Child child;
    {
        std::lock_guard lock(SpawnLock());
        Handle outWrite, errWrite;
        if (auto r = OverlappedPipe(outRead, outWrite, o.program); !r) return core::Fail(r.error());
        if (!o.combinedOutput) {
            if (auto r = OverlappedPipe(errRead, errWrite, o.program); !r) return core::Fail(r.error());
        }
        auto nul = OpenNul(GENERIC_READ);
        if (!nul) return core::Fail(nul.error());
        auto c = Spawn(o, nul->Get(), outWrite.Get(), o.combinedOutput ? outWrite.Get() : errWrite.Get(), true, true);
        if (!c) return core::Fail(c.error());
        child = std::move(*c);
    }  // our copies of the child's ends close here, so the readers see the end

    Handle outDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle errDone(CreateEventW(nullptr, TRUE, o.combinedOutput, nullptr));  // no second reader: done
    Handle stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle abandon(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!outDone.Valid() || !errDone.Valid() || !stopEvent.Valid() || !abandon.Valid()) {
        const DWORD code = GetLastError();
        if (child.job.Valid()) TerminateJobObject(child.job.Get(), 1);
        TerminateProcess(child.process.Get(), 1);
        return core::Fail(win::SystemError("wait", o.program, code));
    }
    std::jthread outReader([&] { ReadAll(outRead.Get(), o.onStdout, abandon.Get(), outDone.Get()); });
    std::jthread errReader;
    if (!o.combinedOutput)
        errReader = std::jthread([&] { ReadAll(errRead.Get(), o.onStderr, abandon.Get(), errDone.Get()); });

    std::stop_callback onStop(o.stop, [&] { SetEvent(stopEvent.Get()); });

    const auto deadline =
        o.timeLimit ? std::chrono::steady_clock::now() + *o.timeLimit : std::chrono::steady_clock::time_point::max();
    ProcessResult result;
    bool kill = false, exited = false, outEnded = false, errEnded = false;
    DWORD waitError = 0;
    // The run ends when the child has ended and both readers are done: a
    // process it left behind holding the output keeps the time limit and the
    // cancel in force.
    while (!exited || !outEnded || !errEnded) {
        DWORD timeout = INFINITE;
        if (o.timeLimit) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                // A program that has ended keeps its own result; what it left
                // holding the output is ended with the job below.
                if (!exited) result.outcome = ProcessResult::Outcome::TimedOut;
                kill = true;
                break;
            }
            timeout = static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
        }
        HANDLE waits[4];
        DWORD count = 0;
        waits[count++] = stopEvent.Get();
        if (!exited) waits[count++] = child.process.Get();
        if (!outEnded) waits[count++] = outDone.Get();
        if (!errEnded) waits[count++] = errDone.Get();
        DWORD w = WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (w == WAIT_TIMEOUT) continue;
        if (w == WAIT_FAILED || w >= WAIT_OBJECT_0 + count) {
            waitError = GetLastError();
            kill = true;
            break;
        }
        HANDLE signalled = waits[w - WAIT_OBJECT_0];
        if (signalled == stopEvent.Get()) {
            result.outcome = ProcessResult::Outcome::Cancelled;
            kill = true;
            break;
        }
        if (signalled == child.process.Get()) exited = true;
        if (signalled == outDone.Get()) outEnded = true;
        if (signalled == errDone.Get()) errEnded = true;
    }
    if (kill) {
        // The job holds what the child started, so its end closes the pipes too.
        if (child.job.Valid()) TerminateJobObject(child.job.Get(), 1);
        TerminateProcess(child.process.Get(), 1);
        WaitForSingleObject(child.process.Get(), 10000);
        // What is out of the job's reach may keep the pipes: stop reading.
        SetEvent(abandon.Get());
    }
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
    if (waitError != 0) return core::Fail(win::SystemError("wait", o.program, waitError));
    if (!kill || (exited && result.outcome == ProcessResult::Outcome::Exited)) {
        DWORD code = 0;
        if (!GetExitCodeProcess(child.process.Get(), &code)) return core::Fail(win::LastError("wait", o.program));
        result.outcome = ProcessResult::Outcome::Exited;
        result.exitCode = code;
    }
    return result;
}

core::Result<> StartDetached(const ProcessOptions& o) {
    auto c = Spawn(o, nullptr, nullptr, nullptr, false, false);
    if (!c) return core::Fail(c.error());
    return {};
}

std::string ConsoleOutputText(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::string(bytes);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::NarrowLossy(wide);
}

core::Result<> StartElevated(const ProcessOptions& o) {
    auto file = win::Widen(o.program);
    if (!file) return core::Fail(file.error());
    auto params = win::Widen(JoinWindowsArgs(o.args));
    if (!params) return core::Fail(params.error());
    auto dir = win::Widen(o.workingDir);
    if (!dir) return core::Fail(dir.error());
    SetLastError(0);
    HINSTANCE h = ShellExecuteW(nullptr, L"runas", file->c_str(), params->c_str(),
                                dir->empty() ? nullptr : dir->c_str(), o.hidden ? SW_HIDE : SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(h) > 32) return {};
    const DWORD code = GetLastError();
    const std::error_code ec = code == ERROR_CANCELLED ? std::make_error_code(std::errc::operation_canceled)
                                                       : win::SystemError({}, {}, code).Code();
    return core::Fail(core::Error(win::SystemMessage(code), ec).Tag(std::string(kElevationRefused)));
}

}  // namespace platform
