#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <QtGlobal>

namespace idealoom::testing {

// A socket of this process with an established connection to 127.0.0.1:`port` (a client's, since
// the fakes run in the test process too), or -1 when there is none: a connection the client closed
// is gone from here at once, whatever the server has yet to notice.
inline int establishedSocketTo(quint16 port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        tcp_info info{};
        socklen_t infoSize = sizeof(info);
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED)
            return fd;
    }
    return -1;
}

}  // namespace idealoom::testing
