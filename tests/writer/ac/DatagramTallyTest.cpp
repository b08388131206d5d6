/*
 * Checks the one-line summary DatagramTally gives of datagrams that were counted but not written,
 * and the table of names for received packet types. Completed laps always come first, even when
 * there are none. Each other type follows in a fixed order, with singular or plural wording, and
 * types without a name are merged into one "other datagrams" count. The second test ties the two
 * together: every type in the received list must have a non-empty name.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ac/DatagramTally.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/ReceivedPacket.hpp"

namespace {

using Velmora::AC::DatagramTally;
namespace UDP = Velmora::AC::UDP;

// What the log says of the datagrams a stop could not write: the laps first,
// whatever else there was, and nothing of what there was none.
TEST(DatagramTallyTest, DescribesTheLapsFirstThenEachTypeCounted)
{
    struct Case {
        const char* label;
        std::vector<std::pair<std::uint8_t, std::uint64_t>> added;
        const char* described;
    };
    // The outage case adds car updates first, yet they appear after session start and connections,
    // so the order of the summary does not follow the order of adding. In the last case, type 0
    // and GET_CAR_INFO both lack names, so 1 + 2 gives "3 other datagrams".
    const Case cases[] = {
        {"nothing", {}, "0 completed laps"},
        {"car updates only", {{UDP::CAR_UPDATE, 1914}}, "0 completed laps, 1914 car updates"},
        {"one of a kind", {{UDP::LAP_COMPLETED, 1}, {UDP::END_SESSION, 1}, {UDP::CAR_UPDATE, 1}},
         "1 completed lap, 1 car update, 1 session end"},
        {"a race server's outage",
         {{UDP::CAR_UPDATE, 1859},
          {UDP::LAP_COMPLETED, 45},
          {UDP::CHAT, 3},
          {UDP::NEW_CONNECTION, 2},
          {UDP::CLIENT_EVENT, 4},
          {UDP::NEW_SESSION, 1},
          {UDP::ACSM_TYRE_CHANGED, 2}},
         "45 completed laps, 1 session start, 2 new connections, 1859 car updates, 3 chat messages, 4 collisions, "
         "2 tyre changes"},
        {"types it does not know", {{UDP::LAP_COMPLETED, 2}, {0, 1}, {UDP::GET_CAR_INFO, 2}},
         "2 completed laps, 3 other datagrams"},
    };
    for (const Case& c : cases) {
        DatagramTally tally;
        std::uint64_t total = 0;
        // The expected total is summed separately, so total() must also count the unnamed types
        // the summary lumps together.
        for (const auto& [type, count] : c.added) {
            tally.add(type, count);
            total += count;
        }
        EXPECT_EQ(tally.describe(), c.described) << c.label;
        EXPECT_EQ(tally.total(), total) << c.label;
    }
}

TEST(DatagramTallyTest, EveryReceivedTypeHasAName)
{
    for (const std::uint8_t type : UDP::receivedPacketTypes()) {
        const auto name = UDP::receivedPacketName(type);
        ASSERT_TRUE(name) << static_cast<int>(type);
        EXPECT_FALSE(name->empty()) << static_cast<int>(type);
    }
    // GET_CAR_INFO is not a received type, so it has no name. That is why the summary counts it
    // among the other datagrams.
    EXPECT_FALSE(UDP::receivedPacketName(UDP::GET_CAR_INFO));
}

} // namespace
