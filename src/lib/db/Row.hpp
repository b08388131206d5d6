#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Column.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {

template <typename... Columns>
struct SelectList;
template <typename T>
class TableRow;
class Statement;
// The tests' reading of rows by position; defined by their support code only.
struct PositionalReading;

// One fetched row. Every field arrives as the server's text (or NULL); the typed
// readers convert it and apply the NULL rule: NULL in a nullable column gives the
// type's empty value (0, 0.0, empty text, the epoch, no bytes), NULL in a column
// that is not nullable throws std::runtime_error "accessing value of NULL field".
//
// A row either owns its fields (all of them in one buffer, one allocation) or
// views fields that live elsewhere, the client library's buffers of the row
// being read (Row::view): such a row is valid only while that row is, and a
// copy or a move of it owns its fields, so a row that is kept is always safe.
//
// Its fields are read by position only inside the database layer: the rest of
// the programs read a row through a list that names its columns (SelectList,
// or TableRow for a table's own columns), so a column added to a statement
// never moves a value into another's place. The compiler holds them to it:
// the positional readers are private, open only to those readers, to the
// statement that reads the rows, and to the tests' support code.
class Row {
public:
    explicit Row(const std::vector<std::optional<std::string>>& fields);
    // A row over `count` fields at `fields` (nullptr for NULL) of `lengths` bytes.
    static Row view(const char* const* fields, const unsigned long* lengths, std::size_t count);

    Row(const Row& other);
    Row(Row&& other) noexcept;
    Row& operator=(const Row& other);
    Row& operator=(Row&& other) noexcept;
    ~Row() = default;

    std::size_t size() const { return size_; }

private:
    template <typename... Columns>
    friend struct SelectList;
    template <typename T>
    friend class TableRow;
    friend class Statement;
    friend struct PositionalReading;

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

    Row() = default;
    // The owned form of the fields this row views or owns.
    void pack(const Row& from);
    // The field's bytes, or nothing for NULL.
    std::optional<std::string_view> raw(std::size_t index) const;
    // The field's bytes, or nothing for NULL (after the NULL rule check).
    std::optional<std::string_view> field(std::size_t index, bool nullable) const;

    // Owned: a table of `size_` entries (offset and length, NULL_LENGTH for
    // NULL) followed by the fields' bytes.
    std::string packed_;
    // Viewed: the client's field pointers and lengths.
    const char* const* viewFields_ = nullptr;
    const unsigned long* viewLengths_ = nullptr;
    std::size_t size_ = 0;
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

private:
    Row row_;
};

} // namespace Velmora::DB
