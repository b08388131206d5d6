#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/Column.hpp"
#include "db/Statement.hpp"
#include "util/TextUtil.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {

// Column values for one row of table T, in the order they are set; turned into
// an INSERT or an UPDATE with every value bound:
//
//     DB::Assignments<car_t> values;
//     values.set<car_t_::name>(name).set<car_t_::car_class>(carClass);
//     values.insert().execute(connection);
template <typename T>
class Assignments {
public:
    template <typename C>
    Assignments& set(const typename C::value_type& value)
    {
        checkColumn<C>();
        columns_.emplace_back(C::sqlName);
        values_.push_back(toValue<C>(value));
        return *this;
    }

    template <typename C>
    Assignments& setNull()
    {
        checkColumn<C>();
        static_assert(C::nullable, "the column is not nullable");
        columns_.emplace_back(C::sqlName);
        values_.emplace_back(Null{});
        return *this;
    }

    bool empty() const { return columns_.empty(); }

    // INSERT INTO `t` (a, b) VALUES (:v0, :v1)
    Statement insert() const
    {
        Statement statement("INSERT INTO " + quotedTable<T>() + " (");
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            statement.append(i == 0 ? "" : ", ").append(columns_[i]);
        }
        statement.append(") VALUES (");
        for (std::size_t i = 0; i < values_.size(); ++i) {
            statement.append(i == 0 ? "" : ", ").bind(values_[i]);
        }
        return statement.append(")");
    }

    // INSERT INTO `t` (a, b) VALUES (:v0, :v1) ON DUPLICATE KEY UPDATE k=LAST_INSERT_ID(k)
    // for a table whose natural key is a unique key: when a row with the same
    // unique values is stored already (another writer stored it first, even at
    // the same instant), nothing is written and the connection's last insert id
    // is that row's key `k` (T::key) instead of a new one. Either way the
    // statement leaves one row and names it.
    Statement insertOrSelect() const
    {
        const std::string key(T::key::sqlName);
        return insert().append(" ON DUPLICATE KEY UPDATE " + key + "=LAST_INSERT_ID(" + key + ")");
    }

    // UPDATE `t` SET a=:v0, b=:v1 WHERE `t`.k=:v2
    template <typename C>
    Statement updateWhere(const typename C::value_type& value) const
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        Statement statement("UPDATE " + quotedTable<T>() + " SET ");
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            statement.append(i == 0 ? "" : ", ").append(columns_[i]).append("=").bind(values_[i]);
        }
        statement.append(" WHERE ").append(qualified<C>()).append("=").bind(toValue<C>(value));
        return statement;
    }

    // SELECT 1 FROM `t` WHERE `t`.k=:v0 AND a=:v1 ...: finds the row this
    // insert wrote under the generated `key`, by the key and the integer
    // values (those come back exactly as sent), so a row another client wrote
    // under a reused key does not pass for it.
    template <typename K>
    Statement findInserted(std::int64_t key) const
    {
        static_assert(std::is_same_v<typename K::table, T>, "column of another table");
        Statement statement("SELECT 1 FROM " + quotedTable<T>() + " WHERE ");
        statement.append(qualified<K>()).append("=").bind(key);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (std::holds_alternative<std::int64_t>(values_[i])) {
                statement.append(" AND ").append(columns_[i]).append("=").bind(values_[i]);
            }
        }
        return statement;
    }

    // How a value of column C is sent. Floats go in the form a standard output
    // stream gives them by default (six significant digits), as the records keep
    // 32-bit floats and their widened digits are noise.
    template <typename C>
    static Value toValue(const typename C::value_type& value)
    {
        if constexpr (C::valueType == ValueType::BLOB) {
            return Blob{value};
        } else if constexpr (C::valueType == ValueType::FLOATING) {
            return std::isfinite(value) ? std::strtod(Util::formatGeneral(value).c_str(), nullptr) : value;
        } else {
            return value;
        }
    }

private:
    template <typename C>
    static constexpr void checkColumn()
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        static_assert(!C::autoIncrement, "the database fills this column");
    }

    std::vector<std::string> columns_;
    std::vector<Value> values_;
};

} // namespace Velmora::DB
