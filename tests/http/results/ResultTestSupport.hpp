#pragma once

// Result tables stored row by row for the tests of the result routes:
//
//     const auto race = rows.session(rows.event("Cup").event_id);
//     const auto ann = stint(race.session_id, annId, carId, {{90000}, {91000, 1}, {}});
//     // three lap rows: a clean lap, a lap with a cut, an in-progress lap (NULL time);
//     // counters and best lap as the writer keeps them: laps 2, valid 1, best the first.
//     const nlohmann::json standings = okValue("/api/ac/session/7/race/result/standings", "standings");

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../api/ApiTestSupport.hpp"
#include "model/Session.hpp"

namespace Velmora::TestSupport {

// One lap row. A lap without a time is stored with time NULL and no finish:
// the lap being driven. Sectors default to a third of the time each.
struct LapRow {
    LapRow() = default;
    LapRow(std::optional<std::int32_t> time, std::int32_t cuts = 0, std::int32_t crashes = 0,
           std::int32_t carCrashes = 0, std::optional<std::array<std::int32_t, 3>> sectors = std::nullopt)
        : time(time), cuts(cuts), crashes(crashes), carCrashes(carCrashes), sectors(sectors)
    {
    }

    std::optional<std::int32_t> time;
    std::int32_t cuts = 0;
    std::int32_t crashes = 0;
    std::int32_t carCrashes = 0;
    std::optional<std::array<std::int32_t, 3>> sectors;
};

// When the n-th lap row a test stores was finished: n seconds and 250 ms
// after 2024-05-01 12:00:00 UTC.
inline constexpr std::int64_t FIRST_LAP_FINISH = 1714564800;
Util::TimePoint lapFinish(int lap);

struct StoredStint {
    std::int64_t id = 0;
    std::vector<std::int64_t> lapIds; // in the order given
};

// The numbers expected under each key of the objects of a list, in list
// order; -1 stands for an object without the key.
using Columns = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

class ResultTest : public ApiTest {
protected:
    // Drivers Ann, Bob, Cid, Dan and Eve and cars A, B and C, stored on first use.
    struct Cast {
        std::int64_t ann, bob, cid, dan, eve, carA, carB, carC;
    };
    const Cast& cast();
    // A session of `type` in a new driver event.
    std::int64_t driverSession(Model::Session::SESSION_TYPE type = Model::Session::RACE);
    // A session of `type` in a new team event with the teams Red (car A) and Blue (car B).
    struct TeamSession {
        std::int64_t event, session, red, blue;
    };
    TeamSession teamSession(Model::Session::SESSION_TYPE type = Model::Session::RACE);

    // Checks `columns` of the objects of `list`.
    void expectColumns(const nlohmann::json& list, const Columns& columns);

    // A stint with these lap rows, its counters set as the writer sets them:
    // laps = completed laps (with a time, 0 included), valid laps = completed
    // clean laps with a time, best lap = the first fastest of those (none
    // without). Lap rows finish one second apart in the order they are stored.
    StoredStint stint(std::int64_t sessionId, std::int64_t userId, std::int64_t carId, const std::vector<LapRow>& laps,
                      std::int64_t teamMemberId = 0);
    std::int64_t lap(std::int64_t stintId, const LapRow& row);

    // "/api/ac/session/<id>/<rest>"
    static std::string sessionRoute(std::int64_t sessionId, const std::string& rest)
    {
        return "/api/ac/session/" + id(sessionId) + "/" + rest;
    }

private:
    int finishedLaps_ = 0;
    std::optional<Cast> cast_;
};

// The numbers of `key` in the objects of a JSON list; -1 where an object has no such key.
std::vector<std::int64_t> valuesOf(const nlohmann::json& list, const std::string& key);

} // namespace Velmora::TestSupport
