#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "util/TextUtil.hpp"
#include "util/TimeUtil.hpp"

// Table descriptors: each table is a type deriving from DB::Table<its columns...>
// with a `sqlName`; each column is a type deriving from DB::Column<...> with a
// `sqlName` (not `name`: a column called "name" could not hold it). Statements are built from these, so table and column names never come
// from anywhere else.
namespace Velmora::DB {

enum class ValueType { INTEGER, TEXT, FLOATING, TIME_POINT, BLOB };

template <ValueType>
struct ValueOf;
template <>
struct ValueOf<ValueType::INTEGER> {
    using type = std::int64_t;
};
template <>
struct ValueOf<ValueType::TEXT> {
    using type = std::string;
};
template <>
struct ValueOf<ValueType::FLOATING> {
    using type = double;
};
template <>
struct ValueOf<ValueType::TIME_POINT> {
    using type = Util::TimePoint;
};
template <>
struct ValueOf<ValueType::BLOB> {
    using type = std::string; // raw bytes
};

enum Nullability : bool { NOT_NULL = false, NULLABLE = true };
enum Generation : bool { WRITTEN = false, AUTO_INCREMENT = true };

template <typename TableT, ValueType TypeV, Nullability NullableV, Generation GenerationV = WRITTEN>
struct Column {
    using table = TableT;
    using value_type = typename ValueOf<TypeV>::type;
    static constexpr ValueType valueType = TypeV;
    static constexpr bool nullable = NullableV;
    // Filled by the database on insert; never written by the programs.
    static constexpr bool autoIncrement = GenerationV;
};

template <typename... Columns>
struct Table {
    using columns = std::tuple<Columns...>;
    static constexpr std::size_t columnCount = sizeof...(Columns);

    // Position of column C in table order.
    template <typename C>
    static constexpr std::size_t indexOf()
    {
        constexpr bool matches[] = {std::is_same_v<C, Columns>...};
        for (std::size_t i = 0; i < sizeof...(Columns); ++i) {
            if (matches[i]) {
                return i;
            }
        }
        return sizeof...(Columns);
    }
};

// `text` cut to what the text column C holds, at a UTF-8 character boundary:
// `maxCharacters` characters for a VARCHAR (utf8mb4 counts characters, not
// bytes), `maxBytes` bytes for a TEXT. A text from outside is fitted once,
// where it enters the records, so that no row fails for its length and every
// copy of it (look-ups, the live leaderboard) is the stored one.
template <typename C>
std::string fitted(std::string_view text)
{
    static_assert(C::valueType == ValueType::TEXT, "a text column");
    if constexpr (requires { C::maxCharacters; }) {
        return Util::truncateUtf8Characters(text, C::maxCharacters);
    } else {
        return Util::truncateUtf8(text, C::maxBytes);
    }
}

// "`car`"
template <typename T>
std::string quotedTable()
{
    return "`" + std::string(T::sqlName) + "`";
}

// "`car`.car_id": a column qualified by its quoted table, as select lists and WHERE clauses write it.
template <typename C>
std::string qualified()
{
    return quotedTable<typename C::table>() + "." + std::string(C::sqlName);
}

// Every column of T, qualified, in table order, separated by ", ".
template <typename T>
std::string qualifiedColumnList()
{
    std::string list;
    std::apply(
        [&list](auto... columns) {
            ((list += (list.empty() ? "" : ", ") + qualified<decltype(columns)>()), ...);
        },
        typename T::columns{});
    return list;
}

// Every column of T in table order as a derived table named `alias` holds
// them ("a.car_id, a.name, ..."), separated by ", ".
template <typename T>
std::string aliasedColumnList(std::string_view alias)
{
    std::string list;
    std::apply(
        [&](auto... columns) {
            ((list += (list.empty() ? "" : ", ") + std::string(alias) + "." +
                      std::string(decltype(columns)::sqlName)),
             ...);
        },
        typename T::columns{});
    return list;
}

} // namespace Velmora::DB
