/*
 * The same TCP layer over Winsock, with SOCKET handles carried as std::intptr_t and INVALID_SOCKET
 * turned into -1. Init must succeed before the other calls, since Winsock refuses socket work
 * until WSAStartup has run. The caller closes each handle it gets.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "support/httpserver.h"

namespace testsupport::sock {

bool Init() {
    // A static local is initialised once, even with several threads calling, so later calls just
    // return the first result.
    static bool ok = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    return ok;
}

std::intptr_t ListenLoopback(int& port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::closesocket(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return static_cast<std::intptr_t>(s);
}

std::intptr_t Accept(std::intptr_t l) {
    SOCKET s = ::accept(static_cast<SOCKET>(l), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}

bool SendAll(std::intptr_t s, const char* data, std::size_t n) {
    while (n > 0) {
        // send takes an int length, so a piece is at most 1 MiB (1 << 20); 2.5 MiB needs at least
        // three rounds.
        int k = ::send(static_cast<SOCKET>(s), data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

long Recv(std::intptr_t s, char* buf, std::size_t n) {
    return ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(n), 0);
}
void Shutdown(std::intptr_t s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }
void Close(std::intptr_t s) { ::closesocket(static_cast<SOCKET>(s)); }

}  // namespace testsupport::sock
