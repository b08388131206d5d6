/*
 * Exercises DB::Transaction and DB::Savepoint as scoped guards on one connection. A transaction
 * commits only on commit() and is rolled back when its guard goes out of scope without one.
 * Savepoints undo only their own inserts. Results are read through a second connection, so only
 * committed rows count.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::LogCapture;
using TestSupport::TestDatabase;

namespace {

class TransactionTest : public testing::Test {
protected:
    // The table is InnoDB so it takes part in transactions, and each test gets it fresh from the
    // fixture.
    TransactionTest() { database.execute("CREATE TABLE `t` (a INT) ENGINE=InnoDB"); }

    void insert(std::int64_t value)
    {
        DB::Statement("INSERT INTO `t` VALUES (").bind(value).append(")").execute(connection);
    }

    // The values stored, as another connection sees them.
    std::string stored()
    {
        DB::Connection other(*database.config());
        // COALESCE turns the NULL that GROUP_CONCAT gives for an empty table into an empty text.
        const DB::Statement values("SELECT COALESCE(GROUP_CONCAT(a ORDER BY a), '') FROM `t`");
        const auto row = TestSupport::firstRawRow(values, other, 1);
        return row->text(0, true);
    }

    TestDatabase database{false};
    // Declared after database, so it is built from that database's config once it exists.
    DB::Connection connection{*database.config()};
};

} // namespace

TEST_F(TransactionTest, CommitsOnlyWhenToldAndRollsBackWhenLeftOpen)
{
    {
        DB::Transaction transaction(connection);
        insert(1);
        EXPECT_TRUE(transaction.isOpen());
        transaction.commit();
        EXPECT_FALSE(transaction.isOpen());
    }
    {
        DB::Transaction transaction(connection);
        insert(2);
        // A second guard on the same connection throws. The outer guard then rolls insert 2 back
        // when it leaves scope.
        EXPECT_THROW(DB::Transaction{connection}, std::logic_error) << "one transaction per connection";
    }
    EXPECT_FALSE(connection.inTransaction());
    {
        DB::Transaction transaction(connection);
        insert(3);
        transaction.rollback();
        EXPECT_FALSE(transaction.isOpen());
    }
    // Only 1 remains: 2 was left open and 3 was rolled back.
    EXPECT_EQ(stored(), "1");
}

TEST_F(TransactionTest, AGuardWhoseRollbackFailsLogsItAndDoesNotThrow)
{
    LogCapture log;
    {
        DB::Transaction transaction(connection);
        insert(1);
        // The open transaction becomes an XA one: the server refuses a plain ROLLBACK now.
        connection.executeRaw("COMMIT");
        connection.executeRaw("XA START 'probe'");
        insert(2);
    }
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Rolling back a database transaction failed"), 1U)
        << log.dump();
    EXPECT_FALSE(connection.inTransaction());
    // The XA transaction holding insert 2 is ended and rolled back by hand, so stored sees only 1.
    connection.executeRaw("XA END 'probe'");
    connection.executeRaw("XA ROLLBACK 'probe'");
    EXPECT_EQ(stored(), "1");
}

TEST_F(TransactionTest, SavepointsUndoTheirOwnPartOnly)
{
    EXPECT_THROW(DB::Savepoint{connection}, std::logic_error) << "no transaction to hold it";
    {
        DB::Transaction transaction(connection);
        insert(1);
        {
            DB::Savepoint kept(connection);
            insert(2);
            {
                DB::Savepoint inner(connection);
                insert(3);
            } // not released: undone
            // Releasing keeps insert 2 as part of the transaction, while inner's insert 3 was
            // already undone.
            kept.release();
        }
        {
            DB::Savepoint undone(connection);
            insert(4);
            // Rolling back to this savepoint removes insert 4 only; 1, 2 and the later 5 are
            // committed.
            undone.rollback();
        }
        insert(5);
        transaction.commit();
    }
    EXPECT_EQ(stored(), "1,2,5");

    // A savepoint outlived by its transaction sends nothing when it goes.
    LogCapture log;
    {
        std::optional<DB::Savepoint> late;
        DB::Transaction transaction(connection);
        // late was declared before the transaction, so it is destroyed after the transaction has
        // already rolled back.
        late.emplace(connection);
        insert(6);
        transaction.rollback();
    }
    // An empty log shows the late savepoint's destruction produced neither a statement error nor a
    // warning.
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(stored(), "1,2,5");
}
