#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/GameStateProbe.hpp"
#include "ac/udp/CarUpdate.hpp"
#include "ac/udp/ClientEvent.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/QueryText.hpp"
#include "support/RefusalTrigger.hpp"
#include "support/RunningSession.hpp"
#include "support/SquareTrack.hpp"
#include "support/TestDatabase.hpp"
#include "trackmap/TrackMap.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

// The generated square track (lap 1600 m, the start line at (200, 0), driving
// towards +x on the bottom straight, track edges at y = +-6 there, a pit lane
// from x = 80 to 320 at y = -20 in the middle) read once into a track map.
inline const TrackMap& squareTrackMap()
{
    static const TrackMap map = [] {
        GameTree tree;
        SquareTrack().writeInto(tree.game(), "square", "");
        LogCapture quiet;
        return TrackMap(tree.roots(), "square", "", false);
    }();
    return map;
}

// A running session with drivers in car slots 0 to `drivers` - 1, set up
// directly in the database and in the game state as a session start leaves
// them: each slot with a saved user, car and stint, a fresh lap, telemetry for
// a 1600 m layout and a leaderboard row. Handlers are then fed decoded packets.
class GameStateFixture2 : public ::testing::Test {
protected:
    static constexpr std::int32_t TRACK_LENGTH = 1600;

    void startSession(Model::Session::SESSION_TYPE type, std::size_t drivers, bool withRows = true)
    {
        startRunningSession(state, connection, type, TRACK_LENGTH);
        state.trackMap = squareTrackMap();
        state.userStates.resize(drivers + 2);
        for (std::size_t slot = 0; slot < drivers; ++slot) {
            seatDriver(slot, withRows);
        }
    }

    void seatDriver(std::size_t slot, bool withRow) { TestSupport::seatDriver(state, connection, slot, withRow); }

    // A copy of the slot's row; fails the test when there is none.
    LB::LeaderBoardEntry row(std::size_t slot)
    {
        const std::optional<LB::LeaderBoardEntry> found = state.leaderBoard.row(state.userStates.at(slot).leaderBoardId());
        if (!found) {
            ADD_FAILURE() << "no row for slot " << slot;
            return {};
        }
        return *found;
    }

    template <typename F>
    void editRow(std::size_t slot, F edit)
    {
        ASSERT_TRUE(state.leaderBoard.update(state.userStates.at(slot).leaderBoardId(), edit));
    }

    // Stored feed entries in order, as (type, detail).
    std::vector<std::pair<int, std::string>> storedFeeds()
    {
        std::vector<std::pair<int, std::string>> feeds;
        const DB::Statement stored("SELECT type, detail FROM `session_feed` ORDER BY session_feed_id");
        for (const TestSupport::RawRow& r : TestSupport::rawRows(stored, connection, 2)) {
            feeds.emplace_back(static_cast<int>(r.integer(0, false)), r.text(1, true));
        }
        return feeds;
    }

    // Entries queued for the next broadcast, as (type, detail); empties the queue.
    std::vector<std::pair<int, std::string>> takePendingFeeds()
    {
        std::vector<std::pair<int, std::string>> feeds;
        for (const Model::SessionFeed& f : state.leaderBoard.takePendingFeeds()) {
            feeds.emplace_back(static_cast<int>(f.type), f.detail);
        }
        return feeds;
    }

    std::string scalar(const std::string& query) { return queryText(connection, query); }

    // The slot's driver as log lines name it: "name (steam id)".
    std::string who(std::size_t slot = 0) const
    {
        const auto& user = state.userStates.at(slot).user;
        return user.name + " (" + std::to_string(user.steam64_id) + ")";
    }

    // Makes the server refuse every `event` (INSERT or UPDATE) on `table`.
    void refuse(const std::string& event, const std::string& table)
    {
        refuseAlways(database, event + "_" + table, event, table);
    }

    static AC::UDP::CarUpdate carUpdate(std::uint8_t carId, float x, float z, float nsp, float speed = 100.0f,
                                        std::uint8_t gear = 3, std::uint16_t rpm = 5000)
    {
        AC::UDP::CarUpdate p;
        p.carId = carId;
        p.position = {x, 1.5f, z};
        p.gear = gear;
        p.engineRpm = rpm;
        p.normalizedSplinePos = nsp;
        p.speed = speed;
        return p;
    }

    // The car's next lap, as the race server reports it: its standing counts
    // the laps the car has completed.
    AC::UDP::LapCompleted lapCompleted(std::uint8_t carId, std::uint32_t time, std::uint8_t cuts = 0,
                                       float grip = 0.98f, bool finished = false)
    {
        AC::UDP::LapCompleted p;
        p.carId = carId;
        p.lapTime = time;
        p.cuts = cuts;
        p.gripLevel = grip;
        AC::UDP::CarLap standing;
        standing.carId = carId;
        standing.time = time;
        standing.laps = ++lapsCompleted[carId];
        standing.hasFinished = finished;
        // Another car's flag must not finish this one.
        AC::UDP::CarLap other;
        other.carId = static_cast<std::uint8_t>(carId + 1);
        other.hasFinished = true;
        p.cars = {other, standing};
        p.carCount = 2;
        return p;
    }

    static AC::UDP::ClientEvent collision(std::uint8_t type, std::uint8_t carId, std::uint8_t otherCarId, float speed)
    {
        AC::UDP::ClientEvent p;
        p.eventType = type;
        p.carId = carId;
        p.otherCarId = otherCarId;
        p.impactSpeed = speed;
        return p;
    }

    // The 17 bytes of one telemetry sample, little-endian.
    static std::vector<std::uint8_t> sampleBytes(float nsp, std::uint8_t gear, float speed, float x, float z)
    {
        Model::LapTelemetry one;
        one.addSample(nsp, gear, speed, x, z);
        return one.telemetry;
    }

    static std::vector<std::uint8_t> headerBytes(std::int32_t value = TRACK_LENGTH)
    {
        return Model::LapTelemetry(value).telemetry;
    }

    TestDatabase database;
    DB::Connection connection{*database.config()};
    GameStateProbe state{"Test event", "", 0, true, AC::ServerConfig{}};
    // Laps each car has completed, for the standings of its next lap report.
    std::map<std::uint8_t, std::uint16_t> lapsCompleted;
};

} // namespace Velmora::TestSupport
