/*
 * Tests DB::Connection against a live test database. It covers transaction tracking, error and log
 * texts that leave out the password and bound values, debug logging with placeholders, generated
 * keys, and behaviour after the server drops the connection. dropOnTheServer kills the
 * connection's own session from the TestDatabase side, as a restart would. A lost connection is
 * retried only under a RetryPolicy, and KeepAlive reconnects only once its interval has passed
 * since the time it was given. LogCapture collects log output, so messages can be searched and
 * counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "db/Connection.hpp"
#include "db/KeepAlive.hpp"
#include "db/Statement.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::TestDatabase;

namespace {

// Returns the row count of `t` as text, read from the first column of the first row.
std::string count(DB::Connection& connection)
{
    return TestSupport::firstRawRow(DB::Statement("SELECT COUNT(*) FROM `t`"), connection, 1)->text(0, false);
}

} // namespace

TEST(ConnectionTest, KnowsItsTransactionAndRefusesASecondBegin)
{
    TestDatabase database(false);
    database.execute("CREATE TABLE `t` (a INT) ENGINE=InnoDB");
    DB::Connection connection(*database.config());
    EXPECT_FALSE(connection.inTransaction());
    connection.begin();
    EXPECT_TRUE(connection.inTransaction());
    // A second begin is refused with logic_error and leaves the open transaction as it was.
    EXPECT_THROW(connection.begin(), std::logic_error);
    EXPECT_TRUE(connection.inTransaction());

    DB::Statement("INSERT INTO `t` VALUES (1)").execute(connection);
    // Rolling back discards the row inserted above, so the count stays 0.
    connection.rollback();
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(count(connection), "0");

    connection.begin();
    DB::Statement("INSERT INTO `t` VALUES (2)").execute(connection);
    connection.commit();
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(count(connection), "1");
    // Commit with no open transaction is refused as well.
    EXPECT_THROW(connection.commit(), std::logic_error);
}

TEST(ConnectionTest, FailedConnectNamesNoPassword)
{
    auto settings = TestSupport::testServerSettings();
    // A distinctive password, so finding it in the message or the log cannot happen by chance.
    settings.password = "Wr0ng-s3cret";
    TestSupport::LogCapture log;
    try {
        DB::Connection connection(settings);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Cannot connect to the database"), std::string::npos) << message;
        EXPECT_EQ(message.find("Wr0ng-s3cret"), std::string::npos) << message;
    }
    // The password must stay out of the log as well as the exception.
    EXPECT_FALSE(log.contains("Wr0ng-s3cret"));
}

TEST(ConnectionTest, StatementErrorsReachTheCallerWithTheServerText)
{
    TestDatabase database(false);
    DB::Connection connection(*database.config());
    try {
        TestSupport::rawRows(DB::Statement("SELECT * FROM `missing`"), connection, 1);
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        // The server's error text, which names the missing table, reaches the caller.
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    EXPECT_THROW(connection.executeRaw("NOT SQL AT ALL"), std::runtime_error);
}

TEST(ConnectionTest, DebugLogsStatementTextsButNeverValues)
{
    TestDatabase database(false);
    database.execute("CREATE TABLE `t` (a VARCHAR(20))");
    auto settings = database.config();
    settings->debug = true;
    DB::Connection connection(*settings);
    TestSupport::LogCapture log;
    // The bound text is logged as the placeholder :v0, so neither it nor the password may appear
    // in the captured log.
    DB::Statement("INSERT INTO `t` VALUES (").bind(std::string("hidden-value")).append(")").execute(connection);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "INSERT INTO `t` VALUES (:v0)"), 1u) << log.dump();
    EXPECT_FALSE(log.contains("hidden-value"));
    EXPECT_FALSE(log.contains(settings->password));
}

TEST(ConnectionTest, LastInsertIdIsTheGeneratedKey)
{
    TestDatabase database(false);
    database.execute("CREATE TABLE `t` (id BIGINT AUTO_INCREMENT PRIMARY KEY, a INT) AUTO_INCREMENT=41");
    DB::Connection connection(*database.config());
    DB::Statement("INSERT INTO `t` (a) VALUES (").bind(std::int64_t{1}).append(")").execute(connection);
    // AUTO_INCREMENT=41 makes the generated key 41, which a value of 1 or 0 could not be confused
    // with.
    EXPECT_EQ(connection.lastInsertId(), 41);
}

namespace {

// Has the server drop `connection`, as a restart or a network fault would.
void dropOnTheServer(DB::Connection& connection, const TestDatabase& database)
{
    // CONNECTION_ID gives this session's id on the server; KILL is issued from the database
    // helper's separate session.
    const std::string id =
        TestSupport::firstRawRow(DB::Statement("SELECT CONNECTION_ID()"), connection, 1)->text(0, false);
    database.execute("KILL " + id);
}

} // namespace

TEST(ConnectionTest, ALostConnectionIsWaitedOutOnlyWithARetryPolicy)
{
    TestDatabase database(false);
    database.execute("CREATE TABLE `t` (a INT)");
    // The client library's own reconnection would hide a dropped connection
    // from the statement after it (though not from one in flight, nor while
    // the server is down): without it, every drop shows.
    auto settings = database.config();
    settings->autoReconnect = false;
    struct Case {
        const char* label;
        bool inTransaction;
    };
    for (const Case& c : {Case{"single statement", false}, Case{"transaction", true}}) {
        SCOPED_TRACE(c.label);
        // keepTrying stays true so the policy never says stop, and the 10 ms first delay keeps the
        // wait short.
        const std::atomic<bool> keepTrying = true;
        DB::RetryPolicy policy;
        policy.keepTrying = &keepTrying;
        policy.firstDelay = std::chrono::milliseconds(10);
        DB::Connection connection(*settings);
        connection.setRetryPolicy(policy);
        const auto insert = [&] {
            const auto statement = [&] { DB::Statement("INSERT INTO `t` VALUES (1)").execute(connection); };
            if (c.inTransaction) {
                // In the transaction case the whole transaction is run again after reconnecting,
                // and none is left open afterwards.
                connection.runTransaction(statement);
            } else {
                statement();
            }
        };

        TestSupport::LogCapture log;
        const std::string before = count(connection);
        dropOnTheServer(connection, database);
        ASSERT_NO_THROW(insert());
        EXPECT_FALSE(connection.inTransaction());
        // The count must grow by exactly one, so the retried insert neither got lost nor was
        // stored twice.
        EXPECT_EQ(std::stoi(count(connection)), std::stoi(before) + 1) << "stored once";
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Lost the database connection"), 1u) << log.dump();
        // The server stays up, so one reconnect attempt suffices and is logged once.
        EXPECT_EQ(log.countContaining(spdlog::level::info, "Reconnected to the database after 1 attempt(s)"), 1u);

        // Without a policy (or once it says stop) the statement fails.
        DB::Connection plain(*settings);
        dropOnTheServer(plain, database);
        // Without a policy the drop reaches the caller as ConnectionLost.
        EXPECT_THROW(DB::Statement("INSERT INTO `t` VALUES (2)").execute(plain), DB::ConnectionLost);
    }
}

TEST(ConnectionTest, AKeepAliveTestsTheConnectionOncePerIntervalAndReconnectsItThroughIt)
{
    using namespace std::chrono_literals;
    TestDatabase database(false);
    // Without the client library's own reconnection a dropped connection
    // stays dropped until it is reconnected.
    auto settings = database.config();
    settings->autoReconnect = false;
    struct Case {
        const char* label;
        std::chrono::system_clock::duration interval;
        std::chrono::system_clock::duration since;
        bool checked;
    };
    // The cases straddle each interval: 119 minutes is not yet due but 2 hours is, and 479 minutes
    // is not yet due but 8 hours is.
    for (const Case& c : {Case{"writer, a minute short of 2 hours", DB::KeepAlive::WRITER_INTERVAL, 119min, false},
                          Case{"writer, 2 hours", DB::KeepAlive::WRITER_INTERVAL, 2h, true},
                          Case{"web server, 7 hours 59 minutes", DB::KeepAlive::WEB_SERVER_INTERVAL, 479min, false},
                          Case{"web server, 8 hours", DB::KeepAlive::WEB_SERVER_INTERVAL, 8h, true}}) {
        SCOPED_TRACE(c.label);
        const auto start = std::chrono::system_clock::now();
        DB::KeepAlive keepAlive(c.interval, start);
        DB::Connection connection(*settings);
        // The server drops the open transaction with the connection.
        connection.begin();
        dropOnTheServer(connection, database);

        TestSupport::LogCapture log;
        // The time is passed in, so no real waiting is needed.
        keepAlive.check(connection, start + c.since);
        EXPECT_EQ(log.count(spdlog::level::debug, "Timeout passes since last access to DB, trying to ping..."),
                  c.checked ? 1u : 0u);
        // With no check the flag from the dropped transaction stays set, and the dead connection
        // still fails the probe below.
        EXPECT_EQ(connection.inTransaction(), !c.checked) << "a reconnection forgets the dropped transaction";
        const DB::Statement probe("SELECT 1");
        if (c.checked) {
            EXPECT_NO_THROW(TestSupport::firstRawRow(probe, connection, 1));
        } else {
            EXPECT_THROW(TestSupport::firstRawRow(probe, connection, 1), DB::ConnectionLost);
        }
        // The check time moves at a check only.
        EXPECT_EQ(keepAlive.due(start + c.since + c.interval - 1min), !c.checked);
    }
}

TEST(ConnectionTest, AStatementTheServerRefusesFailsOnceWhateverThePolicy)
{
    TestDatabase database(false);
    const std::atomic<bool> keepTrying = true;
    DB::RetryPolicy policy;
    policy.keepTrying = &keepTrying;
    DB::Connection connection(*database.config());
    connection.setRetryPolicy(policy);
    TestSupport::LogCapture log;
    try {
        // The missing table is a refusal by the server, not a lost connection, so it must not be
        // retried.
        TestSupport::rawRows(DB::Statement("SELECT * FROM `missing`"), connection, 1);
        FAIL() << "expected an error";
    } catch (const DB::ConnectionLost&) {
        FAIL() << "a refused statement is no lost connection";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    // No lost-connection warning means no retry was started.
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Lost the database connection"), 0u) << log.dump();
}
