#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "ac/udp/ACSMSectorCompleted.hpp"
#include "ac/udp/ACSMTyreChanged.hpp"
#include "ac/udp/CarInfo.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/NewConnection.hpp"
#include "ac/udp/Session.hpp"
#include "ac/udp/SessionEnd.hpp"

namespace Velmora::AC::UDP {

class PacketReader;

// 50 and 59 share one layout; their own types keep them apart in a
// ReceivedPacket, so a handler cannot take one for the other.
class NewSession : public Session {
public:
    using Session::Session;
};
class SessionInfo : public Session {
public:
    using Session::Session;
};

// 56: the race server (re)started. It carries nothing the writer reads.
struct ServerVersion {};

// Every packet the writer takes from the race server, decoded. A handler for
// each alternative (std::visit) is the type -> handler half of the packet
// table; decodePacket is the type -> decoder half.
using ReceivedPacket = std::variant<NewSession, NewConnection, ConnectionClosed, CarUpdate, CarInfo, SessionEnd,
                                    ServerVersion, Chat, ClientLoaded, SessionInfo, LapCompleted, ClientEvent,
                                    ACSMSectorCompleted, ACSMTyreChanged>;

// Decodes the rest of a datagram of type `type` (its byte 0) from `reader`.
// Nothing for a type the writer does not take, and then nothing is read;
// throws the reader's error when the datagram is too short for its type.
std::optional<ReceivedPacket> decodePacket(std::uint8_t type, PacketReader& reader);

// The types decodePacket knows, in ascending order.
const std::array<std::uint8_t, std::variant_size_v<ReceivedPacket>>& receivedPacketTypes();

// What a datagram of `type` reports, as an operator reads it in a count ("3
// completed laps": the name takes an "s" for more than one); nothing for a
// type decodePacket does not know.
std::optional<std::string_view> receivedPacketName(std::uint8_t type);

} // namespace Velmora::AC::UDP
