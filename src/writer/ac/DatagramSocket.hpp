#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Velmora::AC::DatagramSocket {

// Asks for a receive buffer of `wanted` bytes, which the system caps at its
// maximum (net.core.rmem_max); returns the size the system reports afterwards
// (Linux reports twice what it grants, the other half being its bookkeeping).
std::size_t requestReceiveBuffer(int fd, std::size_t wanted);

// Makes every datagram received from then on carry the socket's count of
// datagrams the system dropped because the receive buffer was full. False
// when the system does not offer it.
bool countDrops(int fd);

struct Received {
    std::size_t length = 0;           // bytes kept (at most the buffer's capacity)
    std::uint32_t senderAddress = 0;  // IPv4, host byte order
    // The socket's drops so far, when countDrops is on.
    std::optional<std::uint32_t> dropsSoFar;
};

// Takes one waiting datagram without blocking; nothing when none is waiting.
// Throws std::system_error on any other receive error.
std::optional<Received> receive(int fd, std::uint8_t* buffer, std::size_t capacity);

} // namespace Velmora::AC::DatagramSocket
