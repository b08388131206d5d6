/*
 * Wraps one SOCI MySQL session and rides out transient failures for its callers. begin, commit and
 * rollback keep `inTransaction_` and feed the commit check with the server thread id of each
 * transaction. After a failure, readyToRunAgain counts it, asks the retry policy for a wait and
 * records the lost try. It then either rolls back and pauses after a refusal, or pauses and
 * reconnects after a lost connection. executeRaw and the thread and insert ids go straight to the
 * native MySQL handle beneath the session.
 */
#include "db/Connection.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <spdlog/spdlog.h>

#include "db/Transaction.hpp"

namespace Velmora::DB {

namespace {

// Throws rather than return null when no backend or native connection is left, as after a failed
// reconnect.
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

// Client errors of a server that is not there: no socket, nobody listening,
// an unknown host.
constexpr unsigned NO_SOCKET_ERROR = 2002;
constexpr unsigned NO_LISTENER_ERROR = 2003;
constexpr unsigned UNKNOWN_HOST_ERROR = 2005;
constexpr unsigned DEFAULT_TCP_PORT = 3306;

// What a failed connect adds for the operator: the server it tried, the keys
// that set it and, when nobody answered, what to check first.
std::string whereToLook(const ConnectionConfig& config, unsigned error)
{
    // Port 0 shows the default: host "db" gives "db:3306", while "localhost" with port 0 names the
    // default socket instead.
    std::string server = config.host + ":" + std::to_string(config.port == 0 ? DEFAULT_TCP_PORT : config.port);
    if (config.port == 0 && config.host == "localhost") {
        server = "localhost (the client library's default socket)";
    }
    // Only these three client errors add the hint; any other error, such as refused credentials,
    // gets the plain server text.
    const bool unreachable = error == NO_SOCKET_ERROR || error == NO_LISTENER_ERROR || error == UNKNOWN_HOST_ERROR;
    return "(database server " + server + ", set by \"database.host\" and \"database.port\"" +
           (unreachable ? "; check that the database server runs)" : ")");
}

// Runs one transaction step, turning a transient failure into its error.
template <typename Step>
void transactionStep(Step&& step)
{
    // Only SOCI errors go through throwDatabaseError, which sorts transient ones from the rest;
    // any other exception passes through unchanged.
    try {
        step();
    } catch (const soci::soci_error& e) {
        throwDatabaseError(e, e.what());
    }
}

} // namespace

Connection::Connection(const ConnectionConfig& config) : debug_(config.debug)
{
    try {
        session_ = std::make_unique<soci::session>(soci::mysql, sociConnectString(config));
    } catch (const soci::soci_error& e) {
        // The server's own text only: SOCI's context could name the connection string.
        throw std::runtime_error("Cannot connect to the database: " + e.get_error_message() + " " +
                                 whereToLook(config, serverErrorNumber(e)));
    }
}

Connection::~Connection()
{
    // A destructor must not throw, so a failed rollback is only logged.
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
    // A reconnect is tried here only when the backend is gone entirely; its failure becomes
    // ConnectionLost, so the retry loop treats it as a lost connection.
    if (session_->get_backend() == nullptr) {
        // A failed reconnect left no connection behind.
        try {
            session_->reconnect();
        } catch (const std::exception& e) {
            throw ConnectionLost("The database connection is not open: " + errorText(e));
        }
    }
    return *session_;
}

bool Connection::reconnectAfterLoss(const std::exception& cause, std::chrono::milliseconds delay, RetryCount& tries)
{
    // The open transaction died with the connection, so the flag is cleared before waiting.
    inTransaction_ = false;
    std::string reason = errorText(cause);
    for (int attempt = 1;; ++attempt) {
        if (warnings_.mayWarn(retryPolicy_.warningInterval)) {
            spdlog::warn("Lost the database connection ({}); reconnecting in {} ms, attempt {}", reason,
                         delay.count(), attempt);
        }
        if (!retryPolicy_.pause(delay)) {
            break;
        }
        try {
            session_->reconnect();
            spdlog::info("Reconnected to the database after {} attempt(s)", attempt);
            return true;
        } catch (const std::exception& e) {
            reason = errorText(e);
        }
        // A failed reconnect counts as a further failure and loss. With `lossReruns` 1,
        // readyToRunAgain has already raised `losses` to 1 (1 <= 1, allowed); one failed reconnect
        // makes it 2, and the policy stops.
        ++tries.failures;
        ++tries.losses;
        const std::optional<std::chrono::milliseconds> next = retryPolicy_.waitBeforeRerun(tries, false);
        if (!next) {
            break;
        }
        delay = *next;
    }
    // The shutdown message appears only when the policy went inactive; a used-up limit returns
    // false quietly.
    if (!retryPolicy_.active()) {
        spdlog::warn("Stopped reconnecting to the database: shutting down");
    }
    return false;
}

bool Connection::recoverFromRefusal(const TransientRefusal& refusal, std::chrono::milliseconds delay, int attempt)
{
    if (inTransaction_) {
        // The server may have undone only the refused statement (a lock wait timeout).
        try {
            rollback();
        } catch (const std::exception& e) {
            spdlog::debug("Rollback after a refusal failed: {}", e.what());
        }
    }
    inTransaction_ = false;
    if (warnings_.mayWarn(retryPolicy_.warningInterval)) {
        spdlog::warn("The database refused the transaction for now ({}); running it again in {} ms, attempt {}",
                     errorText(refusal), delay.count(), attempt);
    }
    if (!retryPolicy_.pause(delay)) {
        return false;
    }
    // A failed reconnect is only logged: the next try meets the missing backend in session() and
    // goes down the lost-connection path.
    if (refusal.needsNewConnection()) {
        try {
            session_->reconnect();
        } catch (const std::exception& e) {
            // The next try finds the connection gone and waits for it.
            spdlog::debug("Reconnecting after a refusal failed: {}", errorText(e));
        }
    }
    return true;
}

bool Connection::readyToRunAgain(const TransientError& error, RetryCount& tries)
{
    // Refusals and losses are told apart by dynamic type; only losses raise `losses`, which the
    // loss limit weighs.
    const auto* refusal = dynamic_cast<const TransientRefusal*>(&error);
    ++tries.failures;
    if (refusal == nullptr) {
        ++tries.losses;
    }
    const std::optional<std::chrono::milliseconds> delay = retryPolicy_.waitBeforeRerun(tries, refusal != nullptr);
    if (!delay) {
        return false;
    }
    // Records the server thread of this try so landed() can wait for it; `serverThreadId_` changes
    // only at the next begin.
    commitCheck_.failed();
    if (refusal != nullptr) {
        return recoverFromRefusal(*refusal, *delay, tries.failures);
    }
    return reconnectAfterLoss(error, *delay, tries);
}

void Connection::markTransaction(const Statement& landed)
{
    // Outside a transaction, a mark is ignored.
    if (inTransaction_) {
        commitCheck_.mark(landed);
    }
}

bool Connection::lastTransactionLanded()
{
    return commitCheck_.landed(*this, retryPolicy_.settleLimit);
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
    // The flag is set only after the server began the transaction, and the thread id is read
    // afterwards from the same session.
    transactionStep([this] { session().begin(); });
    inTransaction_ = true;
    savepointDepth_ = 0;
    commitCheck_.began(mysql_thread_id(nativeHandle(*session_)));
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
    transactionStep([this] { session_->commit(); });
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
    // Cleared before the step, so a failing rollback does not leave the flag set for the
    // destructor to roll back again.
    inTransaction_ = false;
    transactionStep([this] { session_->rollback(); });
}

void Connection::runTransaction(const std::function<void()>& work)
{
    std::optional<Transaction> transaction;
    DB::runTransaction(*this, transaction, work);
}

std::int64_t Connection::lastInsertId()
{
    // The id generated by the latest insert on this native connection.
    return static_cast<std::int64_t>(mysql_insert_id(nativeHandle(*session_)));
}

void Connection::executeRaw(std::string_view sql)
{
    MYSQL* handle = nativeHandle(*session_);
    if (debug_) {
        spdlog::debug("{}", sql);
    }
    // The explicit length means `sql` need not be null-terminated.
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) {
        throwNativeError(handle);
    }
    // Any result set is stored and freed so the connection is ready for the next statement; no
    // result while the statement had fields means storing it failed.
    if (MYSQL_RES* result = mysql_store_result(handle)) {
        mysql_free_result(result);
    } else if (mysql_field_count(handle) != 0) {
        throwNativeError(handle);
    }
}

} // namespace Velmora::DB
