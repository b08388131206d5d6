#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "db/Column.hpp"
#include "db/Row.hpp"

namespace Velmora::DB {

// The select list of a query over joined tables, named by its columns in
// order, and the typed reading of those columns from a fetched row:
//
//     using Laps = DB::SelectList<stint_lap_t_::stint_lap_id, car_t_::car_class>;
//     DB::Statement statement("SELECT " + Laps::sql() + " FROM ...");
//     for (const DB::Row& row : statement.fetchAll(connection, Laps::size)) {
//         const std::string carClass = Laps::get<car_t_::car_class>(row);
//     }
template <typename... Columns>
struct SelectList {
    static constexpr std::size_t size = sizeof...(Columns);

    // "`stint_lap`.stint_lap_id, `car`.car_class"
    static std::string sql()
    {
        std::string list;
        ((list += (list.empty() ? "" : ", ") + qualified<Columns>()), ...);
        return list;
    }

    // Position of column C in the list.
    template <typename C>
    static constexpr std::size_t indexOf()
    {
        constexpr bool matches[] = {std::is_same_v<C, Columns>...};
        for (std::size_t i = 0; i < size; ++i) {
            if (matches[i]) {
                return i;
            }
        }
        return size;
    }

    // Column C of `row`, read as C says (type and nullability).
    template <typename C>
    static typename C::value_type get(const Row& row)
    {
        static_assert(indexOf<C>() < size, "column not in the select list");
        return row.get<C>(indexOf<C>());
    }
};

} // namespace Velmora::DB
