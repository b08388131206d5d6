/*
 * Tests collision client events in a race session: the crash counters of both cars, the collision
 * feed entries, the info and warn lines, and the lastCollision record. That record lets one
 * collision reported by both cars be stored once. A report by the other car, at a speed within
 * 0.01, that follows soon enough is taken as the mirror of the first: it still counts crashes and
 * is logged, but it adds no feed and clears pending. Reports of an unknown type, an out-of-range
 * slot or a finished stint change nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "GameStateFixture2.hpp"
#include "ac/GameStateSupport.hpp"

using namespace Velmora;
using AC::UDP::ClientEvent;
using Model::SessionFeed;
using TestSupport::LogCapture;

namespace {

class CollisionTest : public TestSupport::GameStateFixture2 {
protected:
    void SetUp() override
    {
        startSession(Model::Session::RACE, 2);
        // Row 0 sits at nsp 0.5, which every feed detail below carries.
        editRow(0, [](LB::LeaderBoardEntry& r) { r.carState.nsp = 0.5f; });
    }

    // The feed entry expected when the car in slot a reports hitting the car in slot b.
    std::pair<int, std::string> carEntry(std::size_t a, std::size_t b, float speed, float nsp) const
    {
        const auto& sa = state.userStates.at(a);
        const auto& sb = state.userStates.at(b);
        return {SessionFeed::COLLISION_WITH_CAR,
                SessionFeed::collisionWithCarDetail(0, sa.user.user_id, 0, sb.user.user_id, sa.car.car_id,
                                                    sb.car.car_id, speed, nsp)};
    }

    void expectCrashes(std::size_t slot, int crashes, int carCrashes)
    {
        EXPECT_EQ(state.userStates.at(slot).lap.crashes, crashes) << "slot " << slot;
        EXPECT_EQ(state.userStates.at(slot).lap.car_crashes, carCrashes) << "slot " << slot;
    }
};

} // namespace

TEST_F(CollisionTest, MirroredReportOfOneCollisionIsStoredOnce)
{
    LogCapture log;
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 0, 1, 80.004f));
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 1, 0, 80.0f));
    // Each report counts for both cars, so two reports give each car 2 crashes, both with another
    // car.
    expectCrashes(0, 2, 2);
    expectCrashes(1, 2, 2);
    const auto first = carEntry(0, 1, 80.004f, 0.5f);
    EXPECT_EQ(takePendingFeeds(), (std::vector{first}));
    EXPECT_EQ(log.count(spdlog::level::info, who(0) + " collided with " + who(1) + " at speed of 80.004"), 1U)
        << log.dump();
    EXPECT_EQ(log.count(spdlog::level::info, who(1) + " collided with " + who(0) + " at speed of 80"), 1U);
    // The mirror cleared pending, so the next report starts a new collision instead of matching
    // this one.
    EXPECT_FALSE(state.lastCollision.pending);

    // A third report right after is a new collision.
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 0, 1, 80.004f));
    // The first entry was already taken at the earlier check, so only the new one is pending. The
    // store holds both.
    EXPECT_EQ(takePendingFeeds(), (std::vector{first}));
    EXPECT_EQ(storedFeeds(), (std::vector{first, first}));
    expectCrashes(0, 3, 3);

    // Crashes go into the lap row when the lap completes.
    state.handleLapCompleted(connection, lapCompleted(1, 90000));
    // The counters reach the database only through the lap row written when the lap completes.
    EXPECT_EQ(scalar("SELECT CONCAT(crashes, '/', car_crashes) FROM `stint_lap`"), "3/3");
}

TEST_F(CollisionTest, ReportsThatAreNotTheMirror)
{
    struct Case {
        const char* name;
        std::uint8_t car, other;
        float speed;
        std::int64_t ageUs;
    };
    // After car 0 reports hitting car 1 at 80 km/h:
    const Case cases[] = {
        {"speed differs by more than 0.01", 1, 0, 80.02f, 0},
        {"same car reports again", 0, 1, 80.0f, 0},
        {"two seconds later", 1, 0, 80.0f, 2000000},
    };
    for (const Case& c : cases) {
        // Reset each round so the first report of every case starts with nothing to match.
        state.lastCollision = {};
        state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 0, 1, 80.0f));
        // Ages the first report by ageUs. Two seconds is too old for the second report to count as
        // its mirror.
        state.lastCollision.time -= c.ageUs;
        state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, c.car, c.other, c.speed));
        // Neither report is a mirror, so both add a feed and the second is left pending for its
        // own mirror.
        EXPECT_EQ(takePendingFeeds().size(), 2U) << c.name;
        EXPECT_TRUE(state.lastCollision.pending) << c.name;
        EXPECT_EQ(state.lastCollision.carSlot, c.car) << c.name;
    }
}

TEST_F(CollisionTest, CollisionWithTheEnvironment)
{
    LogCapture log;
    // A wall hit counts a crash but no crash with another car.
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_ENV, 0, ClientEvent::NO_OTHER_CAR, 45.7f));
    expectCrashes(0, 1, 0);
    const auto& s = state.userStates[0];
    const std::pair<int, std::string> entry{
        SessionFeed::COLLISION_WITH_ENVIRONMENT,
        SessionFeed::collisionWithEnvironmentDetail(0, s.user.user_id, 45.7f, s.car.car_id, 0.5f)};
    EXPECT_EQ(takePendingFeeds(), (std::vector{entry}));
    EXPECT_EQ(storedFeeds(), (std::vector{entry}));
    // The detail holds the speed as the whole number 45, while the log line keeps 45.7.
    EXPECT_NE(entry.second.find("\"speed\":45,"), std::string::npos) << entry.second;
    EXPECT_EQ(log.count(spdlog::level::info, who(0) + " collided with wall at speed of 45.7"), 1U);
}

TEST_F(CollisionTest, ReportsThatAreIgnored)
{
    const auto outOfRange = static_cast<std::uint8_t>(state.userStates.size());
    LogCapture log;
    // Event type 12 is unknown and only warned about.
    state.handleClientEvent(connection, collision(12, 0, 1, 10.0f));
    EXPECT_EQ(log.count(spdlog::level::warn, "Unknow client event type 12"), 1U);
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 0, outOfRange, 10.0f));
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, outOfRange, 0, 10.0f));
    // Either slot out of range drops the report with a debug line.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "no such car slot"), 2U);
    state.userStates[0].stint.is_finished = true;
    // With slot 0's stint finished, neither kind of report counts or stores anything.
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_CAR, 0, 1, 10.0f));
    state.handleClientEvent(connection, collision(ClientEvent::COLLISION_WITH_ENV, 0, ClientEvent::NO_OTHER_CAR, 10.0f));
    expectCrashes(0, 0, 0);
    expectCrashes(1, 0, 0);
    EXPECT_TRUE(storedFeeds().empty());
}
