#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ThreadConnection.hpp"
#include "db/Connection.hpp"
#include "support/LogCapture.hpp"
#include "support/QueryText.hpp"
#include "support/RecordFixtures.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/RouteTestSupport.hpp"

namespace Velmora::TestSupport {

// A fresh database per test that the handlers read (through the calling
// thread's handler connection), with a connection and fixture builders of the
// test's own. With `log.db.debug` on, every statement the handlers send is
// logged at debug level, so tests count them with a LogCapture.
class ApiTest : public ::testing::Test {
protected:
    std::string scalar(const std::string& query) { return queryText(connection, query); }
    static std::string id(std::int64_t value) { return std::to_string(value); }

    // The answer's value under `key`, after checking status 200 and the success envelope.
    nlohmann::json okValue(const std::string& target, const std::string& key)
    {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u) << target << ": " << answer.text();
        const nlohmann::json json = answer.json();
        EXPECT_EQ(json.value("status", ""), "success") << target;
        EXPECT_TRUE(json.contains(key)) << target << ": " << answer.text();
        return json.contains(key) ? json[key] : nlohmann::json();
    }

    TestDatabase database;
    ScopedHttpConfig config{&database, "log.db.debug = true"};
    DB::Connection connection{*database.config()};
    RecordFixtures rows{connection};
};

// Runs `work` on a thread of its own and waits for it: the thread starts with
// no handler connection and empty record caches, as a new database thread
// does (handed only the database settings), and drops both when it ends.
template <typename Work>
void onFreshThread(Work work)
{
    std::thread thread([settings = httpTestConnectionSettings(), &work] {
        HTTP::ThreadConnection::use(settings);
        work();
    });
    thread.join();
}

// The statements a handler sent while `log` captured (the texts logged with
// the database debug setting), those of one kind: "SELECT", "UPDATE", ...
inline std::size_t statementsStartingWith(const LogCapture& log, const std::string& keyword)
{
    std::size_t count = 0;
    for (const auto& line : log.lines()) {
        if (line.level == spdlog::level::debug && line.text.rfind(keyword, 0) == 0) {
            ++count;
        }
    }
    return count;
}

// The numbers under `key` of each object of a JSON list, in order.
inline std::vector<std::int64_t> idsOf(const nlohmann::json& list, const std::string& key)
{
    std::vector<std::int64_t> ids;
    for (const auto& element : list) {
        ids.push_back(element.at(key).get<std::int64_t>());
    }
    return ids;
}

} // namespace Velmora::TestSupport
