#include "db/Statement.hpp"

#include <list>
#include <stdexcept>

#include <soci/soci.h>
#include <spdlog/spdlog.h>

#include "db/Connection.hpp"

namespace Velmora::DB {

namespace {

// Holds the bound values in the forms SOCI exchanges, at addresses that stay put
// while the statement runs.
class Bindings {
public:
    void attach(soci::statement& statement, const Value& value)
    {
        indicators_.push_back(soci::i_ok);
        soci::indicator& indicator = indicators_.back();
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Null>) {
                    indicator = soci::i_null;
                    statement.exchange(soci::use(integers_.emplace_back(0), indicator));
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    statement.exchange(soci::use(integers_.emplace_back(v), indicator));
                } else if constexpr (std::is_same_v<T, double>) {
                    statement.exchange(soci::use(doubles_.emplace_back(v), indicator));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    statement.exchange(soci::use(texts_.emplace_back(v), indicator));
                } else if constexpr (std::is_same_v<T, Util::TimePoint>) {
                    // SOCI's std::tm would drop the microseconds.
                    statement.exchange(soci::use(texts_.emplace_back(Util::formatSqlTimestamp(v)), indicator));
                } else {
                    statement.exchange(soci::use(texts_.emplace_back(v.bytes), indicator));
                }
            },
            value);
    }

private:
    std::list<soci::indicator> indicators_;
    std::list<long long> integers_;
    std::list<double> doubles_;
    std::list<std::string> texts_;
};

// SOCI's own message lists every bound value (a whole telemetry blob, say);
// callers log this text, so it carries the server's message and the statement
// with its placeholders only.
[[noreturn]] void rethrowWithoutValues(const soci::soci_error& e, const std::string& sql)
{
    throwDatabaseError(e, "MySQL error: Could not execute MySQL-statement: " + e.get_error_message() +
                              " (statement was >>" + sql + "<<)");
}

} // namespace

Statement& Statement::append(std::string_view sql)
{
    sql_ += sql;
    return *this;
}

Statement& Statement::bind(Value value)
{
    // The blob is sent as a binary string literal, so the connection's character
    // set never checks or converts its bytes.
    if (std::holds_alternative<Blob>(value)) {
        sql_ += "_binary ";
    }
    sql_ += ":v" + std::to_string(values_.size());
    values_.push_back(std::move(value));
    return *this;
}

long long Statement::execute(Connection& connection) const
{
    return connection.retrying([&] { return run(connection, 0, false, nullptr); });
}

std::vector<Row> Statement::fetch(Connection& connection, std::size_t columnCount, bool firstOnly) const
{
    std::vector<Row> rows;
    const RowHandler keep = [&rows](Row&& row) { rows.push_back(std::move(row)); };
    connection.retrying([&] {
        rows.clear(); // a try after a lost connection starts over
        return run(connection, columnCount, firstOnly, &keep);
    });
    return rows;
}

void Statement::forEachRow(Connection& connection, std::size_t columnCount, const RowHandler& onRow) const
{
    // Rows already handed over cannot be taken back, so a lost connection is
    // not waited out here: it reaches the caller.
    run(connection, columnCount, false, &onRow);
}

long long Statement::run(Connection& connection, std::size_t columnCount, bool firstOnly,
                         const RowHandler* onRow) const
{
    if (connection.debug()) {
        spdlog::debug("{}", sql_);
    }
    try {
        soci::statement statement(connection.session());
        // Every column is read as text: the MySQL client delivers text anyway, and
        // it keeps the microseconds of times and every byte of blobs.
        std::vector<std::string> fields(columnCount);
        std::vector<soci::indicator> indicators(columnCount, soci::i_ok);
        for (std::size_t i = 0; i < columnCount; ++i) {
            statement.exchange(soci::into(fields[i], indicators[i]));
        }
        Bindings bindings;
        for (const auto& value : values_) {
            bindings.attach(statement, value);
        }
        statement.alloc();
        statement.prepare(sql_);
        statement.define_and_bind();

        bool hasRow = statement.execute(true);
        while (hasRow && onRow != nullptr) {
            std::vector<std::optional<std::string>> row(columnCount);
            for (std::size_t i = 0; i < columnCount; ++i) {
                if (indicators[i] != soci::i_null) {
                    row[i] = fields[i];
                }
            }
            (*onRow)(Row(std::move(row)));
            if (firstOnly) {
                break;
            }
            hasRow = statement.fetch();
        }
        return statement.get_affected_rows();
    } catch (const soci::soci_error& e) {
        rethrowWithoutValues(e, sql_);
    }
}

std::vector<Row> Statement::fetchAll(Connection& connection, std::size_t columnCount) const
{
    return fetch(connection, columnCount, false);
}

std::optional<Row> Statement::fetchFirst(Connection& connection, std::size_t columnCount) const
{
    auto rows = fetch(connection, columnCount, true);
    if (rows.empty()) {
        return std::nullopt;
    }
    return std::move(rows.front());
}

} // namespace Velmora::DB
