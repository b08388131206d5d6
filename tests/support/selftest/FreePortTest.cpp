/*
 * Checks, over 50 draws, that freeUdpAndTcpPort gives a port that can be bound for both UDP and
 * TCP, that freePort gives one that can be bound for the type asked, and that each lies below the
 * lowest ephemeral port.
 */
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/FreePort.hpp"

namespace {

using namespace Velmora::TestSupport;

TEST(FreePortTest, PortsAreFreeForEveryTypeTheyServeAndOutsideTheEphemeralRange)
{
    const unsigned ephemeralLow = FreePortDetail::ephemeralLow();
    for (int i = 0; i < 50; ++i) {
        const std::uint16_t both = freeUdpAndTcpPort();
        EXPECT_TRUE(FreePortDetail::canBind(SOCK_DGRAM, both)) << both;
        EXPECT_TRUE(FreePortDetail::canBind(SOCK_STREAM, both)) << both;
        EXPECT_LT(both, ephemeralLow);
        for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
            const std::uint16_t port = freePort(type);
            EXPECT_TRUE(FreePortDetail::canBind(type, port)) << port;
            EXPECT_LT(port, ephemeralLow);
        }
    }
}

} // namespace
