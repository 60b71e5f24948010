#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it only with _GNU_SOURCE

namespace platform {

namespace {

struct Pipe {
    int r = -1, w = -1;
    ~Pipe() { Close(); }
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    void CloseWrite() {
        if (w >= 0) {
            ::close(w);
            w = -1;
        }
    }
    void Close() {
        CloseWrite();
        if (r >= 0) {
            ::close(r);
            r = -1;
        }
    }
};

core::Error StartError(const std::string& program, int err) {
    return core::Error("start " + program + ": " + std::strerror(err), std::error_code(err, std::generic_category()));
}

// Reads fd to its end, or until abandon becomes readable (a time-out or
// cancel after which a process outside our reach may still hold the pipe);
// then writes one byte to done.
void ReadAll(int fd, const OutputCallback& cb, int abandon, int done) {
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {abandon, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (cb) cb(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    char b = 1;
    [[maybe_unused]] auto w = ::write(done, &b, 1);
}

// This process's environment with the options' variables set on top; the
// strings live in storage, the pointers (ending in nullptr) in the result.
std::vector<char*> ChildEnv(const ProcessOptions& o, std::vector<std::string>& storage) {
    std::vector<char*> envp;
    if (o.env.empty()) {
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        return envp;
    }
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : o.env) replaced = replaced || name == k;
        if (!replaced) storage.emplace_back(entry);
    }
    for (const auto& [k, v] : o.env) {
        std::string entry = k;
        entry.append("=").append(v);
        storage.push_back(std::move(entry));
    }
    for (auto& e : storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    return envp;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<char*> Argv(const ProcessOptions& o) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(o.program.c_str()));
    for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void DefaultSignals(posix_spawnattr_t& attr, short extraFlags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

}  // namespace

core::Result<ProcessResult> RunProcess(const ProcessOptions& o) {
    Pipe out, err, wake, abandon, done;
    if (!out.Open() || (!o.combinedOutput && !err.Open()) || !wake.Open() || !abandon.Open() || !done.Open()) {
        return core::Fail(StartError(o.program, errno));
    }
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out.w, 1);
    posix_spawn_file_actions_adddup2(&s.actions, o.combinedOutput ? out.w : err.w, 2);
    if (!o.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, o.workingDir.c_str());
    // A group of its own, so a time-out or cancel also ends what the child started.
    posix_spawnattr_setpgroup(&s.attr, 0);
    DefaultSignals(s.attr, o.ownGroup ? POSIX_SPAWN_SETPGROUP : 0);

    auto argv = Argv(o);
    std::vector<std::string> envStorage;
    auto envp = ChildEnv(o, envStorage);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, o.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    out.CloseWrite();
    err.CloseWrite();
    if (rc != 0) return core::Fail(StartError(o.program, rc));

    int readers = 1;
    std::jthread outReader([&] { ReadAll(out.r, o.onStdout, abandon.r, done.w); });
    std::jthread errReader;
    if (!o.combinedOutput) {
        ++readers;
        errReader = std::jthread([&] { ReadAll(err.r, o.onStderr, abandon.r, done.w); });
    }

    std::stop_callback onStop(o.stop, [&] {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wake.w, &b, 1);
    });

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline =
        o.timeLimit ? std::chrono::steady_clock::now() + *o.timeLimit : std::chrono::steady_clock::time_point::max();
    ProcessResult result;
    bool kill = false, reaped = false;
    int status = 0;
    // The run ends when the child has ended and both readers are done: a
    // process it left behind holding the output keeps the time limit and the
    // cancel in force.
    while (!reaped || readers > 0) {
        int timeout = -1;
        if (o.timeLimit) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) {
                // A program that has ended keeps its own result; what it left
                // holding the output is ended below.
                if (!reaped) result.outcome = ProcessResult::Outcome::TimedOut;
                kill = true;
                break;
            }
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        const bool pollChild = !reaped && pidfd >= 0;
        if (!reaped && pidfd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);  // old kernels: poll the child
        pollfd fds[3] = {{wake.r, POLLIN, 0}, {done.r, POLLIN, 0}, {pollChild ? pidfd : -1, POLLIN, 0}};
        int n = ::poll(fds, 3, timeout);
        if (n < 0 && errno != EINTR) {
            // Cannot wait for events: look again in short steps, still within the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            n = 0;
        }
        if (o.stop.stop_requested()) {
            result.outcome = ProcessResult::Outcome::Cancelled;
            kill = true;
            break;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            char b[2];
            ssize_t got = ::read(done.r, b, sizeof b);
            if (got > 0) readers -= static_cast<int>(got);
        }
        if (!reaped && (pidfd < 0 || (n > 0 && (fds[2].revents & POLLIN)))) {
            if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        }
    }
    if (kill) {
        // Before the child is reaped its group id cannot have been reused; after
        // it, the group lives on while the processes holding our pipes are in it.
        if (o.ownGroup) ::kill(-pid, SIGKILL);
        if (!reaped) ::kill(pid, SIGKILL);
        // What is out of reach (another group) may keep the pipes: stop reading.
        char b = 1;
        [[maybe_unused]] auto w = ::write(abandon.w, &b, 1);
    }
    if (!reaped) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
    if (!kill || (reaped && result.outcome == ProcessResult::Outcome::Exited)) {
        if (WIFEXITED(status)) {
            result.outcome = ProcessResult::Outcome::Exited;
            result.exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            result.outcome = ProcessResult::Outcome::Signaled;
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}

core::Result<> StartDetached(const ProcessOptions& o) {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!o.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, o.workingDir.c_str());
    DefaultSignals(s.attr, POSIX_SPAWN_SETSID);
    auto argv = Argv(o);
    std::vector<std::string> envStorage;
    auto envp = ChildEnv(o, envStorage);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, o.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
    if (rc != 0) return core::Fail(StartError(o.program, rc));
    // Reap it whenever it ends, so no zombie stays behind.
    std::thread([pid] {
        int st;
        ::waitpid(pid, &st, 0);
    }).detach();
    return {};
}

std::string ConsoleOutputText(std::string_view bytes) { return std::string(bytes); }

core::Result<> StartElevated(const ProcessOptions&) {
    return core::Fail(core::Error("yönetici yetkisi bu sistemde istenemiyor").Tag(std::string(kElevationUnsupported)));
}

}  // namespace platform
