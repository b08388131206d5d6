/*
 * Keeps one std::atomic counter for each possible type byte, indexed by that byte. add and count
 * touch a single counter, while total and describe sum all of them to build the operator's log
 * text.
 */
#include "ac/DatagramTally.hpp"

#include "ac/udp/PacketType.hpp"
#include "ac/udp/ReceivedPacket.hpp"

namespace Velmora::AC {

namespace {

// counted(1, "lap") gives "1 lap"; counted(3, "lap") gives "3 laps".
std::string counted(std::uint64_t count, std::string_view name)
{
    return std::to_string(count) + " " + std::string(name) + (count == 1 ? "" : "s");
}

// Joins the parts with ", ", with no separator before the first part.
void appendPart(std::string& text, const std::string& part)
{
    text += (text.empty() ? "" : ", ") + part;
}

} // namespace

void DatagramTally::add(std::uint8_t type, std::uint64_t count)
{
    // += on a std::atomic is an atomic add, so concurrent adds are never lost.
    counts_[type] += count;
}

std::uint64_t DatagramTally::count(std::uint8_t type) const
{
    return counts_[type];
}

// Each counter is read on its own, so concurrent adds can make the sum differ from any single
// moment.
std::uint64_t DatagramTally::total() const
{
    std::uint64_t sum = 0;
    for (const auto& count : counts_) {
        sum += count;
    }
    return sum;
}

std::string DatagramTally::describe() const
{
    // What an operator asks first: were laps lost?
    std::string text = counted(count(UDP::LAP_COMPLETED), *UDP::receivedPacketName(UDP::LAP_COMPLETED));
    // known collects every count already named, so what is left of total() is the unnamed types.
    // For example, a total of 10 with 2 laps and 7 of one other known type leaves "1 other
    // datagram".
    std::uint64_t known = count(UDP::LAP_COMPLETED);
    for (const std::uint8_t type : UDP::receivedPacketTypes()) {
        const std::uint64_t n = count(type);
        // Completed laps are shown even at 0; other types are shown only when their count is above
        // 0.
        if (type == UDP::LAP_COMPLETED || n == 0) {
            continue;
        }
        appendPart(text, counted(n, *UDP::receivedPacketName(type)));
        known += n;
    }
    const std::uint64_t other = total() - known;
    if (other > 0) {
        appendPart(text, counted(other, "other datagram"));
    }
    return text;
}

} // namespace Velmora::AC
