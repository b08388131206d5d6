// Time per request of the result routes of VelmoraHttp over real sockets, on
// a 24-hour team race (60 entrants, 30,000 laps with sectors, 600 stints) and
// a one-hour qualifying (60 drivers, 3,000 laps), generated into a throwaway
// database on the private test server. For every route:
//   - in-process: the answer's JSON built straight from the database (the
//     statements and the JSON, no HTTP, no compression);
//   - loop: sequential requests over one keep-alive connection;
//   - wrk: 64 connections for a few seconds (wrk's latency percentiles);
// and the same loop and wrk against nginx serving the route's answer body
// as a static file, the peer that shows what the machine gives at the time
// (the two take turns route by route, the ratios are printed). Beside them:
// the route's statements alone through the native client. The server answers
// from the answers it keeps while nothing changed, so two more figures show
// what an answer costs when it has to be built: the first request after a lap
// is stored into the route's session (as the writer stores a completed lap),
// with its ratio to the statements alone and to nginx; and wrk while a lap is
// stored into that session every 300 ms, with its ratio to wrk without
// writes and to nginx. For a
// route that misses the goal (p50 under 10 ms, p99 under 20 ms) it prints the
// statements' plans (EXPLAIN) and measures it again with the indexes that
// would serve it, added to the throwaway database only. Under 64 connections
// the latency is mostly queueing (connections / rate); the plans are printed
// for the routes that miss one request at a time.
//
//   bench/result_routes.sh          # installs wrk and nginx, builds, starts the database, runs this
//   bench_ResultRoutes [path/to/VelmoraHttp]   # without a server only the in-process column
//
// Settings (environment): LOOP_REQUESTS (500), WRK_SECONDS (5), WRK_CONNECTIONS (64),
// SERVER_THREADS (4), ROUTES (the routes whose name holds this text; all),
// MISS_REQUESTS (50: requests after a stored lap), WRITE_PERIOD_MS (300).
//
//   bench_ResultRoutes path/to/VelmoraHttp path/to/earlier/VelmoraHttp
// compares two builds instead: both run on the same database at once and take
// turns route by route (ROUNDS, 2; who goes first alternates): one connection
// (LOOP_REQUESTS sequential requests) and wrk with COMPARE_CONNECTIONS (16)
// connections; then the first request after a change (MISS_REQUESTS, 50: a
// stint's finished flag of the session is flipped before each, which no
// answer shows but which the kept answers' validators follow). Both builds
// must answer the same bytes.
// A plain program, not a Google Benchmark; it stops by
// itself and ends the processes it started.

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "NativeClient.hpp"
#include "ac/LapRecords.hpp"
#include "db/Connection.hpp"
#include "util/TimeUtil.hpp"
#include "model/Session.hpp"
#include "model/SessionStint.hpp"
#include "model/StintLap.hpp"
#include "results/QualiStandingResultEntry.hpp"
#include "results/RaceLapResultEntry.hpp"
#include "results/RaceStandingResultEntry.hpp"
#include "results/SectorResult.hpp"
#include "results/StintResultEntry.hpp"
#include "support/ChildProcess.hpp"
#include "support/FreePort.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Velmora::Bench::NativeClient;
using Velmora::TestSupport::ChildProcess;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;

constexpr int TEAMS = 60;
constexpr int DRIVERS_PER_TEAM = 3;
constexpr int RACE_LAPS_PER_TEAM = 500;
constexpr int RACE_STINT_LAPS = 50;
constexpr int QUALI_DRIVERS = 60;
constexpr int QUALI_STINT_LAPS[] = {17, 17, 16};
constexpr int CAR_MODELS = 6;
constexpr std::int64_t RACE_SESSION = 1;
constexpr std::int64_t QUALI_SESSION = 2;
constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr double GOAL_P50_MS = 10.0;
constexpr double GOAL_P99_MS = 20.0;
// Lap times of a stint from the index alone (race standings, lap chart), and
// the clean-lap test with the sectors (sector rankings).
constexpr const char* PROPOSED_INDEXES[] = {
    "ALTER TABLE `stint_lap` ADD KEY stint_lap_stint_time (stint_id, time)",
    "ALTER TABLE `stint_lap` ADD KEY stint_lap_stint_clean_sectors (stint_id, time, cuts, crashes, sector_1, sector_2, "
    "sector_3)",
};

int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::stoi(value) : fallback;
}

// --- the generated sessions ---------------------------------------------------------

// Multi-row INSERTs of generated numbers, sent in batches.
class RowWriter {
public:
    RowWriter(const TestDatabase& db, std::string head) : db_(db), head_(std::move(head)) {}
    ~RowWriter() { flush(); }

    void add(const std::string& values)
    {
        sql_ += (count_ == 0 ? head_ + " VALUES " : std::string(",")) + "(" + values + ")";
        if (++count_ == 2000) {
            flush();
        }
    }
    void flush()
    {
        if (count_ > 0) {
            db_.execute(sql_);
        }
        sql_.clear();
        count_ = 0;
    }

private:
    const TestDatabase& db_;
    std::string head_;
    std::string sql_;
    int count_ = 0;
};

