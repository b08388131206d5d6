// Transactions that fail for now (a connection lost, even at COMMIT; a
// deadlock, a lock wait timeout, a cluster node that refuses) are run again
// whole, and take effect exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "model/SessionFeed.hpp"
#include "support/CommitCutProxy.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/RefusalTrigger.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::CommitCutProxy;
using TestSupport::LogCapture;
using TestSupport::TestDatabase;

namespace {

// Each test gets a fresh TestDatabase. keepTrying stays true, so a policy set through retryQuickly
// is never stopped by that flag.
class TransientFailureTest : public testing::Test {
protected:
    // A connection that waits out transient failures, quickly.
    static void retryQuickly(DB::Connection& connection, const std::atomic<bool>& keepTrying)
    {
        DB::RetryPolicy policy;
        policy.keepTrying = &keepTrying;
        // A 10 ms first delay keeps the reruns short in test time.
        policy.firstDelay = std::chrono::milliseconds(10);
        connection.setRetryPolicy(policy);
    }

    std::string scalar(const std::string& sql)
    {
        // Reads through a separate connection, so only committed data is visible, and answers the
        // first column of the first row as text.
        DB::Connection reader(*database.config());
        return TestSupport::firstRawRow(DB::Statement(sql), reader, 1)->text(0, true);
    }

    // Saves a new feed entry; answers the key it took.
    static std::int64_t saveEntry(DB::Connection& connection, const std::string& detail)
    {
        // The detail text differs for each case, so the checks can find exactly this entry.
        Model::SessionFeed feed(7, Model::SessionFeed::CHAT, detail, Util::currentSqlTimestamp());
        feed.save(connection);
        // After save this holds the row's key. A failed save leaves 0 here, as the
        // plain-connection check relies on.
        return feed.session_feed_id;
    }

    TestDatabase database;
    const std::atomic<bool> keepTrying = true;
};

} // namespace

TEST_F(TransientFailureTest, ACommitCutOffWithTheConnectionTakesEffectOnce)
{
    struct Case {
        const char* label;
        CommitCutProxy::Cut cut;
        const char* outcome;
    };
    // The proxy cuts the connection either after the server committed or before the commit reached
    // it. The logged outcome shows which case the connection concluded.
    for (const Case& c : {Case{"the commit landed", CommitCutProxy::Cut::AFTER_COMMIT, "had landed: not run again"},
                          Case{"the commit did not land", CommitCutProxy::Cut::BEFORE_COMMIT,
                               "had not landed: running it again"}}) {
        SCOPED_TRACE(c.label);
        CommitCutProxy proxy(*database.config());
        DB::Connection connection(proxy.settings());
        retryQuickly(connection, keepTrying);
        const std::string detail = std::string("{\"case\":\"") + c.label + "\"}";

        LogCapture log;
        // Arms the proxy for the next commit only; cuts() then confirms exactly one cut happened.
        proxy.cutNextCommit(c.cut);
        const std::int64_t key = saveEntry(connection, detail);
        EXPECT_EQ(proxy.cuts(), 1);
        EXPECT_EQ(log.countContaining(spdlog::level::info, c.outcome), 1U) << log.dump();
        // One row either way: a commit that landed is not repeated, and one that was lost is run
        // again once.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed` WHERE detail = '" + detail + "'"), "1");
        EXPECT_EQ(scalar("SELECT session_feed_id FROM `session_feed` WHERE detail = '" + detail + "'"),
                  std::to_string(key));
        EXPECT_FALSE(connection.inTransaction());
        // An empty substring matches every critical line, so this requires no critical message at
        // all.
        EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0U) << log.dump();
    }
}

TEST_F(TransientFailureTest, RefusalsForNowAreRunAgainWhole)
{
    struct Case {
        const char* label;
        int errorNumber;
        const char* sqlState;
    };
    // Each refusal kind is given as an error number with its SQLSTATE.
    for (const Case& c : {Case{"deadlock", 1213, "40001"}, Case{"lock wait timeout", 1205, "HY000"},
                          Case{"cluster node not ready", 1047, "08S01"}}) {
        SCOPED_TRACE(c.label);
        // The first two inserts are refused; the count is not transactional,
        // so it keeps counting down through the refusals.
        const TestSupport::CountedRefusal refusal(database, "feed_" + std::to_string(c.errorNumber), "INSERT",
                                                  "session_feed",
                                                  {c.sqlState, c.errorNumber, "refused for now by the test"});
        // Two refusals, after which the insert goes through on the third run.
        refusal.refuseNext(2);
        const std::string detail = std::string("{\"case\":\"") + c.label + "\"}";

        DB::Connection connection(*database.config());
        retryQuickly(connection, keepTrying);
        LogCapture log;
        const std::int64_t key = saveEntry(connection, detail);
        EXPECT_NE(key, 0);
        EXPECT_EQ(refusal.remaining(), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed` WHERE detail = '" + detail + "'"), "1");
        // Two refusals produce a single warning, because warnings are held to one a minute.
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "The database refused the transaction for now"), 1U)
            << "at most one warning a minute\n"
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::critical, ""), 0U) << log.dump();

        // Without a policy the refusal fails the save, as any error does.
        refusal.refuseNext(1);
        // A fresh connection with no retry policy set.
        DB::Connection plain(*database.config());
        // The single refusal fails the save: it answers 0 and logs the error text as critical.
        EXPECT_EQ(saveEntry(plain, "{}"), 0);
        EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused for now by the test"), 1U) << log.dump();
    }
}
