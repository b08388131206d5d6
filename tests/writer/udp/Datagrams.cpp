#include "Datagrams.hpp"

#include <bit>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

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
#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/Session.hpp"
#include "ac/udp/SessionEnd.hpp"

namespace Velmora::TestSupport {

namespace UDP = AC::UDP;

Bytes fromHex(const std::string& hex)
{
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(const Bytes& bytes)
{
    std::string out;
    for (std::uint8_t b : bytes) {
        out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    }
    return out;
}

Datagram& Datagram::u8(std::uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

Datagram& Datagram::u16(std::uint16_t v)
{
    return u8(static_cast<std::uint8_t>(v & 0xFF)).u8(static_cast<std::uint8_t>(v >> 8));
}

Datagram& Datagram::u32(std::uint32_t v)
{
    return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
}

Datagram& Datagram::f32(float v)
{
    return u32(std::bit_cast<std::uint32_t>(v));
}

Datagram& Datagram::text(const std::string& v)
{
    u8(static_cast<std::uint8_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

Datagram& Datagram::utf32(const std::u32string& v)
{
    u8(static_cast<std::uint8_t>(v.size()));
    for (char32_t c : v) {
        u32(static_cast<std::uint32_t>(c));
    }
    return *this;
}

std::unique_ptr<UDP::ResponsePacket> decode(const Bytes& datagram)
{
    if (datagram.empty()) {
        throw std::invalid_argument("empty datagram");
    }
    const auto exact = std::make_unique<std::uint8_t[]>(datagram.size());
    std::copy(datagram.begin(), datagram.end(), exact.get());
    UDP::PacketReader reader(exact.get(), datagram.size());

    std::unique_ptr<UDP::ResponsePacket> packet;
    switch (exact[0]) {
    case UDP::NEW_SESSION:
    case UDP::SESSION_INFO: packet = std::make_unique<UDP::Session>(reader); break;
    case UDP::NEW_CONNECTION: packet = std::make_unique<UDP::NewConnection>(reader); break;
    case UDP::CONNECTION_CLOSED: packet = std::make_unique<UDP::ConnectionClosed>(reader); break;
    case UDP::CAR_UPDATE: packet = std::make_unique<UDP::CarUpdate>(reader); break;
    case UDP::CAR_INFO: packet = std::make_unique<UDP::CarInfo>(reader); break;
    case UDP::END_SESSION: packet = std::make_unique<UDP::SessionEnd>(reader); break;
    case UDP::VERSION: break;
    case UDP::CHAT: packet = std::make_unique<UDP::Chat>(reader); break;
    case UDP::CLIENT_LOADED: packet = std::make_unique<UDP::ClientLoaded>(reader); break;
    case UDP::LAP_COMPLETED: packet = std::make_unique<UDP::LapCompleted>(reader); break;
    case UDP::CLIENT_EVENT: packet = std::make_unique<UDP::ClientEvent>(reader); break;
    case UDP::ACSM_SECTOR_COMPLETED: packet = std::make_unique<UDP::ACSMSectorCompleted>(reader); break;
    case UDP::ACSM_TYRE_CHANGED: packet = std::make_unique<UDP::ACSMTyreChanged>(reader); break;
    default: throw std::invalid_argument("not a received packet type: " + std::to_string(exact[0]));
    }
    if (reader.offset() > reader.size()) {
        throw std::logic_error("reader went past the datagram");
    }
    return packet;
}

const std::vector<std::uint8_t>& receivedTypes()
{
    static const std::vector<std::uint8_t> types = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 73, 130, 150, 151};
    return types;
}

} // namespace Velmora::TestSupport