struct Lap {
    std::int64_t id;
    int time;
    int cuts;
    int crashes;
};

// Writes stints with their lap rows; the stint row gets its laps, valid laps and best lap.
struct StintWriter {
    RowWriter& lapRows;
    RowWriter& stintRows;
    std::int64_t nextLapId = 1;
    std::int64_t nextStintId = 1;
    long long clockMs = 0; // since the session start

    void write(std::int64_t session, std::int64_t user, std::int64_t teamMember, std::int64_t car,
               const std::vector<Lap>& stintLaps)
    {
        const std::int64_t stintId = nextStintId++;
        int valid = 0;
        std::optional<Lap> best;
        for (const Lap& lap : stintLaps) {
            clockMs += lap.time;
            const int s1 = lap.time * 3 / 10;
            const int s2 = lap.time * 35 / 100;
            lapRows.add(fmt::format("{},{},{},{},{},0.97,'M',{},{},{},0,250,160,"
                                 "TIMESTAMPADD(MICROSECOND,{},'2024-06-15 14:00:00')",
                                 lap.id, stintId, s1, s2, lap.time - s1 - s2, lap.time, lap.cuts, lap.crashes,
                                 clockMs * 1000));
            if (lap.time != 0 && lap.cuts == 0 && lap.crashes == 0) {
                ++valid;
                if (!best || lap.time < best->time) {
                    best = lap;
                }
            }
        }
        stintRows.add(fmt::format("{},{},{},{},{},1,{},{},{},1,'2024-06-15 14:00:00',NULL", stintId, user,
                               teamMember == 0 ? "NULL" : std::to_string(teamMember), session, car,
                               stintLaps.size(), valid, best ? std::to_string(best->id) : "NULL"));
    }

    // `count` laps around `base` ms: an out lap 30 s slower, a cut every 41st
    // lap, a crash every 97th, a lap without time every 250th.
    std::vector<Lap> makeLaps(int count, int base, int seed, int& lapNumber)
    {
        std::vector<Lap> result;
        for (int i = 0; i < count; ++i, ++lapNumber) {
            int time = base + (lapNumber * 7919 + seed * 104729) % 3000 + (i == 0 ? 30000 : 0);
            if (lapNumber % 250 == 249) {
                time = 0;
            }
            result.push_back({nextLapId++, time, lapNumber % 41 == 40 ? 1 : 0, lapNumber % 97 == 96 ? 1 : 0});
        }
        return result;
    }
};

void generate(const TestDatabase& db)
{
    std::string cars;
    for (int c = 1; c <= CAR_MODELS; ++c) {
        cars += fmt::format("{}({},'Car {}','car_{}','Maker','GT3')", c == 1 ? "" : ",", c, c, c);
    }
    db.execute("INSERT INTO `track_config` (track_config_id, track_name, config_name, display_name, country, city, "
               "length) VALUES (1,'ring','24h','Ring 24h','DE','Nuerburg',25378);"
               "INSERT INTO `event` (event_id, server_name, track_config_id, name, team_event) VALUES "
               "(1,'bench',1,'24 hours',1),(2,'bench',1,'Sprint',0);"
               "INSERT INTO `session` (session_id, event_id, type, track_time, name, start_time, duration_min, "
               "elapsed_ms, laps, weather, is_finished, last_activity, http_port) VALUES "
               "(1,1,2,'14:00','Race','2024-06-15 14:00:00',1440,0,0,'3_clear',1,'2024-06-16 14:00:00',0),"
               "(2,2,1,'10:00','Qualifying','2024-06-15 10:00:00',60,0,0,'3_clear',1,'2024-06-15 11:00:00',0);"
               "INSERT INTO `car` (car_id, display_name, name, manufacturer, car_class) VALUES " + cars);
    RowWriter users(db, "INSERT INTO `user` (user_id, name, prev_name, steam64_id, country)");
    RowWriter teams(db, "INSERT INTO `team` (team_id, event_id, name, team_no, car_id, livery_name, active, "
                        "created_at)");
    RowWriter members(db, "INSERT INTO `team_member` (team_member_id, team_id, user_id, role, active, created_at)");
    RowWriter laps(db, "INSERT INTO `stint_lap` (stint_lap_id, stint_id, sector_1, sector_2, sector_3, grip, tyre, "
                       "time, cuts, crashes, car_crashes, max_speed, avg_speed, finished_at)");
    RowWriter stints(db, "INSERT INTO `session_stint` (session_stint_id, user_id, team_member_id, session_id, "
                         "car_id, game_car_id, laps, valid_laps, best_lap_id, is_finished, started_at, "
                         "finished_at)");
    StintWriter writer{laps, stints};
    for (int user = 1; user <= TEAMS * DRIVERS_PER_TEAM + QUALI_DRIVERS; ++user) {
        users.add(fmt::format("{},'Driver {}','',{},'DE'", user, user, 76561190000000000LL + user));
    }
    for (int team = 1; team <= TEAMS; ++team) {
        const int car = 1 + team % CAR_MODELS;
        teams.add(fmt::format("{},1,'Team {}',{},{},'livery',1,'2024-06-15 12:00:00'", team, team, team, car));
        for (int d = 0; d < DRIVERS_PER_TEAM; ++d) {
            const int member = (team - 1) * DRIVERS_PER_TEAM + d + 1;
            members.add(fmt::format("{},{},{},'driver',1,'2024-06-15 12:00:00'", member, team, member));
        }
        writer.clockMs = 0;
        int lapNumber = 0;
        for (int stint = 0; stint < RACE_LAPS_PER_TEAM / RACE_STINT_LAPS; ++stint) {
            const int member = (team - 1) * DRIVERS_PER_TEAM + stint % DRIVERS_PER_TEAM + 1;
            writer.write(RACE_SESSION, member, member, car,
                         writer.makeLaps(RACE_STINT_LAPS, 170000 + team * 100, team, lapNumber));
        }
    }
    for (int driver = 1; driver <= QUALI_DRIVERS; ++driver) {
        writer.clockMs = 0;
        int lapNumber = 0;
        for (const int count : QUALI_STINT_LAPS) {
            writer.write(QUALI_SESSION, TEAMS * DRIVERS_PER_TEAM + driver, 0, 1 + driver % CAR_MODELS,
                         writer.makeLaps(count, 120000 + driver * 50, driver, lapNumber));
        }
    }
    users.flush();
    teams.flush();
    members.flush();
    stints.flush();
    laps.flush();
    db.execute("ANALYZE TABLE `session_stint`, `stint_lap`, `team_member`");
}

