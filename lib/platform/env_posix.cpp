/*
 * Reads and changes the environment, finds the user's folders and the program's own path, and
 * checks on processes through POSIX calls and /proc. HomeDir and UserCacheDir build on Getenv,
 * which returns an empty string for unset and empty variables alike, so an empty HOME counts as
 * unknown. Changes made by Setenv and Unsetenv affect the whole process.
 */
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

std::string Getenv(std::string_view name) {
    // A string_view need not end in a zero byte, which getenv requires, so the name is copied
    // first.
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
}

core::Result<> Setenv(std::string_view name, std::string_view value) {
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
        return core::Fail("setenv " + std::string(name) + ": " + std::strerror(errno));
    return {};
}

core::Result<> Unsetenv(std::string_view name) {
    if (::unsetenv(std::string(name).c_str()) != 0)
        return core::Fail("unsetenv " + std::string(name) + ": " + std::strerror(errno));
    return {};
}

std::optional<std::string> HomeDir() {
    std::string h = Getenv("HOME");
    if (h.empty()) return std::nullopt;
    return h;
}

std::optional<std::string> UserCacheDir() {
    std::string x = Getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored and the search falls through to ~/.cache.
    if (!x.empty() && IsAbsPath(x)) return x;
    auto h = HomeDir();
    if (!h) return std::nullopt;
    return JoinPath({*h, ".cache"});
}

core::Result<std::string> ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return core::Fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    // readlink writes no terminating zero, so the length has to come from n.
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> Arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and argv + 1 would lie beyond the end of the
    // range.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStdio() {}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessRunning(long pid) {
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks for existence; EPERM means the process exists but
    // may not be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A process that has ended but is not reaped yet (a zombie) runs no more.
    if (auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat")) {
        // The program name in parentheses may itself contain ')', so the last one counts: in "12
        // (a) b) S 1" it is at index 8 and the state S at 10.
        const std::size_t close = stat->rfind(')');
        if (close != std::string::npos && close + 2 < stat->size()) {
            const char state = (*stat)[close + 2];
            if (state == 'Z' || state == 'X') return false;
        }
    }
    return true;
}

}  // namespace platform
