#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace Velmora::TestSupport {

// A loopback port of socket `type` (SOCK_DGRAM, SOCK_STREAM) that was free a
// moment ago, for programs that must be told their port before they bind it.
inline std::uint16_t freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot open a socket to find a free port");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return ntohs(local.sin_port);
}

} // namespace Velmora::TestSupport
