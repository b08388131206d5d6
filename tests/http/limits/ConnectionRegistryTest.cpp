// Which connection makes room at the limit: the one that has waited longest
// for a request, never one that is busy with a request, and none when all are.
#include "ConnectionRegistry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Velmora::HTTP::ConnectionRegistry;

class ConnectionRegistryTest : public testing::Test {
protected:
    // A member whose closer notes its name.
    ConnectionRegistry::Membership member(const std::string& name)
    {
        return registry.join([this, name] { closed.push_back(name); });
    }

    ConnectionRegistry registry{3};
    std::vector<std::string> closed;
};

TEST_F(ConnectionRegistryTest, AtTheLimitTheLongestIdleConnectionIsClosedOnce)
{
    auto a = member("a");
    auto b = member("b");
    EXPECT_TRUE(registry.makeRoom()) << "below the limit";
    EXPECT_TRUE(closed.empty());

    auto c = member("c");
    b.idle();
    c.idle();
    a.idle();
    EXPECT_TRUE(registry.makeRoom());
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
    // b is asked once; until it is gone the next longest idle one goes.
    EXPECT_TRUE(registry.makeRoom());
    EXPECT_EQ(closed, (std::vector<std::string>{"b", "c"}));
}

TEST_F(ConnectionRegistryTest, BusyConnectionsAreNeverClosedAndLeavingMakesRoom)
{
    auto a = member("a");
    auto b = member("b");
    auto c = member("c");
    a.idle();
    b.idle();
    a.busy(); // its request arrived
    c.idle();
    c.busy();
    EXPECT_TRUE(registry.makeRoom());
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
    EXPECT_FALSE(registry.makeRoom()) << "every other connection is busy";
    EXPECT_FALSE(registry.closeOldestIdle());

    {
        auto gone = std::move(b);
    }
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_TRUE(registry.makeRoom());
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
}

} // namespace
