#include "db/Connection.hpp"

#include <stdexcept>
#include <string>

#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <spdlog/spdlog.h>

namespace Velmora::DB {

namespace {

MYSQL* nativeHandle(soci::session& session)
{
    // Only the MySQL backend is ever opened (see the constructor).
    auto* backend = static_cast<soci::mysql_session_backend*>(session.get_backend());
    if (backend == nullptr || backend->conn_ == nullptr) {
        throw std::runtime_error("The database connection is not open");
    }
    return backend->conn_;
}

[[noreturn]] void throwNativeError(MYSQL* handle)
{
    throw std::runtime_error(std::string("MySQL error: Could not execute MySQL-statement: ") + mysql_error(handle));
}

} // namespace

Connection::Connection(const ConnectionConfig& config) : debug_(config.debug)
{
    try {
        session_ = std::make_unique<soci::session>(soci::mysql, sociConnectString(config));
    } catch (const soci::soci_error& e) {
        // The server's own text only: SOCI's context could name the connection string.
        throw std::runtime_error("Cannot connect to the database: " + e.get_error_message());
    }
}

Connection::~Connection()
{
    if (inTransaction_) {
        try {
            rollback();
        } catch (const std::exception& e) {
            spdlog::warn("Rollback on closing the database connection failed: {}", e.what());
        }
    }
}

soci::session& Connection::session()
{
    return *session_;
}

bool Connection::isConnected()
{
    return session_->is_connected();
}

void Connection::reconnect()
{
    inTransaction_ = false;
    try {
        session_->reconnect();
    } catch (const soci::soci_error& e) {
        throw std::runtime_error("Cannot connect to the database: " + e.get_error_message());
    }
}

void Connection::begin()
{
    if (inTransaction_) {
        throw std::logic_error("Cannot have more than one open transaction per connection");
    }
    if (debug_) {
        spdlog::debug("START TRANSACTION");
    }
    session_->begin();
    inTransaction_ = true;
}

void Connection::commit()
{
    if (!inTransaction_) {
        throw std::logic_error("Cannot commit a finished or failed transaction");
    }
    if (debug_) {
        spdlog::debug("COMMIT");
    }
    // A failed COMMIT leaves the transaction open for the caller's rollback.
    session_->commit();
    inTransaction_ = false;
}

void Connection::rollback()
{
    if (!inTransaction_) {
        throw std::logic_error("Cannot rollback a finished or failed transaction");
    }
    if (debug_) {
        spdlog::debug("ROLLBACK");
    }
    inTransaction_ = false;
    session_->rollback();
}

std::int64_t Connection::lastInsertId()
{
    return static_cast<std::int64_t>(mysql_insert_id(nativeHandle(*session_)));
}

void Connection::executeRaw(std::string_view sql)
{
    MYSQL* handle = nativeHandle(*session_);
    if (debug_) {
        spdlog::debug("{}", sql);
    }
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) {
        throwNativeError(handle);
    }
    if (MYSQL_RES* result = mysql_store_result(handle)) {
        mysql_free_result(result);
    } else if (mysql_field_count(handle) != 0) {
        throwNativeError(handle);
    }
}

} // namespace Velmora::DB
