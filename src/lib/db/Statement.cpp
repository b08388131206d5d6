#include "db/Statement.hpp"

#include <exception>
#include <list>
#include <stdexcept>

#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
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
    const RowHandler keep = [&rows](const Row& row) { rows.push_back(row); };
    connection.retrying([&] {
        rows.clear(); // a try after a lost connection starts over
        return run(connection, columnCount, firstOnly, &keep);
    });
    return rows;
}

void Statement::forEachRow(Connection& connection, std::size_t columnCount, const RowHandler& onRow) const
{
    // Rows are handed over only once the whole result has arrived, so a lost
    // connection is met before the first row and the query can be sent again.
    // What `onRow` throws ends the query as it is, never sent again.
    struct HandlerFailed {
        std::exception_ptr error;
    };
    const RowHandler guarded = [&onRow](const Row& row) {
        try {
            onRow(row);
        } catch (...) {
            throw HandlerFailed{std::current_exception()};
        }
    };
    try {
        connection.retrying([&] { return run(connection, columnCount, false, &guarded); });
    } catch (const HandlerFailed& failed) {
        std::rethrow_exception(failed.error);
    }
}

long long Statement::run(Connection& connection, std::size_t columnCount, bool firstOnly,
                         const RowHandler* onRow) const
{
    if (connection.debug()) {
        spdlog::debug("{}", sql_);
    }
    try {
        soci::statement statement(connection.session());
        Bindings bindings;
        for (const auto& value : values_) {
            bindings.attach(statement, value);
        }
        statement.alloc();
        statement.prepare(sql_);
        statement.define_and_bind();
        statement.execute(true);
        if (onRow != nullptr) {
            handRows(statement, columnCount, firstOnly, *onRow);
        }
        return statement.get_affected_rows();
    } catch (const soci::soci_error& e) {
        rethrowWithoutValues(e, sql_);
    }
}

void Statement::handRows(soci::statement& statement, std::size_t columnCount, bool firstOnly,
                         const RowHandler& onRow) const
{
    // The client holds the whole result once the statement ran; its rows are
    // read in place, every field as the server's text (which keeps the
    // microseconds of times and every byte of blobs), nothing copied. Every
    // Connection is a session of SOCI's MySQL backend.
    auto* backend = static_cast<soci::mysql_statement_backend*>(statement.get_backend());
    MYSQL_RES* result = backend->result_;
    if (result == nullptr) {
        return;
    }
    if (mysql_num_fields(result) < columnCount) {
        throw std::runtime_error("MySQL error: the statement gives " + std::to_string(mysql_num_fields(result)) +
                                 " columns, not " + std::to_string(columnCount) + " (statement was >>" + sql_ +
                                 "<<)");
    }
    mysql_data_seek(result, 0);
    while (MYSQL_ROW fields = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        onRow(Row::view(fields, lengths, columnCount));
        if (firstOnly) {
            return;
        }
    }
}

std::string Statement::resultText(Connection& connection, std::size_t columnCount) const
{
    std::string text;
    forEachRow(connection, columnCount, [&text, columnCount](const Row& row) {
        for (std::size_t i = 0; i < columnCount; ++i) {
            if (row.isNull(i)) {
                text += "N;";
                continue;
            }
            const std::string value = row.text(i, false);
            text += std::to_string(value.size());
            text += ':';
            text += value;
        }
        text += '\n';
    });
    return text;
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
