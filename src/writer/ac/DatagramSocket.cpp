/*
 * Wraps the Linux socket calls that a UDP receive loop uses. requestReceiveBuffer sets SO_RCVBUF
 * and reads back the size granted, countDrops turns on SO_RXQ_OVFL, and receive performs one
 * non-blocking recvmsg. From that call it returns the length, the IPv4 sender and, when drop
 * counting is on, the overflow counter found among the control messages.
 */
#include "ac/DatagramSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace Velmora::AC::DatagramSocket {

std::size_t requestReceiveBuffer(int fd, std::size_t wanted)
{
    // setsockopt takes an int, so a larger request is capped at INT_MAX.
    const int asked = wanted > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(wanted);
    // A refusal leaves the system's default, which the size read back shows.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    int granted = 0;
    socklen_t length = sizeof granted;
    // A read-back failure, or a negative value, is reported as 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted < 0) {
        return 0;
    }
    return static_cast<std::size_t>(granted);
}

bool countDrops(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

std::optional<Received> receive(int fd, std::uint8_t* buffer, std::size_t capacity)
{
    sockaddr_in sender{};
    iovec data{buffer, capacity};
    // Sized for the one std::uint32_t control message that SO_RXQ_OVFL adds.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    // MSG_DONTWAIT keeps this one call from blocking even on a blocking socket.
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (got < 0) {
        // An interrupted call is treated like no datagram waiting, so the caller simply tries
        // again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "recvmsg");
    }
    Received received;
    received.length = static_cast<std::size_t>(got);
    // A sender that is not IPv4 is reported as address 0.
    received.senderAddress = sender.sin_family == AF_INET ? ntohl(sender.sin_addr.s_addr) : 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t drops = 0;
            // Copied with memcpy because CMSG_DATA need not be aligned for a std::uint32_t.
            std::memcpy(&drops, CMSG_DATA(header), sizeof drops);
            received.dropsSoFar = drops;
        }
    }
    return received;
}

} // namespace Velmora::AC::DatagramSocket
