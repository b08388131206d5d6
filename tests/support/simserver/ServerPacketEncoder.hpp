#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

namespace Velmora::TestSupport {

using Bytes = std::vector<std::uint8_t>;

// The race server's side of the plugin protocol: turns the writer's received
// packet classes back into datagrams, field by field in wire order, through the
// writer's own PacketWriter. Texts longer than their count byte allows throw
// std::runtime_error instead of going out cut short.
class ServerPacketEncoder {
public:
    // The largest datagram the writer receives whole.
    static constexpr std::size_t MAX_DATAGRAM = 10000;
    // Protocol version the simulated server announces in packet 56.
    static constexpr std::uint8_t PROTOCOL_VERSION = 4;

    static Bytes newSession(const AC::UDP::Session& session);  // 50
    static Bytes sessionInfo(const AC::UDP::Session& session); // 59
    static Bytes encode(const AC::UDP::NewConnection& packet);
    static Bytes encode(const AC::UDP::ConnectionClosed& packet);
    static Bytes encode(const AC::UDP::CarUpdate& packet);
    static Bytes encode(const AC::UDP::CarInfo& packet);
    static Bytes encode(const AC::UDP::SessionEnd& packet);
    static Bytes encode(const AC::UDP::Chat& packet);
    static Bytes encode(const AC::UDP::ClientLoaded& packet);
    // `carCount` on the wire is the number of rows in `cars`.
    static Bytes encode(const AC::UDP::LapCompleted& packet);
    // `otherCarId` goes on the wire only for a collision with another car.
    static Bytes encode(const AC::UDP::ClientEvent& packet);
    static Bytes encode(const AC::UDP::ACSMSectorCompleted& packet);
    static Bytes encode(const AC::UDP::ACSMTyreChanged& packet);
    // 56: the server (re)started; the type byte and the protocol version.
    static Bytes version(std::uint8_t protocolVersion = PROTOCOL_VERSION);

    // Scripts hold UTF-8; the wire wants UTF-32. At most 255 bytes and 249
    // characters (a chat request's limits); throws std::range_error on invalid UTF-8.
    static std::u32string toUtf32(const std::string& utf8);
};

} // namespace Velmora::TestSupport