// --- the routes ----------------------------------------------------------------------

struct Route {
    std::string name;
    std::string target;
    // The answer's JSON built in-process, as the handler builds it.
    std::function<std::string(Velmora::DB::Connection&)> build;
    // The values its statements bind, by placeholder number (:v0, :v1, ...), for
    // running them by hand. The race and the team whose stints are asked for
    // (members 1, 2 and 3) both have id 1.
    std::vector<std::string> values = {"1"};

    std::int64_t session() const { return std::stoll(values.at(0)); }
};

std::vector<Route> routes()
{
    using namespace Velmora::HTTP;
    const std::int64_t qualiDriver = TEAMS * DRIVERS_PER_TEAM + 1;
    const std::int64_t qualiCar = 1 + 1 % CAR_MODELS;
    return {
        {"race standings (24 h, teams)", "/api/ac/session/1/race/result/standings",
         [](auto& c) { return StandingResult<RaceStandingResultEntry>::buildTeamStanding(c, RACE_SESSION); }},
        {"lap chart (24 h, teams)", "/api/ac/session/1/race/result/laps",
         [](auto& c) { return StandingResult<RaceLapResultEntry>::buildTeamStanding(c, RACE_SESSION); }},
        {"sectors (24 h, teams)", "/api/ac/session/1/result/sectors",
         [](auto& c) { return SectorResult::buildTeamSectors(c, RACE_SESSION); }, {"1", "1"}},
        {"stints of one team (24 h)", "/api/ac/session/1/result/stints/team/1",
         [](auto& c) { return StintResultEntry::build(c, RACE_SESSION, 1); }, {"1", "1", "2", "3"}},
        {"qualifying standings (1 h, drivers)", "/api/ac/session/2/qualifying/result/standings",
         [](auto& c) { return StandingResult<QualiStandingResultEntry>::buildNonTeamStanding(c, QUALI_SESSION); },
         {"2"}},
        {"qualifying standings (24 h, teams)", "/api/ac/session/1/qualifying/result/standings",
         [](auto& c) { return StandingResult<QualiStandingResultEntry>::buildTeamStanding(c, RACE_SESSION); }},
        {"stints of one driver (1 h)", fmt::format("/api/ac/session/2/result/stints/user/{}/car/{}", qualiDriver,
                                                   qualiCar),
         [=](auto& c) { return StintResultEntry::build(c, QUALI_SESSION, qualiDriver, qualiCar); },
         {"2", std::to_string(qualiDriver), std::to_string(qualiCar)}},
        {"sectors (1 h, drivers)", "/api/ac/session/2/result/sectors",
         [](auto& c) { return SectorResult::buildNonTeamSectors(c, QUALI_SESSION); }, {"2", "2"}},
    };
}

// --- measuring -----------------------------------------------------------------------

struct Percentiles {
    double p50 = -1.0; // milliseconds; -1: not measured
    double p99 = -1.0;
    double perSecond = -1.0;
    std::string note;
};

