#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "support/TestDatabase.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

// A fresh database with the schema and one connection to it, per test.
class RecordTest : public ::testing::Test {
protected:
    // The first column of the first row as the server's text; "NULL" for NULL or no row.
    std::string scalar(const std::string& query)
    {
        const auto row = DB::Statement(query).fetchFirst(connection, 1);
        return row && !row->isNull(0) ? row->text(0, true) : "NULL";
    }

    // Makes the server refuse every insert into `table`, the way a constraint would.
    void refuseInserts(const std::string& table)
    {
        database.execute("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON `" + table +
                         "` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    }

    // A second connection that logs every statement's text at debug level.
    std::unique_ptr<DB::Connection> statementLoggingConnection()
    {
        auto settings = database.config();
        settings->debug = true;
        return std::make_unique<DB::Connection>(*settings);
    }

    TestDatabase database;
    DB::Connection connection{*database.config()};
};

inline Util::TimePoint at(std::int64_t seconds, std::int64_t micros = 0)
{
    return Util::TimePoint{} + std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

} // namespace Velmora::TestSupport
