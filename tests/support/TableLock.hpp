#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "support/PositionalReading.hpp"

namespace Velmora::TestSupport {

// Locks every row of a table and the gaps between them on a connection of its
// own until released: an insert or update of the table waits, while plain
// reads do not. Lets a test hold several writers between their look-up and
// their write, as writers that start at the same instant are.
class TableLock {
public:
    TableLock(const DB::ConnectionConfig& config, const std::string& table)
        : connection_(config)
    {
        transaction_.emplace(connection_);
        rawRows(DB::Statement("SELECT 1 FROM `" + table + "` FOR UPDATE"), connection_, 1);
    }

    void release()
    {
        if (transaction_ && transaction_->isOpen()) {
            transaction_->rollback();
        }
    }

private:
    DB::Connection connection_;
    std::optional<DB::Transaction> transaction_;
};

// Waits until `count` transactions on `database` wait for a lock; false after `timeout`.
inline bool lockWaitsReach(DB::Connection& connection, const std::string& database, std::size_t count,
                           std::chrono::seconds timeout = std::chrono::seconds(40))
{
    DB::Statement waiting("SELECT COUNT(*) FROM information_schema.INNODB_TRX t INNER JOIN "
                          "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id "
                          "WHERE t.trx_state = 'LOCK WAIT' AND p.DB = ");
    waiting.bind(database);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (static_cast<std::size_t>(firstRawRow(waiting, connection, 1)->integer(0, false)) < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // InnoDB refreshes the table only when nobody read it for 0.1 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

} // namespace Velmora::TestSupport
