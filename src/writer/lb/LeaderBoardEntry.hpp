#pragma once

#include <cstdint>
#include <string>

#include "lb/LeaderBoardID.hpp"

namespace Velmora::LB {

// The message packs this into 3 bits: keep values below 8.
enum class CONNECTION_STATUS : std::int32_t {
    CONNECTED = 0,
    LOADING = 1,
    DISCONNECTED = 2,
};

// The message packs this into 4 bits: keep values below 16.
enum class TRACK_STATUS : std::int32_t {
    ON_TRACK = 0,
    OFF_TRACK = 1,
    PIT_LANE = 3,
    NO_ROW = 5,
};

// Milliseconds; 0 means none.
struct LapTimes {
    std::int32_t time = 0;
    std::int32_t sector1 = 0;
    std::int32_t sector2 = 0;
    std::int32_t sector3 = 0;

    bool operator==(const LapTimes&) const = default;
};

struct CarState {
    float nsp = 0.0F;
    float x = 0.0F;
    float z = 0.0F;
    std::uint16_t speed = 0;
    std::int8_t gear = 0;
    std::uint16_t rpm = 0;
    std::string tyre;
};

// One row of the live table: a driver in a car, or a racing team in team events.
struct LeaderBoardEntry {
    LeaderBoardEntry() = default;
    LeaderBoardEntry(const LeaderBoardID& rowId, CONNECTION_STATUS connection, TRACK_STATUS track)
        : id(rowId), connectionStatus(connection), trackStatus(track)
    {
    }

    LeaderBoardID id;
    CONNECTION_STATUS connectionStatus = CONNECTION_STATUS::DISCONNECTED;
    TRACK_STATUS trackStatus = TRACK_STATUS::PIT_LANE;
    bool finished = false;
    std::int32_t laps = 0;
    std::int32_t validLaps = 0;
    CarState carState;
    LapTimes bestLap;
    LapTimes currentLap;
    std::int32_t lastLapTime = 0;
    // 3: the last lap was not clean; the message builder turns 0 into 2 or 1.
    std::uint8_t lapFlag = 0;
    // Personal best sectors; `time` is not used.
    LapTimes bestSectors;
    std::uint8_t sectorFlags = 0;
    bool lapJustCompleted = false;
    float nspAtLapEnd = 0.0F;
    std::int32_t gap = -1;
    std::int32_t interval = -1;
    std::int8_t positionChange = 0;
};

} // namespace Velmora::LB
