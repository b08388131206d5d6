#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/Row.hpp"
#include "db/Statement.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::DB {

// Rows of any statement read by position, for the tests and benchmarks that
// look at what the server holds or answers (a count, a whole table, EXPLAIN,
// the rows themselves). The programs have no such reading: they read rows by
// column name (see Row), and only this support code defines this friend.
struct PositionalReading {
    static std::vector<Row> fetchAll(const Statement& statement, Connection& connection, std::size_t columnCount)
    {
        return statement.fetchAll(connection, columnCount);
    }
    static std::optional<Row> fetchFirst(const Statement& statement, Connection& connection,
                                         std::size_t columnCount)
    {
        return statement.fetchFirst(connection, columnCount);
    }
    static void forEachRow(const Statement& statement, Connection& connection, std::size_t columnCount,
                           const Statement::RowHandler& onRow)
    {
        statement.forEachRow(connection, columnCount, onRow);
    }

    static bool isNull(const Row& row, std::size_t index) { return row.isNull(index); }
    static std::int64_t integer(const Row& row, std::size_t index, bool nullable)
    {
        return row.integer(index, nullable);
    }
    static double floating(const Row& row, std::size_t index, bool nullable) { return row.floating(index, nullable); }
    static std::string text(const Row& row, std::size_t index, bool nullable) { return row.text(index, nullable); }
    static Util::TimePoint timePoint(const Row& row, std::size_t index, bool nullable)
    {
        return row.timePoint(index, nullable);
    }
};

} // namespace Velmora::DB

namespace Velmora::TestSupport {

// One row read by position: it owns its fields, or views a row that outlives
// it (the row a row handler is given).
class RawRow {
public:
    explicit RawRow(DB::Row row) : owned_(std::move(row)) {}
    static RawRow viewing(const DB::Row& row) { return RawRow(&row); }

    std::size_t size() const { return row().size(); }
    bool isNull(std::size_t index) const { return DB::PositionalReading::isNull(row(), index); }
    std::int64_t integer(std::size_t index, bool nullable) const
    {
        return DB::PositionalReading::integer(row(), index, nullable);
    }
    double floating(std::size_t index, bool nullable) const
    {
        return DB::PositionalReading::floating(row(), index, nullable);
    }
    std::string text(std::size_t index, bool nullable) const
    {
        return DB::PositionalReading::text(row(), index, nullable);
    }
    Util::TimePoint timePoint(std::size_t index, bool nullable) const
    {
        return DB::PositionalReading::timePoint(row(), index, nullable);
    }

private:
    explicit RawRow(const DB::Row* viewed) : viewed_(viewed) {}
    const DB::Row& row() const { return viewed_ != nullptr ? *viewed_ : *owned_; }

    std::optional<DB::Row> owned_;
    const DB::Row* viewed_ = nullptr;
};

// Every row of `statement`, whose select list has `columnCount` columns.
inline std::vector<RawRow> rawRows(const DB::Statement& statement, DB::Connection& connection,
                                   std::size_t columnCount)
{
    std::vector<RawRow> rows;
    for (DB::Row& row : DB::PositionalReading::fetchAll(statement, connection, columnCount)) {
        rows.emplace_back(std::move(row));
    }
    return rows;
}

// The first row of `statement`, or nothing when it finds none.
inline std::optional<RawRow> firstRawRow(const DB::Statement& statement, DB::Connection& connection,
                                         std::size_t columnCount)
{
    auto row = DB::PositionalReading::fetchFirst(statement, connection, columnCount);
    if (!row) {
        return std::nullopt;
    }
    return RawRow(std::move(*row));
}

// Each row of `statement` as it is read, viewed in place (see Statement::forEachRow).
inline void forEachRawRow(const DB::Statement& statement, DB::Connection& connection, std::size_t columnCount,
                          const std::function<void(const RawRow&)>& onRow)
{
    DB::PositionalReading::forEachRow(statement, connection, columnCount,
                                      [&onRow](const DB::Row& row) { onRow(RawRow::viewing(row)); });
}

} // namespace Velmora::TestSupport
