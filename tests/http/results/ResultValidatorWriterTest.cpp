// The kept result answers against the writer itself: its game-state handlers
// write a race and a team event as a race server reports them, and after each
// report every result route over what is stored answers, through the kept
// answers, what it answers built anew. A write that the validators do not
// follow (ResultValidator.hpp) shows here as a stale answer, whatever the
// validators' own test says about the writes it knows of.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ResultCache.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/SessionEnd.hpp"
#include "db/Statement.hpp"
#include "model/Overrides.hpp"
#include "support/LifecycleFixture.hpp"
#include "support/PositionalReading.hpp"
#include "support/http/RouteTestSupport.hpp"

using namespace Velmora;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;

namespace {

class ResultValidatorWriterTest : public TestSupport::LifecycleFixture {
protected:
    // Boris's car in the race: another model of the class of Anna's, so that
    // a class of her car's own changes the class bests.
    static constexpr const char* OTHER_CAR = "velmora_rs";
    // The team event's one team: Boris and Clara in the car of Anna's model.
    static constexpr const char* ENTRY_LIST = "[CAR_0]\nMODEL=velmora_gt\nSKIN=red\nDRIVERNAME=Red Team\n"
                                              "GUID=76561198000000002;76561198000000003\n";

    ResultValidatorWriterTest() { writeCar(OTHER_CAR); }

    // The writer of a team event with the car class `carClass`, as the
    // writer starts after its settings were changed.
    void restartForTeamEvent(const std::string& carClass)
    {
        AC::GameState::Settings settings = settingsFor("Test Event");
        settings.overrides = Model::Overrides({{CAR, carClass}}, {});
        teamWriter = std::make_unique<TestSupport::GameStateProbe>(settings, AC::ServerConfig{});
        teamWriter->settings.teamEvent = true;
        writer = teamWriter.get();
    }

    void join(std::uint8_t carId, std::int64_t steamId, const std::u32string& name, const std::string& model = CAR)
    {
        writer->handleNewConnection(connection, connectionPacket(carId, steamId, name, model));
        writer->handleClientLoaded(connection, loadedPacket(carId), requests);
    }

    // A lap of `carId`; with `chequered` the race server's standings show the car finished.
    void lap(std::uint8_t carId, std::uint32_t time, std::uint8_t cuts = 0, bool chequered = false)
    {
        AC::UDP::LapCompleted packet;
        packet.carId = carId;
        packet.lapTime = time;
        packet.cuts = cuts;
        packet.gripLevel = 0.98f;
        AC::UDP::CarLap standing;
        standing.carId = carId;
        standing.time = time;
        standing.hasFinished = chequered;
        packet.cars = {standing};
        packet.carCount = 1;
        writer->handleLapCompleted(connection, packet);
    }

    std::vector<std::int64_t> ids(const std::string& sql)
    {
        std::vector<std::int64_t> found;
        for (const TestSupport::RawRow& row : TestSupport::rawRows(DB::Statement(sql), connection, 1)) {
            found.push_back(row.integer(0, false));
        }
        return found;
    }

    // Every route whose answer is kept, over everything stored now: each
    // session's tables and the stints of each of its drivers in each car and
    // of each team of its event, each event's and layout's best laps in every
    // car, each driver's page.
    std::vector<std::string> keptRoutes()
    {
        std::vector<std::string> targets;
        for (const std::int64_t session : ids("SELECT session_id FROM `session`")) {
            const std::string prefix = "/api/ac/session/" + std::to_string(session) + "/";
            for (const char* table : {"race/result/standings", "qualifying/result/standings",
                                      "practice/result/standings", "race/result/laps", "result/sectors"}) {
                targets.push_back(prefix + table);
            }
            const std::string where = " WHERE session_id = " + std::to_string(session);
            const DB::Statement drivers("SELECT DISTINCT user_id, car_id FROM `session_stint`" + where);
            for (const TestSupport::RawRow& row : TestSupport::rawRows(drivers, connection, 2)) {
                targets.push_back(prefix + "result/stints/user/" + row.text(0, false) + "/car/" + row.text(1, false));
            }
            for (const std::int64_t team :
                 ids("SELECT team_id FROM `team` WHERE event_id = (SELECT event_id FROM `session`" + where + ")")) {
                targets.push_back(prefix + "result/stints/team/" + std::to_string(team));
            }
        }
        const std::string cars = query("SELECT GROUP_CONCAT(car_id ORDER BY car_id) FROM `car`");
        if (cars != "NULL") {
            for (const std::int64_t event : ids("SELECT event_id FROM `event`")) {
                targets.push_back("/api/ac/bestlap/event/" + std::to_string(event) + "/cars/" + cars +
                                  "/page/1/entries/10");
            }
            for (const std::int64_t layout : ids("SELECT track_config_id FROM `track_config`")) {
                targets.push_back("/api/ac/bestlap/track/" + std::to_string(layout) + "/cars/" + cars +
                                  "/page/1/entries/10");
            }
        }
        for (const std::int64_t user : ids("SELECT user_id FROM `user`")) {
            targets.push_back("/api/ac/user/" + std::to_string(user) + "/summary");
        }
        return targets;
    }

