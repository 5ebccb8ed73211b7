// POSIX tests that play a server or an attacker with sockets of their own.
#pragma once

#include "support/server.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace testing_net {

// A UDP socket bound to `address` port 53, or -1.
inline int bound_udp(const char *address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    if (!parse_ipv4(address, reinterpret_cast<std::uint8_t *>(&a.sin_addr))) return -1;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    return fd;
}

} // namespace testing_net
