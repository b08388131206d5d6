#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/Column.hpp"
#include "db/Row.hpp"
#include "db/Statement.hpp"

namespace Velmora::DB {

// A select-list item that is no stored column of a table: an aggregate, an
// expression, a column of a derived table. A type derives from it and gives
// the item's text as `static std::string sql()`:
//
//     struct lap_sum : DB::Expression<DB::ValueType::INTEGER> {
//         static std::string sql() { return "SUM(" + DB::qualified<stint_t_::laps>() + ")"; }
//     };
template <ValueType TypeV, Nullability NullableV = NULLABLE>
struct Expression {
    using value_type = typename ValueOf<TypeV>::type;
    static constexpr ValueType valueType = TypeV;
    static constexpr bool nullable = NullableV;
};

// The fixed text of a select-list item, as a template argument.
template <std::size_t N>
struct ItemText {
    constexpr ItemText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

// An Expression whose text is fixed, a column of a derived table or an
// aggregate over one; a type of its own for every text:
//
//     using stint_laps = DB::Computed<"SUM(stints.laps_)">;
template <ItemText Text, ValueType TypeV = ValueType::INTEGER, Nullability NullableV = NULLABLE>
struct Computed : Expression<TypeV, NullableV> {
    static std::string sql() { return Text.chars; }
};

// Column C of a table that an outer join brings in: NULL where the join found
// no row, so it reads as C's empty value even where the table has it NOT NULL.
template <typename C>
struct OuterJoined : C {
    static constexpr bool nullable = true;
};

// "`car`.car_id" for a column, the expression's own text for an Expression.
template <typename C>
std::string selectItem()
{
    if constexpr (requires { C::sql(); }) {
        return C::sql();
    } else {
        return qualified<C>();
    }
}

// The select list of a query, named by its columns in order, and the reading
// of those columns from its rows by name. The statement's select list and the
// reading come from the one list, so a column added anywhere in it moves no
// other value, and a column that is not in it does not compile:
//
//     using Laps = DB::SelectList<stint_lap_t_::stint_lap_id, car_t_::car_class>;
//     DB::Statement statement("SELECT " + Laps::sql() + " FROM ...");
//     Laps::forEachRow(statement, connection, [&](const Laps::Selected& row) {
//         const std::string carClass = row.get<car_t_::car_class>();
//     });
//
// (fetchAll keeps every row, fetchFirst the first). With Select and
// fetchTableRows (a table's own columns) it is how the programs read their
// statements: no reading by position is open to them (see Row).
template <typename... Columns>
struct SelectList {
    static constexpr std::size_t size = sizeof...(Columns);

    // Whether C is in the list.
    template <typename C>
    static constexpr bool holds = (std::is_same_v<C, Columns> || ...);

    // "`stint_lap`.stint_lap_id, `car`.car_class"
    static std::string sql()
    {
        std::string list;
        ((list += (list.empty() ? "" : ", ") + selectItem<Columns>()), ...);
        return list;
    }

    // One row of a query of this list, read by column name only: it offers no
    // reading by position. Valid while the row it reads is.
    class Selected {
    public:
        explicit Selected(const Row& row) : row_(&row) {}

        template <typename C>
        typename C::value_type get() const
        {
            return SelectList::get<C>(*row_);
        }

        template <typename C>
        bool isNull() const
        {
            return SelectList::isNull<C>(*row_);
        }

    private:
        const Row* row_;
    };

    // One row of a query of this list, kept (it owns its fields), read by
    // column name as a Selected is.
    class Kept {
    public:
        explicit Kept(Row row) : row_(std::move(row)) {}

        template <typename C>
        typename C::value_type get() const
        {
            return SelectList::get<C>(row_);
        }

        template <typename C>
        bool isNull() const
        {
            return SelectList::isNull<C>(row_);
        }

    private:
        Row row_;
    };

    // The rows of a query of this list, kept: each read as a Selected.
    class Rows {
    public:
        class Iterator {
        public:
            explicit Iterator(const Row* at) : at_(at) {}
            Selected operator*() const { return Selected(*at_); }
            Iterator& operator++()
            {
                ++at_;
                return *this;
            }
            bool operator==(const Iterator&) const = default;

        private:
            const Row* at_;
        };

        explicit Rows(std::vector<Row> rows) : rows_(std::move(rows)) {}
        std::size_t size() const { return rows_.size(); }
        Selected operator[](std::size_t index) const { return Selected(rows_[index]); }
        Iterator begin() const { return Iterator(rows_.data()); }
        Iterator end() const { return Iterator(rows_.data() + rows_.size()); }

    private:
        std::vector<Row> rows_;
    };

    // Runs `statement`, whose select list is sql(), and hands each row to
    // `onRow` as it is read (Statement::forEachRow: nothing is copied).
    template <typename OnRow>
    static void forEachRow(const Statement& statement, Connection& connection, OnRow onRow)
    {
        statement.forEachRow(connection, size, [&onRow](const Row& row) { onRow(Selected(row)); });
    }

    // Runs `statement`, whose select list is sql(); every row, kept.
    static Rows fetchAll(const Statement& statement, Connection& connection)
    {
        return Rows(statement.fetchAll(connection, size));
    }

    // Runs `statement`, whose select list is sql(); its first row, kept (the
    // rest is not read), or nothing when it finds none.
    static std::optional<Kept> fetchFirst(const Statement& statement, Connection& connection)
    {
        auto row = statement.fetchFirst(connection, size);
        if (!row) {
            return std::nullopt;
        }
        return Kept(std::move(*row));
    }

private:
    // Position of column C in the list.
    template <typename C>
    static constexpr std::size_t indexOf()
    {
        static_assert(holds<C>, "column not in the select list");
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
        return row.get<C>(indexOf<C>());
    }

    template <typename C>
    static bool isNull(const Row& row)
    {
        return row.isNull(indexOf<C>());
    }
};

} // namespace Velmora::DB
