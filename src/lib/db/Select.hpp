#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/Assignments.hpp"
#include "db/Column.hpp"
#include "db/IdList.hpp"
#include "db/Row.hpp"
#include "db/Statement.hpp"

namespace Velmora::DB {

enum class Order { ASC, DESC };

// Every row of `statement`, which selects all columns of table T in table order.
template <typename T>
std::vector<TableRow<T>> fetchTableRows(const Statement& statement, Connection& connection)
{
    std::vector<TableRow<T>> rows;
    for (auto& row : statement.fetchAll(connection, T::columnCount)) {
        rows.emplace_back(std::move(row));
    }
    return rows;
}

// The first row of `statement`, which selects all columns of table T in table
// order; the rest is not read.
template <typename T>
std::optional<TableRow<T>> fetchFirstTableRow(const Statement& statement, Connection& connection)
{
    auto row = statement.fetchFirst(connection, T::columnCount);
    if (!row) {
        return std::nullopt;
    }
    return TableRow<T>(std::move(*row));
}

// SELECT of every column of table T in table order, with conditions joined by
// AND (equal, not equal, in a list of ids or values), an optional ordering and limit:
//
//     auto row = DB::Select<car_t>().where<car_t_::name>(name).fetchFirst(connection);
//     if (row) { std::string manufacturer = row->get<car_t_::manufacturer>(); }
template <typename T>
class Select {
public:
    template <typename C>
    Select& where(const typename C::value_type& value)
    {
        return compare<C>("=", value);
    }

    template <typename C>
    Select& whereNot(const typename C::value_type& value)
    {
        return compare<C>("<>", value);
    }

    // C IN (ids); no ids select nothing (see inIdList).
    template <typename C>
    Select& whereIn(const std::vector<std::int64_t>& ids)
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        conditions_.push_back({{inIdList<C>(ids)}, {}});
        return *this;
    }

    // C IN (values), each value bound; no values select nothing.
    template <typename C>
    Select& whereAnyOf(const std::vector<typename C::value_type>& values)
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        if (values.empty()) {
            conditions_.push_back({{"1=0"}, {}});
            return *this;
        }
        Condition condition{{qualified<C>() + " IN ("}, {}};
        for (const auto& value : values) {
            condition.values.push_back(Assignments<T>::template toValue<C>(value));
            condition.texts.emplace_back(condition.values.size() == values.size() ? ")" : ",");
        }
        conditions_.push_back(std::move(condition));
        return *this;
    }

    template <typename C>
    Select& orderBy(Order order = Order::ASC)
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        orderBy_ += (orderBy_.empty() ? " ORDER BY " : ", ") + qualified<C>() + (order == Order::ASC ? " ASC" : " DESC");
        return *this;
    }

    Select& limit(std::size_t count)
    {
        limit_ = " LIMIT " + std::to_string(count);
        return *this;
    }

    // SELECT `t`.a, `t`.b FROM `t` WHERE (`t`.a=:v0) AND (`t`.b<>:v1) ORDER BY ... LIMIT n
    Statement statement() const
    {
        Statement statement("SELECT " + qualifiedColumnList<T>() + " FROM " + quotedTable<T>());
        for (std::size_t i = 0; i < conditions_.size(); ++i) {
            const Condition& condition = conditions_[i];
            statement.append(i == 0 ? " WHERE (" : " AND (").append(condition.texts[0]);
            for (std::size_t v = 0; v < condition.values.size(); ++v) {
                statement.bind(condition.values[v]).append(condition.texts[v + 1]);
            }
            statement.append(")");
        }
        return statement.append(orderBy_).append(limit_);
    }

    std::vector<TableRow<T>> fetchAll(Connection& connection) const
    {
        return fetchTableRows<T>(statement(), connection);
    }

    // The first row the server delivers; the rest is not read.
    std::optional<TableRow<T>> fetchFirst(Connection& connection) const
    {
        return fetchFirstTableRow<T>(statement(), connection);
    }

private:
    // The condition's texts with the placeholders of its values between them:
    // one text more than values.
    struct Condition {
        std::vector<std::string> texts;
        std::vector<Value> values;
    };

    template <typename C>
    Select& compare(const char* op, const typename C::value_type& value)
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        conditions_.push_back({{qualified<C>() + op, ""}, {Assignments<T>::template toValue<C>(value)}});
        return *this;
    }

    std::vector<Condition> conditions_;
    std::string orderBy_;
    std::string limit_;
};

} // namespace Velmora::DB
