#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/Connection.hpp"
#include "support/QueryText.hpp"
#include "support/RefusalTrigger.hpp"
#include "support/TestDatabase.hpp"
#include "util/Util.hpp"

namespace Velmora::TestSupport {

// A fresh database with the schema and one connection to it, per test.
class RecordTest : public ::testing::Test {
protected:
    // The first column of the first row as text on this test's connection (see queryText).
    std::string scalar(const std::string& query) { return queryText(connection, query); }

    // Makes the server refuse every insert into `table`, the way a constraint would.
    void refuseInserts(const std::string& table) { refuseAlways(database, table, "INSERT", table); }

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
