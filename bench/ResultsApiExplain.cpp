// The query plans of the results API's record queries, on the benchmark's
// database (bench/results_api.sh fills it). Each query runs once through the
// records' own functions on a connection with the debug setting; its logged
// statement text is then sent again as EXPLAIN, every placeholder replaced by
// the query's sample id (the plan does not depend on the constants), and the
// program prints the plan and the median time of the query itself over 20 runs.
// A plan row that reads a whole table of the schema without an index is
// marked "FULL SCAN".
//
//   build/bench-release/bench/bench_ResultsApiExplain DATABASE
//
// The server settings come from the VELMORA_TEST_DB_* variables of scripts/db.
// A plain program, not a Google Benchmark.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "model/Car.hpp"
#include "model/Event.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Session.hpp"
#include "model/SessionFeed.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "model/Team.hpp"
#include "model/TeamMember.hpp"
#include "model/TrackConfig.hpp"
#include "model/User.hpp"
#include "support/PositionalReading.hpp"
#include "support/TestDatabase.hpp"

namespace {

using namespace Velmora;
using Clock = std::chrono::steady_clock;

constexpr int TIMED_RUNS = 20;
constexpr std::size_t EXPLAIN_COLUMNS = 10; // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra

// Keeps the texts logged since the last take().
class StatementSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(texts_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        texts_.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> texts_;
};

struct Query {
    std::string route;
    std::string what;
    std::int64_t sampleId;
    std::function<void(DB::Connection&)> run;
};

std::vector<std::int64_t> spreadIds(std::int64_t count, std::int64_t step)
{
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= count; ++i) {
        ids.push_back(i * step);
    }
    return ids;
}

std::vector<Query> queries()
{
    using namespace Model;
    const auto fifty = spreadIds(50, 997);
    return {
        {"/api/ac/events", "Event::getAll", 0, [](auto& c) { Event::getAll(c); }},
        {"/api/ac/events/live", "Event::getLiveEvents", 0, [](auto& c) { Event::getLiveEvents(c); }},
        {"/api/ac/event/{id}/sessions", "Session::nonEmptyfromEvent", 250,
         [](auto& c) { Session::nonEmptyfromEvent(c, 250); }},
        {"/api/ac/event/{id}/session/latest", "Session::latestFromEvent", 250,
         [](auto& c) { Session::latestFromEvent(c, 250); }},
        {"/api/ac/events/{ids}/session/latest", "Session::latestFromEvents", 250,
         [](auto& c) { Session::latestFromEvents(c, {250, 251, 252}); }},
        {"(standings, sectors)", "Event::fromSessionId", 2500, [](auto& c) { Event::fromSessionId(c, 2500); }},
        {"/api/ac/session/{id}/stints", "SessionStint::fromSessionId", 2500,
         [](auto& c) { SessionStint::fromSessionId(c, 2500); }},
        {"/api/ac/stint/{id}/laps", "StintLap::fromSessionStint", 50000,
         [](auto& c) { StintLap::fromSessionStint(c, 50000); }},
        {"/api/ac/users", "User::getAll", 0, [](auto& c) { User::getAll(c); }},
        {"/api/ac/users/{50 ids}", "User::getAllFrom", 0, [fifty](auto& c) { User::getAllFrom(c, fifty); }},
        {"/api/ac/cars", "Car::getAll", 0, [](auto& c) { Car::getAll(c); }},
        {"/api/ac/cars/{ids}", "Car::getAllFrom", 0, [](auto& c) { Car::getAllFrom(c, {3, 1, 7}); }},
        {"/api/ac/event/{id}/cars", "Car::fromEventId", 250, [](auto& c) { Car::fromEventId(c, 250); }},
        {"/api/ac/session/{id}/cars", "Car::fromSessionId", 2500, [](auto& c) { Car::fromSessionId(c, 2500); }},
        {"/api/ac/teams/{ids}", "Team::getAllFrom", 0, [](auto& c) { Team::getAllFrom(c, {1, 2, 3}); }},
        {"/api/ac/event/{id}/teams", "Team::fromEvent", 250, [](auto& c) { Team::fromEvent(c, 250); }},
        {"/api/ac/team/{id}/members", "TeamMember::activeMembersOfTeam", 1,
         [](auto& c) { TeamMember::activeMembersOfTeam(c, 1); }},
        {"/api/ac/tracks", "TrackConfig::getAll", 0, [](auto& c) { TrackConfig::getAll(c); }},
        {"/api/ac/session/{id}/race/pitstops", "SessionFeed::pitExitDetails", 2500,
         [](auto& c) { SessionFeed::pitExitDetails(c, 2500); }},
        {"/api/ac/lap/summary/{id}", "StintLap::getSummary", 500000,
         [](auto& c) { StintLap::getSummary(c, 500000); }},
        {"/api/ac/lap/telemetry/{id}", "LapTelemetry::refresh", 500,
         [](auto& c) {
             LapTelemetry lap;
             lap.lap_id = 500;
             lap.refresh(c);
         }},
        {"/api/ac/{record}/{id}", "refresh by key (User)", 4242,
         [](auto& c) {
             User user(4242);
             user.refresh(c);
         }},
    };
}

// The SELECT statements `query` sends, as the connection's debug log has them.
std::vector<std::string> statementsOf(const Query& query, DB::Connection& connection, StatementSink& sink)
{
    sink.take();
    query.run(connection);
    std::vector<std::string> statements;
    for (const std::string& text : sink.take()) {
        if (text.rfind("SELECT", 0) == 0) {
            statements.push_back(text);
        }
    }
    return statements;
}

double medianMilliseconds(const Query& query, DB::Connection& connection)
{
    std::vector<double> times;
    for (int i = 0; i < TIMED_RUNS; ++i) {
        const auto start = Clock::now();
        query.run(connection);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void explain(const std::string& statement, std::int64_t sampleId, DB::Connection& connection)
{
    const std::string text =
        std::regex_replace(statement, std::regex(":v[0-9]+"), std::to_string(sampleId));
    std::printf("  %s\n", text.c_str());
    for (const auto& row : TestSupport::rawRows(DB::Statement("EXPLAIN " + text), connection, EXPLAIN_COLUMNS)) {
        const auto field = [&](std::size_t i) { return row.isNull(i) ? std::string("NULL") : row.text(i, true); };
        // A derived table or a materialised subquery is the query's own
        // small intermediate result, not a table of the schema.
        const bool fullScan = field(3) == "ALL" && field(5) == "NULL" && !field(2).starts_with("<");
        std::printf("    %-3s %-18s %-16s %-7s key=%-28s rows=%-8s %s%s\n", field(0).c_str(), field(1).c_str(),
                    field(2).c_str(), field(3).c_str(), field(5).c_str(), field(8).c_str(), field(9).c_str(),
                    fullScan ? "  <-- FULL SCAN" : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    try {
        auto sink = std::make_shared<StatementSink>();
        auto logger = std::make_shared<spdlog::logger>("explain", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);

        DB::ConnectionConfig settings = TestSupport::testServerSettings();
        settings.database = argv[1];
        settings.debug = true;
        DB::Connection traced(settings);
        settings.debug = false;
        DB::Connection timed(settings);

        for (const Query& query : queries()) {
            const auto statements = statementsOf(query, traced, *sink);
            std::printf("%s  [%s]  median %.3f ms\n", query.route.c_str(), query.what.c_str(),
                        medianMilliseconds(query, timed));
            for (const std::string& statement : statements) {
                explain(statement, query.sampleId, timed);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ResultsApiExplain: %s\n", e.what());
        return 1;
    }
}
