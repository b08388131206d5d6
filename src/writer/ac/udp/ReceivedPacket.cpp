#include "ac/udp/ReceivedPacket.hpp"

#include <algorithm>

#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"

namespace Velmora::AC::UDP {

namespace {

using Decoder = ReceivedPacket (*)(PacketReader&);

template <typename Packet>
ReceivedPacket decodeAs(PacketReader& reader)
{
    return ReceivedPacket(std::in_place_type<Packet>, reader);
}

template <>
ReceivedPacket decodeAs<ServerVersion>(PacketReader&)
{
    return ServerVersion{};
}

struct Entry {
    std::uint8_t type;
    Decoder decode;
};

// The packet table: one row per received type, in type order.
constexpr std::array<Entry, std::variant_size_v<ReceivedPacket>> TABLE{{
    {NEW_SESSION, decodeAs<NewSession>},
    {NEW_CONNECTION, decodeAs<NewConnection>},
    {CONNECTION_CLOSED, decodeAs<ConnectionClosed>},
    {CAR_UPDATE, decodeAs<CarUpdate>},
    {CAR_INFO, decodeAs<CarInfo>},
    {END_SESSION, decodeAs<SessionEnd>},
    {VERSION, decodeAs<ServerVersion>},
    {CHAT, decodeAs<Chat>},
    {CLIENT_LOADED, decodeAs<ClientLoaded>},
    {SESSION_INFO, decodeAs<SessionInfo>},
    {LAP_COMPLETED, decodeAs<LapCompleted>},
    {CLIENT_EVENT, decodeAs<ClientEvent>},
    {ACSM_SECTOR_COMPLETED, decodeAs<ACSMSectorCompleted>},
    {ACSM_TYRE_CHANGED, decodeAs<ACSMTyreChanged>},
}};

constexpr std::array<std::uint8_t, TABLE.size()> typesOf(const decltype(TABLE)& table)
{
    std::array<std::uint8_t, TABLE.size()> types{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        types[i] = table[i].type;
    }
    return types;
}

constexpr std::array<std::uint8_t, TABLE.size()> TYPES = typesOf(TABLE);
static_assert(std::is_sorted(TYPES.begin(), TYPES.end()), "the packet table is kept in type order");

} // namespace

std::optional<ReceivedPacket> decodePacket(std::uint8_t type, PacketReader& reader)
{
    const auto* entry = std::find_if(TABLE.begin(), TABLE.end(), [type](const Entry& e) { return e.type == type; });
    if (entry == TABLE.end()) {
        return std::nullopt;
    }
    return entry->decode(reader);
}

const std::array<std::uint8_t, std::variant_size_v<ReceivedPacket>>& receivedPacketTypes()
{
    return TYPES;
}

} // namespace Velmora::AC::UDP
