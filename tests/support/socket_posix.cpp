/*
 * A thin TCP layer over POSIX sockets, with descriptors carried as std::intptr_t and -1 for
 * failure. ListenLoopback opens a listener, Accept takes connections from it, and SendAll and Recv
 * move their bytes. Nothing is stored here, so the caller must Close each descriptor it gets.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/httpserver.h"

namespace testsupport::sock {

bool Init() { return true; }

std::intptr_t ListenLoopback(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed sin_port makes bind pick a free port; getsockname then writes it into a.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

std::intptr_t Accept(std::intptr_t l) {
    int s = ::accept4(static_cast<int>(l), nullptr, nullptr, SOCK_CLOEXEC);
    return s < 0 ? -1 : s;
}

bool SendAll(std::intptr_t s, const char* data, std::size_t n) {
    while (n > 0) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the process.
        ssize_t k = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

long Recv(std::intptr_t s, char* buf, std::size_t n) { return ::recv(static_cast<int>(s), buf, n, 0); }
void Shutdown(std::intptr_t s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
void Close(std::intptr_t s) { ::close(static_cast<int>(s)); }

}  // namespace testsupport::sock
