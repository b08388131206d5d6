#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/Row.hpp"
#include "util/TimeUtil.hpp"

namespace soci {
class statement;
}

namespace Velmora::DB {

class Connection;

// Raw bytes for a blob column; sent as binary so no character set touches them.
struct Blob {
    std::string bytes;
};

// SQL NULL.
struct Null {};

using Value = std::variant<Null, std::int64_t, double, std::string, Util::TimePoint, Blob>;

// One SQL statement: trusted text built from the table descriptors, with every
// value bound (never spliced into the text). `bind` appends the placeholder
// where the value goes:
//
//     DB::Statement st("SELECT " + DB::qualified<car_t_::car_id>() + " FROM `car` WHERE ");
//     st.append(DB::qualified<car_t_::name>()).append("=").bind(name);
class Statement {
public:
    Statement() = default;
    explicit Statement(std::string sql) : sql_(std::move(sql)) {}

    Statement& append(std::string_view sql);
    Statement& bind(Value value);

    const std::string& sql() const { return sql_; }
    const std::vector<Value>& values() const { return values_; }

    // Runs the statement; returns the number of rows it changed. Errors are
    // std::runtime_error with the server's message and the statement text,
    // never the bound values; DB::ConnectionLost when the connection is gone,
    // DB::TransientRefusal when the server refuses for now (see Connection.hpp).
    // With the connection's retry policy, such a failure outside a transaction
    // is waited out and the statement (or query) sent again.
    long long execute(Connection& connection) const;
    // Runs a query whose select list has `columnCount` columns; the text of
    // every field of every row, read alike: each field as its length, a colon
    // and its bytes, NULL as "N;", each row ended by a line feed. Two results
    // give the same text only when they hold the same fields; no field is
    // picked out of it.
    std::string resultText(Connection& connection, std::size_t columnCount) const;

    // Each row handed over by `forEachRow`.
    using RowHandler = std::function<void(const Row&)>;

private:
    // The rows of a query, to be read by position: for the readers by column
    // name (SelectList, a table's rows), the commit check (whether its marked
    // row is found) and the tests' support code; the rest of the programs
    // cannot reach them (see Row).
    template <typename... Columns>
    friend struct SelectList;
    template <typename T>
    friend std::vector<TableRow<T>> fetchTableRows(const Statement& statement, Connection& connection);
    template <typename T>
    friend std::optional<TableRow<T>> fetchFirstTableRow(const Statement& statement, Connection& connection);
    friend class CommitCheck;
    friend struct PositionalReading;

    // Runs a query whose select list has `columnCount` columns; returns every row.
    std::vector<Row> fetchAll(Connection& connection, std::size_t columnCount) const;
    // The first row only (the rest is not decoded); empty when there is none.
    std::optional<Row> fetchFirst(Connection& connection, std::size_t columnCount) const;
    // Runs a query and hands each row to `onRow` as it is read, without copying
    // it: the row views the client's buffers and is valid during the call only
    // (a copy of it is an owning row). The whole result has arrived before the
    // first row is handed over, so a lost connection is waited out as in
    // fetchAll. An exception of `onRow` ends the query and reaches the caller.
    void forEachRow(Connection& connection, std::size_t columnCount, const RowHandler& onRow) const;

    std::vector<Row> fetch(Connection& connection, std::size_t columnCount, bool firstOnly) const;
    long long run(Connection& connection, std::size_t columnCount, bool firstOnly, const RowHandler* onRow) const;
    void handRows(soci::statement& statement, std::size_t columnCount, bool firstOnly,
                  const RowHandler& onRow) const;

    std::string sql_;
    std::vector<Value> values_;
};

} // namespace Velmora::DB
