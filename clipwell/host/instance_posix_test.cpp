// The Linux endpoint against peers that do not play by the rules: another
// user's process on either side, a hand-off over the limit and a peer that
// never sends. The tests run as root to take another uid; elsewhere they skip.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "host/instance.h"
#include "platform/env.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string Folder(const std::string& name) {
    return "/instance-posix-test/" + std::to_string(platform::CurrentProcessId()) + "/" + name;
}

// This test's user, taken before any child changes its own.
const uid_t kTestUser = ::geteuid();

// The owner's abstract address for dir, as this test's user names it.
sockaddr_un Address(const std::string& dir, socklen_t& len) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = host::detail::EndpointName(dir) + "-" + std::to_string(kTestUser);
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// Connects to dir's owner, sends bytes, and gives what came back before the
// owner closed (or "" when the connection failed).
std::string RawHandoff(const std::string& dir, const std::string& bytes) {
    socklen_t len = 0;
    const sockaddr_un a = Address(dir, len);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
        ::close(s);
        return "";
    }
    for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::shutdown(s, SHUT_WR);
    std::string reply;
    char buf[256];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(s);
    return reply;
}

// Runs fn in a child as another user; its exit code.
int AsNobody(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) _exit(99);
        _exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Owner {
    std::unique_ptr<host::InstanceOwner> owner;
    std::mutex mu;
    std::vector<std::vector<std::string>> got;
    explicit Owner(const std::string& dir, host::InstanceLimits limits = {}) {
        auto c = host::ClaimInstance(dir, {}, true, limits);
        EXPECT_TRUE(c && c->owner);
        if (c) owner = std::move(c->owner);
        if (owner) {
            owner->Serve([this](const std::vector<std::string>& args) {
                std::lock_guard l(mu);
                got.push_back(args);
                return std::string();
            });
        }
    }
    std::size_t Count() {
        std::lock_guard l(mu);
        return got.size();
    }
};

TEST(InstancePosix, AnotherUsersProcessIsRefusedOnEitherSide) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking another uid needs root";
    const std::string dir = Folder("uid");
    {
        Owner owner(dir);
        const std::string bytes = host::detail::EncodeArgs({"https://a/1"});
        // The connection is accepted and closed unread, without an answer.
        const int code = AsNobody([&] { return RawHandoff(dir, bytes).empty() ? 0 : 1; });
        EXPECT_EQ(code, 0) << "another user's process got an answer";
        EXPECT_EQ(owner.Count(), 0U);
        // The owner goes on serving its own user.
        EXPECT_EQ(RawHandoff(dir, bytes), "1");
        EXPECT_EQ(owner.Count(), 1U);
    }
    // Another user holds our name: a launch sends it nothing and says so.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::setresgid(kNobody, kNobody, kNobody);
        ::setresuid(kNobody, kNobody, kNobody);
        socklen_t len = 0;
        const sockaddr_un a = Address(dir, len);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(s, 4) != 0) _exit(1);
        (void)!::write(ready[1], "x", 1);
        const int c = ::accept(s, nullptr, nullptr);
        char buf[64];
        _exit(c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0 ? 2 : 0);  // 2: it was sent something
    }
    ::close(ready[1]);
    char x = 0;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    auto claim = host::ClaimInstance(dir, {"https://secret/1"}, true, {.ioTimeout = 2000ms, .attempts = 1});
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().Text().find("another user"), std::string::npos) << claim.error().Text();
    int status = 0;
    ::waitpid(squatter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link reached another user's process";
}

TEST(InstancePosix, OversizedOrSilentPeersAreDroppedAndTheOwnerGoesOn) {
    const std::string dir = Folder("peers");
    Owner owner(dir, {.ioTimeout = 300ms});
    EXPECT_EQ(RawHandoff(dir, std::string(host::kMaxHandoffBytes + 10, 'x')), "");
    // A peer that connects and never sends: the owner gives up on it.
    socklen_t len = 0;
    const sockaddr_un a = Address(dir, len);
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&a), len), 0);
    EXPECT_EQ(RawHandoff(dir, std::string("cut", 3)), "") << "bytes without their end are no hand-off";
    EXPECT_EQ(RawHandoff(dir, host::detail::EncodeArgs({"https://a/1"})), "1");
    ::close(silent);
    EXPECT_EQ(owner.Count(), 1U);
}

}  // namespace
