// One broadcast tick of the live leaderboard at its limits: a table of 255
// rows and 255 waiting feed entries, sorted, marked and written out.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "lb/LeaderBoard.hpp"
#include "lb/LeaderBoardMessage.hpp"

namespace {

using Velmora::LB::CONNECTION_STATUS;
using Velmora::LB::LeaderBoard;
using Velmora::LB::LeaderBoardEntry;
using Velmora::LB::LeaderBoardMessage;
using Velmora::LB::TRACK_STATUS;
using Velmora::Model::SessionFeed;

// Rows in the table; row i is keyed by user 1000 + i and car 2000 + i, the same keys moveCars and
// the feed entries use to reach it.
constexpr int ROWS = 255;
constexpr int FEEDS = 255;

// Starts a session of the given kind, then inserts ROWS rows with random values drawn from
// `random`, so a given seed always builds the same table.
void fillTable(LeaderBoard& board, bool race, std::mt19937& random)
{
    Velmora::LB::LeaderBoardSession session;
    session.isRace = race;
    board.startSession(session);
    for (int i = 0; i < ROWS; ++i) {
        // Picks one of the first three status values, so the table mixes connection states.
        const auto status = static_cast<CONNECTION_STATUS>(random() % 3);
        LeaderBoardEntry row({0, 1000 + i, 2000 + i}, status, TRACK_STATUS::ON_TRACK);
        row.laps = static_cast<std::int32_t>(random() % 40);
        row.carState = {0.0F, 120.5F, -88.25F, static_cast<std::uint16_t>(random() % 300), 4, 7200, "SM"};
        const auto base = static_cast<std::int32_t>(88000 + random() % 4000);
        // The three sectors add up to base: for base 90000 they are 30000, 30100 and 90000 - 60000
        // - 100 = 29900.
        row.bestLap = {base, base / 3, base / 3 + 100, base - 2 * (base / 3) - 100};
        row.bestSectors = {0, base / 3 - 50, base / 3 + 50, base / 3};
        row.currentLap = {0, base / 3 + 20, 0, 0};
        // The last lap is either exactly the best lap or 500 slower.
        row.lastLapTime = base + static_cast<std::int32_t>(random() % 2) * 500;
        board.insert(row);
    }
}

// Builds FEEDS pit-exit entries with ids 1 to 255, each naming the user and car of one table row,
// so every entry matches a row.
std::vector<SessionFeed> feedEntries()
{
    std::vector<SessionFeed> feeds;
    for (int i = 0; i < FEEDS; ++i) {
        SessionFeed feed;
        feed.session_feed_id = i + 1;
        feed.type = SessionFeed::PIT_EXIT;
        feed.detail = "{\"user_id\":" + std::to_string(1000 + i) + ", \"team_id\":12,\"car_id\":" +
                      std::to_string(2000 + i) + ",\"pit_time\":23456}";
        feeds.push_back(feed);
    }
    return feeds;
}

// Cars move between ticks, so the sort never finds the table in order.
void moveCars(LeaderBoard& board, std::mt19937& random)
{
    for (int i = 0; i < ROWS; ++i) {
        board.update({0, 1000 + i, 2000 + i}, [&random](LeaderBoardEntry& row) {
            // Spreads cars over [0, 0.9999] in steps of 1/10000.
            row.carState.nsp = static_cast<float>(random() % 10000) / 10000.0F;
        });
    }
}

// Setup happens once, before the loop; in each iteration only message.build is timed.
void tick(benchmark::State& state, bool race, bool withFeeds)
{
    // A fixed seed makes every run see the same table and the same moves.
    std::mt19937 random(11);
    LeaderBoard board;
    fillTable(board, race, random);
    const std::vector<SessionFeed> feeds = feedEntries();
    LeaderBoardMessage message;
    std::size_t bytes = 0;
    std::size_t rowsSent = 0;
    for (auto _ : state) {
        // Moving cars and queueing feeds are kept out of the measured time.
        state.PauseTiming();
        moveCars(board, random);
        if (withFeeds) {
            // Drains what is still queued before the FEEDS entries are queued again, so the queue
            // does not grow from one iteration to the next.
            board.takePendingFeeds();
            for (const SessionFeed& feed : feeds) {
                board.handleSessionFeed(feed);
            }
        }
        state.ResumeTiming();
        // The only timed step of the iteration.
        const auto sent = message.build(board, 25, 2000);
        bytes = sent.size();
        // The byte at offset 32 of the built message is reported as rows_sent.
        rowsSent = sent[32];
        // Keeps the compiler from dropping the build whose result is otherwise unused.
        benchmark::DoNotOptimize(bytes);
    }
    // Both counters hold the values of the last iteration.
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.counters["rows_sent"] = static_cast<double>(rowsSent);
}

// Compared with the NoFeed variant, this shows the cost the feed entries add to a race tick.
void BM_TickRaceFullTableAndFeed(benchmark::State& state) { tick(state, true, true); }
void BM_TickQualifyingFullTableAndFeed(benchmark::State& state) { tick(state, false, true); }
void BM_TickRaceFullTableNoFeed(benchmark::State& state) { tick(state, true, false); }

// Producers' side of a busy interval: 255 entries queued through the table's lock.
void BM_QueueFeedEntries(benchmark::State& state)
{
    // Only the handleSessionFeed calls are timed; draining the queue is paused out.
    const std::vector<SessionFeed> feeds = feedEntries();
    LeaderBoard board;
    for (auto _ : state) {
        for (const SessionFeed& feed : feeds) {
            board.handleSessionFeed(feed);
        }
        state.PauseTiming();
        // Empties the queue so every iteration queues into the same starting state.
        board.takePendingFeeds();
        state.ResumeTiming();
    }
}

} // namespace

// Results are reported in microseconds.
BENCHMARK(BM_TickRaceFullTableAndFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickQualifyingFullTableAndFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickRaceFullTableNoFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueFeedEntries)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
