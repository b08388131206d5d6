#pragma once

#include <string>

#include "db/Column.hpp"

namespace Velmora::DB {

// " INNER JOIN `stint_lap` ON `stint_lap`.stint_lap_id=`session_stint`.best_lap_id":
// the table of column J joined where J equals column On of a table already in
// the statement.
template <typename J, typename On>
std::string innerJoin()
{
    return " INNER JOIN " + quotedTable<typename J::table>() + " ON " + qualified<J>() + "=" + qualified<On>();
}

// The same as a LEFT OUTER JOIN: rows without a match keep NULLs in J's table.
template <typename J, typename On>
std::string leftJoin()
{
    return " LEFT OUTER JOIN " + quotedTable<typename J::table>() + " ON " + qualified<J>() + "=" + qualified<On>();
}

} // namespace Velmora::DB
