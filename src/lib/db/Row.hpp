#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/Column.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {

// One fetched row. Every field arrives as the server's text (or NULL); the typed
// readers convert it and apply the NULL rule: NULL in a nullable column gives the
// type's empty value (0, 0.0, empty text, the epoch, no bytes), NULL in a column
// that is not nullable throws std::runtime_error "accessing value of NULL field".
class Row {
public:
    explicit Row(std::vector<std::optional<std::string>> fields) : fields_(std::move(fields)) {}

    std::size_t size() const { return fields_.size(); }
    bool isNull(std::size_t index) const;

    std::int64_t integer(std::size_t index, bool nullable) const;
    double floating(std::size_t index, bool nullable) const;
    std::string text(std::size_t index, bool nullable) const; // also blobs: the bytes as they are
    Util::TimePoint timePoint(std::size_t index, bool nullable) const;

    // The field at `index` read as column C says (type and nullability).
    template <typename C>
    typename C::value_type get(std::size_t index) const
    {
        if constexpr (C::valueType == ValueType::INTEGER) {
            return integer(index, C::nullable);
        } else if constexpr (C::valueType == ValueType::FLOATING) {
            return floating(index, C::nullable);
        } else if constexpr (C::valueType == ValueType::TIME_POINT) {
            return timePoint(index, C::nullable);
        } else {
            return text(index, C::nullable);
        }
    }

private:
    // The field's text, or nothing for NULL (after the NULL rule check).
    const std::optional<std::string>& field(std::size_t index, bool nullable) const;

    std::vector<std::optional<std::string>> fields_;
};

// A row of a `SELECT` of all columns of table T in table order.
template <typename T>
class TableRow {
public:
    explicit TableRow(Row row) : row_(std::move(row)) {}

    template <typename C>
    typename C::value_type get() const
    {
        static_assert(std::is_same_v<typename C::table, T>, "column of another table");
        return row_.get<C>(T::template indexOf<C>());
    }
    const Row& row() const { return row_; }

private:
    Row row_;
};

} // namespace Velmora::DB
