#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <random>
#include <stdexcept>

namespace Velmora::TestSupport {

namespace FreePortDetail {

// Whether a socket of `type` can bind 127.0.0.1:`port` right now. No
// SO_REUSEADDR: a port that still has connections in TIME_WAIT counts as taken.
inline bool canBind(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot open a socket to find a free port");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return ok;
}

// The first port of the kernel's ephemeral range (32768 by default).
inline unsigned ephemeralLow()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    return (in >> low) && low > 11000 && low <= 65535 ? low : 32768;
}

// A port free for every socket type in `types`. Candidates are drawn at random
// below the ephemeral range: the kernel hands ports of that range to every
// outgoing connection and every socket bound to port 0 (the test database's
// clients, other programs on the machine), so a number checked free there
// could be gone before the program under test binds it.
inline std::uint16_t pick(std::initializer_list<int> types)
{
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> candidates(10000, ephemeralLow() - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(candidates(generator));
        bool free = true;
        for (const int type : types) {
            free = free && canBind(type, port);
        }
        if (free) {
            return port;
        }
    }
    throw std::runtime_error("cannot find a free loopback port");
}

} // namespace FreePortDetail

// A loopback port of socket `type` (SOCK_DGRAM, SOCK_STREAM) that was free a
// moment ago, for programs that must be told their port before they bind it.
inline std::uint16_t freePort(int type)
{
    return FreePortDetail::pick({type});
}

// A port free for UDP and TCP alike, where one number serves both (the
// writer's WebSocket port 0 takes its UDP port's number).
inline std::uint16_t freeUdpAndTcpPort()
{
    return FreePortDetail::pick({SOCK_DGRAM, SOCK_STREAM});
}

} // namespace Velmora::TestSupport