Percentiles percentiles(std::vector<double> ms, double seconds)
{
    Percentiles result;
    if (ms.empty()) {
        return result;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    result.p50 = at(0.50);
    result.p99 = at(0.99);
    result.perSecond = static_cast<double>(ms.size()) / seconds;
    return result;
}

Percentiles inProcess(const Route& route, Velmora::DB::Connection& connection, int requests)
{
    std::vector<double> ms;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Clock::now();
        const std::string json = route.build(connection);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (json.size() < 2) {
            throw std::runtime_error("empty answer for " + route.name);
        }
    }
    return percentiles(std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
}

// Sequential GETs over one keep-alive connection (a new one only when the server closes it).
Percentiles keepAliveLoop(std::uint16_t port, const std::string& target, int requests,
                          http::response<http::string_body>* last = nullptr)
{
    boost::asio::io_context io;
    tcp::socket socket(io);
    const tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port);
    socket.connect(server);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept_encoding, "deflate");
    request.keep_alive(true);
    boost::beast::flat_buffer buffer;
    std::vector<double> ms;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Clock::now();
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (response.result() != http::status::ok) {
            throw std::runtime_error(fmt::format("{} answered {}", target, response.result_int()));
        }
        if (last != nullptr) {
            *last = response;
        }
        if (!response.keep_alive()) {
            socket.close();
            socket.connect(server);
            buffer.clear();
        }
    }
    return percentiles(std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
}

double wrkMilliseconds(const std::string& value, const std::string& unit)
{
    const double number = std::stod(value);
    return unit == "us" ? number / 1000.0 : unit == "s" ? number * 1000.0 : number;
}

// wrk's latency percentiles and request rate for one target.
Percentiles wrk(std::uint16_t port, const std::string& target, int seconds, int connections)
{
    const std::string command = fmt::format("wrk -t4 -c{} -d{}s --latency -H 'Accept-Encoding: deflate' "
                                            "'http://127.0.0.1:{}{}' 2>&1",
                                            connections, seconds, port, target);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run wrk");
    }
    std::string output;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    ::pclose(pipe);
    Percentiles result;
    std::smatch match;
    const std::regex p50(R"(\n\s+50%\s+([0-9.]+)(us|ms|s)\b)");
    const std::regex p99(R"(\n\s+99%\s+([0-9.]+)(us|ms|s)\b)");
    const std::regex rate(R"(Requests/sec:\s+([0-9.]+))");
    const std::regex errors(R"(Non-2xx or 3xx responses: (\d+)|Socket errors: [^\n]+)");
    if (std::regex_search(output, match, p50)) {
        result.p50 = wrkMilliseconds(match[1], match[2]);
    }
    if (std::regex_search(output, match, p99)) {
        result.p99 = wrkMilliseconds(match[1], match[2]);
    }
    if (std::regex_search(output, match, rate)) {
        result.perSecond = std::stod(match[1]);
    }
    if (std::regex_search(output, match, errors)) {
        result.note = match[0];
    }
    if (result.p50 < 0) {
        result.note = "wrk: " + output.substr(0, 200);
    }
    return result;
}

// --- the statements of a route ----------------------------------------------------------

// Collects the statements a connection with the debug setting logs.
class StatementLog : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> statements;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        const std::string text(message.payload.data(), message.payload.size());
        if (text.rfind("SELECT", 0) == 0) {
            statements.push_back(text);
        }
    }
    void flush_() override {}
};

// The statements the route sends, with its values in place of the placeholders.
std::vector<std::string> statementsOf(const Route& route, const TestDatabase& db)
{
    auto config = db.config();
    config->debug = true;
    Velmora::DB::Connection connection(*config);
    auto log = std::make_shared<StatementLog>();
    const auto previous = spdlog::default_logger();
    auto capture = std::make_shared<spdlog::logger>("statements", log);
    capture->set_level(spdlog::level::debug);
    spdlog::set_default_logger(capture);
    route.build(connection);
    spdlog::set_default_logger(previous);
    std::vector<std::string> statements;
    for (std::string sql : log->statements) {
        for (std::size_t i = route.values.size(); i-- > 0;) {
            sql = std::regex_replace(sql, std::regex(":v" + std::to_string(i) + "\\b"), route.values[i]);
        }
        statements.push_back(sql);
    }
    return statements;
}