    // What an answer shows. The driver page counts its ages at each answer
    // (the kept page holds the times they are counted from), so they are left
    // out: two answers a second apart differ there.
    static std::string shown(const std::string& target, const RecordedAnswer& answer)
    {
        if (target.find("/user/") == std::string::npos || answer.status != 200) {
            return answer.text();
        }
        nlohmann::json json = answer.json();
        for (nlohmann::json& event : json["driver"]["events"]) {
            event.erase("time_ago_sec");
        }
        return json.dump();
    }

    // Every kept route answers as built anew.
    void expectKeptAnswersCurrent(const std::string& write)
    {
        for (const std::string& target : keptRoutes()) {
            const RecordedAnswer kept = routeRequest(target, cache);
            const RecordedAnswer built = routeRequest(target); // a cache of its own, empty
            EXPECT_EQ(kept.status, built.status) << write << ": " << target;
            EXPECT_EQ(shown(target, kept), shown(target, built)) << write << ": " << target;
        }
    }

    // The writer the race server reports to.
    TestSupport::GameStateProbe* writer = &state;
    std::unique_ptr<TestSupport::GameStateProbe> teamWriter;
    TestSupport::ScopedHttpConfig http{&database};
    HTTP::ResultCache cache;
};

} // namespace

TEST_F(ResultValidatorWriterTest, EveryWriteOfTheWritersHandlersShowsInTheNextKeptAnswer)
{
    const struct {
        const char* write;
        std::function<void()> apply;
    } reports[] = {
        {"a race starts", [&] { writer->handleNewSessionInfo(connection, sessionPacket(3, "Race")); }},
        {"Anna takes car 0 (a stint starts)", [&] { join(0, ANNA, U"Anna"); }},
        {"Anna's first lap", [&] { lap(0, 91000); }},
        {"Boris takes car 1, another model of the class, and drives a lap",
         [&] {
             join(1, BORIS, U"Boris", OTHER_CAR);
             lap(1, 92000);
         }},
        {"Anna's faster lap (a new best lap)", [&] { lap(0, 89000); }},
        {"Anna's fastest lap, with cuts", [&] { lap(0, 85000, 2); }},
        {"Anna leaves (her stint ends)", [&] { writer->handleConnectionClosed(connection, closedPacket(0)); }},
        {"Anna is back under another name (a rename, a new stint)",
         [&] {
             writer->settings.updateDriverName = true;
             join(0, ANNA, U"Anna the Fast");
         }},
        {"Anna's lap in her new stint", [&] { lap(0, 90500); }},
        {"Boris takes the chequered flag", [&] { lap(1, 91500, 0, true); }},
        {"the race ends", [&] { writer->handleSessionEnd(connection, AC::UDP::SessionEnd{}); }},
        {"the game files give the layout another length (stored when it is looked up)",
         [&] {
             dir.write("server/content/tracks/square/ui/ui_track.json",
                       "{\"name\": \"Square square\", \"country\": \"Nowhere\", \"city\": \"Testville\", "
                       "\"length\": \"4000\"}");
         }},
        {"the writer, restarted for a team event with the car's class overridden, opens its qualifying (the "
         "layout and the car looked up, the entry list imported)",
         [&] {
             restartForTeamEvent("GT2");
             writeEntryList(ENTRY_LIST);
             writer->handleNewSessionInfo(connection, sessionPacket(2, "Qualify"));
         }},
        {"the game files rename the car (stored when it is looked up)",
         [&] {
             dir.write("server/content/cars/velmora_gt/ui/ui_car.json",
                       "{\"name\": \"Velmora GT Evo\", \"brand\": \"Velmora\", \"class\": \"GT3\"}");
         }},
        {"Boris takes the team's car (the car looked up)", [&] { join(0, BORIS, U"Boris"); }},
        {"Boris's lap for the team", [&] { lap(0, 93000); }},
        {"Clara takes over the team's car",
         [&] {
             writer->handleConnectionClosed(connection, closedPacket(0));
             join(0, CLARA, U"Clara");
         }},
        {"Clara's lap for the team", [&] { lap(0, 92500); }},
        {"the qualifying ends", [&] { writer->handleSessionEnd(connection, AC::UDP::SessionEnd{}); }},
    };
    for (const auto& report : reports) {
        report.apply();
        expectKeptAnswersCurrent(report.write);
    }
    EXPECT_GT(cache.stats().hits, 0u) << "answers were kept from one report to the next";

    // The reports wrote what they say.
    EXPECT_EQ(query("SELECT CONCAT_WS('|', name, prev_name) FROM `user` WHERE steam64_id = " + std::to_string(ANNA)),
              "Anna the Fast|Anna");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(CONCAT_WS('|', display_name, car_class) ORDER BY car_id) FROM `car`"),
              "Velmora GT Evo|GT2,Velmora velmora_rs|GT3");
    EXPECT_EQ(query("SELECT CONCAT_WS('|', display_name, length) FROM `track_config`"), "Square square|4000");
    EXPECT_EQ(count("team_member", "team_id = (SELECT team_id FROM `team` WHERE name = 'Red Team')"), "2");
    EXPECT_EQ(count("session_stint", "team_member_id IS NOT NULL"), "2");
    EXPECT_EQ(count("session_stint", "is_finished = 1"), "1") << "Boris's chequered flag";
    EXPECT_EQ(count("session", "is_finished = 1"), "2");
}
