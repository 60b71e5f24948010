// One copy per user and data folder on Linux: an abstract Unix socket named
// after the folder and the user. Both sides check the other's uid
// (SO_PEERCRED) before a byte passes: another user can reach an abstract name.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/instance.h"
#include "host/instance_internal.h"

namespace host {

namespace {

class fd {
public:
    explicit fd(int f = -1) : f_(f) {}
    ~fd() {
        if (f_ >= 0) ::close(f_);
    }
    fd(const fd&) = delete;
    fd& operator=(const fd&) = delete;
    int get() const { return f_; }
    explicit operator bool() const { return f_ >= 0; }

private:
    int f_;
};

sockaddr_un address(const std::string& dataDir, socklen_t& len) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = detail::EndpointName(dataDir) + "-" + std::to_string(::geteuid());
    // Abstract: a NUL first, no file, gone with the last socket.
    std::memcpy(a.sun_path + 1, name.data(), std::min(name.size(), sizeof a.sun_path - 1));
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof a.sun_path - 1));
    return a;
}

bool sameUser(int s) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

// Waits for s to be ready for events, up to limit; false on time-out or error.
bool waitFor(int s, short events, std::chrono::milliseconds limit) {
    pollfd p{s, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// Reads until the other side's end, at most max bytes; nullopt on a time-out,
// an error or too many bytes. reset, when given, tells whether the other side
// went without its end (an owner that closes drops the connections it had not
// taken yet).
std::optional<std::string> readAll(int s, std::size_t max, std::chrono::milliseconds limit, bool* reset = nullptr) {
    std::string out;
    char buf[4096];
    for (;;) {
        if (!waitFor(s, POLLIN, limit)) return std::nullopt;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (reset != nullptr) *reset = errno == ECONNRESET;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max) return std::nullopt;
    }
}

bool sendAll(int s, std::string_view data, std::chrono::milliseconds limit) {
    while (!data.empty()) {
        if (!waitFor(s, POLLOUT, limit)) return false;
        const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class posixOwner final : public detail::ownerBase {
public:
    posixOwner(int listener, InstanceLimits limits)
        : listener_(listener), wake_(::eventfd(0, EFD_CLOEXEC)), limits_(limits) {}
    ~posixOwner() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
    }

private:
    void run() override {
        for (;;) {
            pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((p[1].revents & POLLIN) != 0) return;
            if ((p[0].revents & POLLIN) == 0) continue;
            fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) serveOne(client.get());
        }
    }

    void serveOne(int s) {
        // Another user's process learns nothing and gives nothing.
        if (!sameUser(s)) return;
        const auto bytes = readAll(s, kMaxHandoffBytes, limits_.ioTimeout);
        if (!bytes) return;
        const auto reply = answer(*bytes);
        if (!reply) return;
        (void)sendAll(s, *reply, limits_.ioTimeout);
    }

    fd listener_;
    fd wake_;
    InstanceLimits limits_;
};

}  // namespace

namespace detail {

core::Result<std::optional<std::string>> tryHandOff(const std::string& dataDir, const std::string& bytes,
                                                    const InstanceLimits& limits) {
    socklen_t len = 0;
    const sockaddr_un a = address(dataDir, len);
    fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return core::Fail(core::Errorf("socket: %s", std::strerror(errno)));
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0) {
        // Bound but not listening yet, or gone a moment ago.
        if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) return std::nullopt;
        return core::Fail(core::Errorf("connect: %s", std::strerror(errno)));
    }
    if (!sameUser(s.get())) return core::Fail("the program's endpoint belongs to another user");
    if (!sendAll(s.get(), bytes, limits.ioTimeout) || ::shutdown(s.get(), SHUT_WR) != 0) return std::nullopt;
    bool reset = false;
    auto reply = readAll(s.get(), kMaxHandoffBytes, limits.ioTimeout, &reset);
    if (!reply && reset) return std::nullopt;  // it ended while this launch waited
    if (!reply) return core::Fail("the running copy does not answer");
    if (reply->empty() || (*reply)[0] != kTaken) return std::nullopt;  // it is ending
    return reply->substr(1);
}

core::Result<std::unique_ptr<InstanceOwner>> tryOwn(const std::string& dataDir, const InstanceLimits& limits) {
    socklen_t len = 0;
    const sockaddr_un a = address(dataDir, len);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return core::Fail(core::Errorf("socket: %s", std::strerror(errno)));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
        const int e = errno;
        ::close(s);
        if (e == EADDRINUSE) return nullptr;  // another copy's
        return core::Fail(core::Errorf("bind: %s", std::strerror(e)));
    }
    if (::listen(s, 16) != 0) {
        const int e = errno;
        ::close(s);
        return core::Fail(core::Errorf("listen: %s", std::strerror(e)));
    }
    return std::make_unique<posixOwner>(s, limits);
}

}  // namespace detail

}  // namespace host
