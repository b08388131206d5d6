/*
 * Maps a datagram's type byte to a decoder and a log name through one constexpr table.
 * decodePacket and receivedPacketName both look the type up with entryOf. A compile-time check
 * keeps the table sorted, so receivedPacketTypes can hand out its types in ascending order.
 */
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
    // Builds the variant alternative in place from the reader, so the packet's own constructor
    // does all the reading.
    return ReceivedPacket(std::in_place_type<Packet>, reader);
}

template <>
ReceivedPacket decodeAs<ServerVersion>(PacketReader&)
{
    // The reader is left untouched, so the datagram's remaining bytes stay unread.
    return ServerVersion{};
}

struct Entry {
    std::uint8_t type;
    Decoder decode;
    std::string_view name; // what one such datagram reports, for counts in the log
};

// The packet table: one row per received type, in type order.
constexpr std::array<Entry, std::variant_size_v<ReceivedPacket>> TABLE{{
    {NEW_SESSION, decodeAs<NewSession>, "session start"},
    {NEW_CONNECTION, decodeAs<NewConnection>, "new connection"},
    {CONNECTION_CLOSED, decodeAs<ConnectionClosed>, "disconnection"},
    {CAR_UPDATE, decodeAs<CarUpdate>, "car update"},
    {CAR_INFO, decodeAs<CarInfo>, "car-info answer"},
    {END_SESSION, decodeAs<SessionEnd>, "session end"},
    {VERSION, decodeAs<ServerVersion>, "race-server start"},
    {CHAT, decodeAs<Chat>, "chat message"},
    {CLIENT_LOADED, decodeAs<ClientLoaded>, "loaded car"},
    {SESSION_INFO, decodeAs<SessionInfo>, "session-info answer"},
    {LAP_COMPLETED, decodeAs<LapCompleted>, "completed lap"},
    {CLIENT_EVENT, decodeAs<ClientEvent>, "collision"},
    {ACSM_SECTOR_COMPLETED, decodeAs<ACSMSectorCompleted>, "sector time"},
    {ACSM_TYRE_CHANGED, decodeAs<ACSMTyreChanged>, "tyre change"},
}};

// Copies the type column so its order can be checked at compile time and it can be returned
// without building anything at run time.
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

const Entry* entryOf(std::uint8_t type)
{
    // A linear scan over the fourteen rows; the table's sorted order is not used here.
    const auto* entry = std::find_if(TABLE.begin(), TABLE.end(), [type](const Entry& e) { return e.type == type; });
    return entry == TABLE.end() ? nullptr : entry;
}

} // namespace

std::optional<ReceivedPacket> decodePacket(std::uint8_t type, PacketReader& reader)
{
    const Entry* entry = entryOf(type);
    if (entry == nullptr) {
        // An unknown type returns before the reader is used, so the reader's offset stays where it
        // was.
        return std::nullopt;
    }
    return entry->decode(reader);
}

const std::array<std::uint8_t, std::variant_size_v<ReceivedPacket>>& receivedPacketTypes()
{
    return TYPES;
}

std::optional<std::string_view> receivedPacketName(std::uint8_t type)
{
    const Entry* entry = entryOf(type);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return entry->name;
}

} // namespace Velmora::AC::UDP