// How long the route's statements take on the server and the wire alone
// (the native client, rows received but not turned into answers).
Percentiles statementsOnly(NativeClient& client, const std::vector<std::string>& statements, int requests)
{
    std::vector<double> ms;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Clock::now();
        for (const auto& sql : statements) {
            client.rows(sql);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    return percentiles(std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
}

void printPlans(NativeClient& client, const std::string& name, const std::vector<std::string>& statements)
{
    std::printf("\n%s\n", name.c_str());
    for (const auto& sql : statements) {
        std::printf("  %s\n  | id | select_type | table | type | possible_keys | key | key_len | ref | rows | Extra |\n",
                    sql.c_str());
        for (const auto& row : client.rows("EXPLAIN " + sql)) {
            std::string line = "  |";
            for (const auto& field : row) {
                line += " " + field + " |";
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

// --- a writer storing laps -------------------------------------------------------------

// Stores laps into one session as the writer stores a completed lap (the
// lap's row, its stint and the session in one transaction, LapRecords), on a
// connection of its own: the session's stints in turn, each a clean lap
// slower than every best. One at a time: two would count a stint's laps
// over each other.
class LapWriter {
public:
    LapWriter(const TestDatabase& db, std::int64_t sessionId) : connection_(*db.config()), session_(sessionId)
    {
        session_.refresh(connection_);
        stints_ = Velmora::Model::SessionStint::fromSessionId(connection_, sessionId);
        if (stints_.empty()) {
            throw std::runtime_error(fmt::format("session {} has no stint to store laps into", sessionId));
        }
    }

    void store()
    {
        Velmora::Model::SessionStint& stint = stints_[stored_ % stints_.size()];
        Velmora::Model::StintLap lap;
        lap.stint_id = stint.session_stint_id;
        lap.sector_1 = 120000;
        lap.sector_2 = 140000;
        lap.sector_3 = 140000;
        lap.time = 400000;
        lap.grip = 0.97f;
        lap.tyre = "M";
        lap.max_speed = 250;
        lap.avg_speed = 160;
        session_.last_activity = Velmora::Util::currentSqlTimestamp();
        Velmora::AC::LapRecords records{lap, nullptr, stint, true, false, nullptr, session_};
        if (!Velmora::AC::storeLapRecords(connection_, records)) {
            throw std::runtime_error("a lap was not stored");
        }
        ++stored_;
    }

    std::size_t stored() const { return stored_; }

private:
    Velmora::DB::Connection connection_;
    Velmora::Model::Session session_;
    std::vector<Velmora::Model::SessionStint> stints_;
    std::size_t stored_ = 0;
};

// A LapWriter storing a lap every `period` on a thread of its own, from its
// construction until stop().
class LapsEvery {
public:
    LapsEvery(const TestDatabase& db, std::int64_t sessionId, std::chrono::milliseconds period)
        : writer_(db, sessionId), thread_([this, period] { run(period); })
    {
    }
    ~LapsEvery() { halt(); }
    LapsEvery(const LapsEvery&) = delete;
    LapsEvery& operator=(const LapsEvery&) = delete;

    // Stops the writes: how many laps were stored. Throws when a write failed.
    std::size_t stop()
    {
        halt();
        if (!error_.empty()) {
            throw std::runtime_error("the lap writer stopped: " + error_);
        }
        return writer_.stored();
    }

private:
    void run(std::chrono::milliseconds period)
    {
        std::unique_lock lock(mutex_);
        auto next = Clock::now();
        while (!stopping_) {
            lock.unlock();
            try {
                writer_.store();
            } catch (const std::exception& e) {
                lock.lock();
                error_ = e.what();
                return;
            }
            next += period;
            lock.lock();
            wake_.wait_until(lock, next, [this] { return stopping_; });
        }
    }

    void halt()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    LapWriter writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::string error_;
    std::thread thread_; // last: starts once the rest is there
};

// --- the processes under test ---------------------------------------------------------

void waitForPort(ChildProcess& child, std::uint16_t port, const std::string& what)
{
    const auto deadline = Clock::now() + START_LIMIT;
    while (Clock::now() < deadline) {
        if (!child.running()) {
            throw std::runtime_error(what + " ended at start-up: " + child.output());
        }
        boost::asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error(what + " did not listen within 30 s");
}

// nginx serving the files of dir/www as JSON answers in `encoding` (none when empty).
std::string nginxConfig(const fs::path& dir, std::uint16_t port, const std::string& encoding)
{
    return fmt::format("daemon off;\nuser root;\nworker_processes 4;\npid {0}/nginx.pid;\nerror_log {0}/error.log;\n"
                       "events {{ worker_connections 1024; }}\n"
                       "http {{ access_log off; keepalive_requests 1000000; default_type application/json;\n"
                       "  server {{ listen 127.0.0.1:{1}; root {0}/www; {2} }} }}\n",
                       dir.string(), port, encoding.empty() ? "" : "add_header Content-Encoding " + encoding + ";");
}

// --- the table -------------------------------------------------------------------------

std::string cell(const Percentiles& p)
{
    if (p.p50 < 0) {
        return "-";
    }
    return fmt::format("{:.2f} / {:.2f}", p.p50, p.p99);
}

struct RouteFigures {
    Route route;
    std::vector<std::string> statements;
    Percentiles build, statementsOnly, loop, wrkRun, nginxLoop, nginxWrk;
    // The first request after a stored lap, and wrk while a lap is stored every WRITE_PERIOD.
    Percentiles afterLap, buildAfterLap, statementsAfterLap, underWrites;
    std::size_t lapsStored = 0;
    std::size_t bodyBytes = 0;

    static bool within(const Percentiles& p) { return p.p50 >= 0 && p.p50 < GOAL_P50_MS && p.p99 < GOAL_P99_MS; }
    bool overSockets() const { return loop.p50 >= 0; }
    // One request at a time misses the goal: the statements' plans matter. (Under
    // wrk's 64 connections a miss can be queueing alone.)
    bool slowAlone() const { return !within(build) || (overSockets() && !within(loop)); }
    // The goal on what was measured: over sockets when the server ran, else in-process.
    std::string goal() const
    {
        const auto word = [](bool met) { return met ? "met" : "MISSED"; };
        if (!overSockets()) {
            return std::string("in-process ") + word(within(build));
        }
        return std::string("loop ") + word(within(loop)) + ", wrk " + word(within(wrkRun)) + ", after a lap " +
               word(within(afterLap)) + ", under writes " + word(within(underWrites));
    }
};

// a / b with two decimals, "-" when either was not measured.
std::string ratio(double a, double b)
{
    return a < 0 || b <= 0 ? "-" : fmt::format("{:.2f}", a / b);
}

std::string rate(const Percentiles& p)
{
    return p.perSecond < 0 ? "-" : fmt::format("{:.0f}", p.perSecond);
}

void printTable(const std::vector<RouteFigures>& figures, int connections)
{
    std::printf("\n| route | statements only p50 / p99 ms | in-process p50 / p99 ms | answer bytes (deflate) | "
                "keep-alive loop p50 / p99 ms | nginx loop p50 / p99 ms | loop p50 x nginx | wrk %d conn p50 / p99 ms | "
                "wrk req/s | nginx wrk p50 / p99 ms | nginx req/s | req/s / nginx | goal |\n",
                connections);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& f : figures) {
        std::printf("| %s | %s | %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s |%s\n", f.route.name.c_str(),
                    cell(f.statementsOnly).c_str(), cell(f.build).c_str(), f.bodyBytes, cell(f.loop).c_str(),
                    cell(f.nginxLoop).c_str(), ratio(f.loop.p50, f.nginxLoop.p50).c_str(), cell(f.wrkRun).c_str(),
                    rate(f.wrkRun).c_str(), cell(f.nginxWrk).c_str(), rate(f.nginxWrk).c_str(),
                    ratio(f.wrkRun.perSecond, f.nginxWrk.perSecond).c_str(), f.goal().c_str(),
                    (f.wrkRun.note.empty() ? "" : " " + f.wrkRun.note).c_str());
    }
}

// The answers when they have to be built: after one stored lap, and under a
// writer storing a lap every period into the route's session, each beside its
// peers of the same run.
void printWritesTable(const std::vector<RouteFigures>& figures, int connections, int periodMs)
{
    std::printf("\nWith writes: a lap stored into the route's session (as the writer stores it) before each request, "
                "then every %d ms under wrk %d conn\n",
                periodMs, connections);
    std::printf("| route | first request after a lap p50 / p99 ms | in-process after a lap p50 / p99 ms | "
                "statements only after a lap p50 / p99 ms | x statements (p50) | x nginx loop (p50) | "
                "wrk, a lap every %d ms: p50 / p99 ms | req/s | laps stored | p99 x wrk without writes | "
                "req/s / without writes | req/s / nginx |\n",
                periodMs);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& f : figures) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %zu | %s | %s | %s |%s\n", f.route.name.c_str(),
                    cell(f.afterLap).c_str(), cell(f.buildAfterLap).c_str(), cell(f.statementsAfterLap).c_str(),
                    ratio(f.afterLap.p50, f.statementsAfterLap.p50).c_str(),
                    ratio(f.afterLap.p50, f.nginxLoop.p50).c_str(), cell(f.underWrites).c_str(),
                    rate(f.underWrites).c_str(), f.lapsStored, ratio(f.underWrites.p99, f.wrkRun.p99).c_str(),
                    ratio(f.underWrites.perSecond, f.wrkRun.perSecond).c_str(),
                    ratio(f.underWrites.perSecond, f.nginxWrk.perSecond).c_str(),
                    (f.underWrites.note.empty() ? "" : " " + f.underWrites.note).c_str());
    }
}

std::vector<RouteFigures> measureInProcess(const TestDatabase& db, int requests)
{
    std::vector<RouteFigures> figures;
    Velmora::DB::Connection connection(*db.config());
    NativeClient client(*db.config());
    // ROUTES, when set, keeps the routes whose name holds it (for a profile of one).
    const char* only = std::getenv("ROUTES");
    for (const Route& route : routes()) {
        if (only != nullptr && route.name.find(only) == std::string::npos) {
            continue;
        }
        RouteFigures& f = figures.emplace_back();
        f.route = route;
        f.statements = statementsOf(route, db);
        f.statementsOnly = statementsOnly(client, f.statements, requests);
        f.build = inProcess(route, connection, requests);
    }
    return figures;
}

// After a lap is stored into the route's session, in turn: the first
// request (a new connection each, the request alone timed), the answer built
// in-process, and the route's statements alone; `requests` times each.
void measureAfterLaps(const TestDatabase& db, std::uint16_t port, RouteFigures& f, int requests)
{
    LapWriter writer(db, f.route.session());
    NativeClient client(*db.config());
    Velmora::DB::Connection connection(*db.config());
    std::vector<double> server;
    std::vector<double> built;
    std::vector<double> statements;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        writer.store();
        server.push_back(keepAliveLoop(port, f.route.target, 1).p50);
        writer.store();
        built.push_back(inProcess(f.route, connection, 1).p50);
        writer.store();
        statements.push_back(statementsOnly(client, f.statements, 1).p50);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.afterLap = percentiles(std::move(server), seconds);
    f.buildAfterLap = percentiles(std::move(built), seconds);
    f.statementsAfterLap = percentiles(std::move(statements), seconds);
}

// Route by route, the server and nginx serving the route's answer body in
// turn (who goes first alternates): the keep-alive loop and wrk; then the
// server alone after a stored lap, and under wrk while a lap is stored every
// WRITE_PERIOD_MS (300).
void measureOverSockets(std::vector<RouteFigures>& figures, const TestDatabase& db, const fs::path& serverBinary,
                        int requests)
{
    const int wrkSeconds = setting("WRK_SECONDS", 5);
    const int connections = setting("WRK_CONNECTIONS", 64);
    const auto period = std::chrono::milliseconds(setting("WRITE_PERIOD_MS", 300));
    const int afterLapRequests = setting("MISS_REQUESTS", 50);
    TempDir dir;
    dir.write("www/index.html", "peer");
    const std::uint16_t port = Velmora::TestSupport::freePort(SOCK_STREAM);
    dir.write("config.toml", fmt::format("app.server.host = \"127.0.0.1\"\napp.server.port = {}\n"
                                         "app.server.threads = {}\napp.server.doc.root = \"www\"\n"
                                         "log.target = \"file\"\nlog.level = \"warning\"\n",
                                         port, setting("SERVER_THREADS", 4)) +
                                 db.configToml());
    ChildProcess server(serverBinary, {(dir.path() / "config.toml").string()}, dir.path(), dir.path() / "server.out");
    waitForPort(server, port, "VelmoraHttp");
    http::response<http::string_body> answer;
    keepAliveLoop(port, figures.at(0).route.target, 1, &answer);
    const std::uint16_t nginxPort = Velmora::TestSupport::freePort(SOCK_STREAM);
    dir.write("nginx.conf", nginxConfig(dir.path(), nginxPort, std::string(answer[http::field::content_encoding])));
    ChildProcess nginx("/usr/sbin/nginx", {"-p", dir.path().string(), "-c", (dir.path() / "nginx.conf").string()},
                       dir.path(), dir.path() / "nginx.out");
    waitForPort(nginx, nginxPort, "nginx");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        auto& f = figures[i];
        keepAliveLoop(port, f.route.target, 10, &answer); // warms the thread's connection
        f.bodyBytes = answer.body().size();
        const std::string file = fmt::format("/r{}", i);
        dir.write("www" + file, answer.body());
        const std::function<void()> turns[2] = {
            [&] {
                f.loop = keepAliveLoop(port, f.route.target, requests);
                f.wrkRun = wrk(port, f.route.target, wrkSeconds, connections);
            },
            [&] {
                f.nginxLoop = keepAliveLoop(nginxPort, file, requests);
                f.nginxWrk = wrk(nginxPort, file, wrkSeconds, connections);
            }};
        turns[i % 2]();
        turns[1 - i % 2]();
        measureAfterLaps(db, port, f, afterLapRequests);
        LapsEvery writes(db, f.route.session(), period);
        f.underWrites = wrk(port, f.route.target, wrkSeconds, connections);
        f.lapsStored = writes.stop();
        std::printf("measured %s\n", f.route.name.c_str());
        std::fflush(stdout);
    }
}

// The routes that missed the goal again, with indexes the schema does not
// have that would let the statements read lap rows from the index alone.
void measureProposedIndexes(const std::vector<RouteFigures>& figures, const TestDatabase& db, NativeClient& client,
                            int requests)
{
    std::vector<const RouteFigures*> missed;
    for (const auto& f : figures) {
        if (f.slowAlone()) {
            missed.push_back(&f);
        }
    }
    if (missed.empty()) {
        return;
    }
    std::printf("\nWith the proposed indexes (not in the schema):\n  %s\n  %s\n", PROPOSED_INDEXES[0],
                PROPOSED_INDEXES[1]);
    for (const char* index : PROPOSED_INDEXES) {
        client.rows(index);
    }
    client.rows("ANALYZE TABLE `stint_lap`");
    std::printf("\n| route | statements only p50 / p99 ms | in-process p50 / p99 ms | before: in-process p50 ms |\n"
                "|---|---|---|---|\n");
    Velmora::DB::Connection connection(*db.config());
    for (const RouteFigures* f : missed) {
        const Percentiles statements = statementsOnly(client, f->statements, requests);
        const Percentiles build = inProcess(f->route, connection, requests);
        std::printf("| %s | %s | %s | %.2f |\n", f->route.name.c_str(), cell(statements).c_str(), cell(build).c_str(),
                    f->build.p50);
    }
}

// --- two builds compared ---------------------------------------------------------------

struct Comparison {
    Percentiles alone[2], loaded[2], miss[2]; // [0] this build, [1] the earlier one
    bool sameAnswer = false;
};

// One request after a change each time: flips a stint's finished flag in the
// route's session, then asks once on a fresh connection.
Percentiles afterChange(const TestDatabase& db, std::uint16_t port, const Route& route, int requests)
{
    std::vector<double> ms;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        db.execute("UPDATE `session_stint` SET is_finished = 1 - is_finished WHERE session_id = " + route.values[0] +
                   " ORDER BY session_stint_id LIMIT 1");
        ms.push_back(keepAliveLoop(port, route.target, 1).p50);
    }
    return percentiles(std::move(ms), std::chrono::duration<double>(Clock::now() - start).count());
}

void compareBuilds(const std::vector<RouteFigures>& figures, const TestDatabase& db, const std::array<fs::path, 2>& binaries,
                   int requests)
{
    const int wrkSeconds = setting("WRK_SECONDS", 5);
    const int connections = setting("COMPARE_CONNECTIONS", 16);
    const int rounds = setting("ROUNDS", 2);
    const int missRequests = setting("MISS_REQUESTS", 50);
    TempDir dir;
    std::vector<std::unique_ptr<ChildProcess>> servers;
    std::uint16_t ports[2];
    for (int b = 0; b < 2; ++b) {
        ports[b] = Velmora::TestSupport::freePort(SOCK_STREAM);
        const std::string sub = fmt::format("s{}", b);
        dir.write(sub + "/www/index.html", "peer");
        dir.write(sub + "/config.toml",
                  fmt::format("app.server.host = \"127.0.0.1\"\napp.server.port = {}\n"
                              "app.server.threads = {}\napp.server.doc.root = \"www\"\n"
                              "log.target = \"file\"\nlog.level = \"warning\"\n",
                              ports[b], setting("SERVER_THREADS", 4)) +
                      db.configToml());
        servers.push_back(std::make_unique<ChildProcess>(binaries[b],
                                                         std::vector<std::string>{(dir.path() / sub / "config.toml").string()},
                                                         dir.path() / sub, dir.path() / sub / "server.out"));
        waitForPort(*servers.back(), ports[b], "VelmoraHttp");
    }
    std::vector<Comparison> results(figures.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Route& route = figures[i].route;
        http::response<http::string_body> answers[2];
        for (int b = 0; b < 2; ++b) {
            keepAliveLoop(ports[b], route.target, 3, &answers[b]);
        }
        results[i].sameAnswer = answers[0].body() == answers[1].body();
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int b = (turn + round + static_cast<int>(i)) % 2;
                const Percentiles alone = keepAliveLoop(ports[b], route.target, requests);
                const Percentiles loaded = wrk(ports[b], route.target, wrkSeconds, connections);
                // The worse of the rounds: the machine is shared.
                auto& a = results[i].alone[b];
                auto& l = results[i].loaded[b];
                a = a.p50 < 0 || alone.p99 > a.p99 ? alone : a;
                l = l.p50 < 0 || loaded.p99 > l.p99 ? loaded : l;
            }
        }
        for (int turn = 0; turn < 2; ++turn) {
            const int b = (turn + static_cast<int>(i)) % 2;
            results[i].miss[b] = afterChange(db, ports[b], route, missRequests);
        }
        std::printf("compared %s\n", route.name.c_str());
        std::fflush(stdout);
    }
    std::printf("\n| route | same answer | 1 conn p50 / p99 ms: before -> after | wrk %d conn p50 / p99 ms: before -> "
                "after | req/s before -> after | first request after a change p50 / p99 ms: before -> after |\n"
                "|---|---|---|---|---|---|\n",
                connections);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Comparison& c = results[i];
        std::printf("| %s | %s | %s -> %s | %s -> %s | %.0f -> %.0f | %s -> %s |\n", figures[i].route.name.c_str(),
                    c.sameAnswer ? "yes" : "NO", cell(c.alone[1]).c_str(), cell(c.alone[0]).c_str(),
                    cell(c.loaded[1]).c_str(), cell(c.loaded[0]).c_str(), c.loaded[1].perSecond, c.loaded[0].perSecond,
                    cell(c.miss[1]).c_str(), cell(c.miss[0]).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const int requests = setting("LOOP_REQUESTS", 500);
        TestDatabase db;
        const auto generating = Clock::now();
        generate(db);
        std::printf("generated in %.1f s: %s\n",
                    std::chrono::duration<double>(Clock::now() - generating).count(), db.name().c_str());

        if (argc > 2) {
            std::vector<RouteFigures> figures;
            const char* only = std::getenv("ROUTES");
            for (const Route& route : routes()) {
                if (only == nullptr || route.name.find(only) != std::string::npos) {
                    figures.emplace_back().route = route;
                }
            }
            const std::array<fs::path, 2> binaries = {fs::absolute(argv[1]), fs::absolute(argv[2])};
            compareBuilds(figures, db, binaries, requests);
            return 0;
        }
        std::vector<RouteFigures> figures = measureInProcess(db, requests);
        if (argc > 1) {
            measureOverSockets(figures, db, fs::absolute(argv[1]), requests);
        } else {
            std::printf("no VelmoraHttp given: the socket figures are not measured\n");
        }
        printTable(figures, setting("WRK_CONNECTIONS", 64));
        if (argc > 1) {
            printWritesTable(figures, setting("WRK_CONNECTIONS", 64), setting("WRITE_PERIOD_MS", 300));
        }
        NativeClient client(*db.config());
        for (const auto& f : figures) {
            if (f.slowAlone()) {
                printPlans(client, f.route.name, f.statements);
            }
        }
        measureProposedIndexes(figures, db, client, requests);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ResultRoutes: %s\n", e.what());
        return 1;
    }
}
