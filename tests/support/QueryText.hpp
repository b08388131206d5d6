#pragma once

#include <string>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "support/PositionalReading.hpp"

namespace Velmora::TestSupport {

// The first column of the first row of `query` as text; "NULL" for NULL, "" for no row.
inline std::string queryText(DB::Connection& connection, const std::string& query)
{
    const auto row = firstRawRow(DB::Statement(query), connection, 1);
    if (!row) {
        return "";
    }
    return row->isNull(0) ? "NULL" : row->text(0, true);
}

} // namespace Velmora::TestSupport
