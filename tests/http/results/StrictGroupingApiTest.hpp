#pragma once

#include <string>

#include <gtest/gtest.h>

#include "ControllerBase.hpp"
#include "http/api/ApiTestSupport.hpp"
#include "support/QueryText.hpp"

namespace Velmora::TestSupport {

// ApiTest whose handler connection refuses grouping statements that MySQL 8
// refuses (ONLY_FULL_GROUP_BY, which MariaDB's default mode lacks), so every
// statement the handlers send is checked for portability.
class StrictGroupingApiTest : public ApiTest {
protected:
    StrictGroupingApiTest()
    {
        DB::Connection& handlerConnection = HTTP::ControllerBase::getConnection();
        handlerConnection.executeRaw("SET SESSION sql_mode=CONCAT(@@sql_mode, ',ONLY_FULL_GROUP_BY')");
        EXPECT_NE(queryText(handlerConnection, "SELECT @@SESSION.sql_mode").find("ONLY_FULL_GROUP_BY"),
                  std::string::npos);
    }
};

} // namespace Velmora::TestSupport
