#include "db/Connection.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <spdlog/spdlog.h>

#include "db/Statement.hpp"
#include "db/Transaction.hpp"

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

// Server errors that also mean the connection is gone, besides those SOCI
// already files as connection errors.
constexpr unsigned SERVER_SHUTDOWN_ERROR = 1053;
constexpr unsigned CONNECTION_KILLED_ERROR = 1927;
constexpr unsigned SERVER_LOST_EXTENDED_ERROR = 2055;
constexpr unsigned CLIENT_INTERACTION_TIMEOUT_ERROR = 4031;

// Refusals for now: the transaction is worth running again.
constexpr unsigned UNKNOWN_COMMAND_ERROR = 1047; // a cluster node not ready ("WSREP has not yet prepared node")
constexpr unsigned ERROR_DURING_COMMIT = 1180;
constexpr unsigned LOCK_WAIT_TIMEOUT_ERROR = 1205;
constexpr unsigned DEADLOCK_ERROR = 1213;

// How long to wait between two looks at an old connection that is still busy.
constexpr std::chrono::milliseconds SETTLE_POLL{20};

std::optional<unsigned> serverErrorNumber(const soci::soci_error& error)
{
    const auto* mysql = dynamic_cast<const soci::mysql_soci_error*>(&error);
    if (mysql == nullptr) {
        return std::nullopt;
    }
    return static_cast<unsigned>(mysql->err_num_);
}

// The text of an error: SOCI's context of a failed connect could name the
// connection string, so only its own message is taken.
std::string errorText(const std::exception& error)
{
    if (const auto* soci = dynamic_cast<const soci::soci_error*>(&error)) {
        return soci->get_error_message();
    }
    return error.what();
}

// Client errors of a server that is not there: no socket, nobody listening,
// an unknown host.
constexpr unsigned NO_SOCKET_ERROR = 2002;
constexpr unsigned NO_LISTENER_ERROR = 2003;
constexpr unsigned UNKNOWN_HOST_ERROR = 2005;
constexpr unsigned DEFAULT_TCP_PORT = 3306;

// What a failed connect adds for the operator: the server it tried, the keys
// that set it and, when nobody answered, what to check first.
std::string whereToLook(const ConnectionConfig& config, std::optional<unsigned> error)
{
    std::string server = config.host + ":" + std::to_string(config.port == 0 ? DEFAULT_TCP_PORT : config.port);
    if (config.port == 0 && config.host == "localhost") {
        server = "localhost (the client library's default socket)";
    }
    const bool unreachable = error == NO_SOCKET_ERROR || error == NO_LISTENER_ERROR || error == UNKNOWN_HOST_ERROR;
    return "(database server " + server + ", set by \"database.host\" and \"database.port\"" +
           (unreachable ? "; check that the database server runs)" : ")");
}

// Runs one transaction step, turning a transient failure into its error.
template <typename Step>
void transactionStep(Step&& step)
{
    try {
        step();
    } catch (const soci::soci_error& e) {
        throwDatabaseError(e, e.what());
    }
}

} // namespace

bool ConnectionLost::isLoss(const soci::soci_error& error)
{
    if (error.get_error_category() == soci::soci_error::connection_error) {
        return true;
    }
    const std::optional<unsigned> number = serverErrorNumber(error);
    return number == SERVER_SHUTDOWN_ERROR || number == CONNECTION_KILLED_ERROR ||
           number == SERVER_LOST_EXTENDED_ERROR || number == CLIENT_INTERACTION_TIMEOUT_ERROR;
}

bool TransientRefusal::isRefusal(const soci::soci_error& error, bool& needsNewConnection)
{
    const std::optional<unsigned> number = serverErrorNumber(error);
    needsNewConnection = number == UNKNOWN_COMMAND_ERROR;
    return number == UNKNOWN_COMMAND_ERROR || number == ERROR_DURING_COMMIT || number == LOCK_WAIT_TIMEOUT_ERROR ||
           number == DEADLOCK_ERROR;
}

void throwDatabaseError(const soci::soci_error& error, std::string message)
{
    if (ConnectionLost::isLoss(error)) {
        throw ConnectionLost(message);
    }
    bool needsNewConnection = false;
    if (TransientRefusal::isRefusal(error, needsNewConnection)) {
        throw TransientRefusal(message, needsNewConnection);
    }
    throw std::runtime_error(message);
}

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

bool Connection::retriesLostConnections() const
{
    return retryPolicy_.keepTrying != nullptr && retryPolicy_.keepTrying->load();
}

bool Connection::mayWarn()
{
    const auto now = std::chrono::steady_clock::now();
    if (warnedOnce_ && now - lastOutageWarning_ < retryPolicy_.warningInterval) {
        return false;
    }
    warnedOnce_ = true;
    lastOutageWarning_ = now;
    return true;
}

bool Connection::pause(std::chrono::milliseconds delay) const
{
    // Slept in short slices, so a stopping writer does not wait out a long delay.
    const auto wakeUp = std::chrono::steady_clock::now() + delay;
    while (retriesLostConnections() && std::chrono::steady_clock::now() < wakeUp) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), wakeUp - std::chrono::steady_clock::now()));
    }
    return retriesLostConnections();
}

bool Connection::reconnectAfterLoss(const std::exception& cause)
{
    inTransaction_ = false;
    std::string reason = errorText(cause);
    std::chrono::milliseconds delay = retryPolicy_.firstDelay;
    for (int attempt = 1; retriesLostConnections(); ++attempt) {
        if (mayWarn()) {
            spdlog::warn("Lost the database connection ({}); reconnecting in {} ms, attempt {}", reason,
                         delay.count(), attempt);
        }
        if (!pause(delay)) {
            break;
        }
        try {
            session_->reconnect();
            spdlog::info("Reconnected to the database after {} attempt(s)", attempt);
            return true;
        } catch (const std::exception& e) {
            reason = errorText(e);
        }
        delay = std::min(delay * 2, retryPolicy_.maxDelay);
    }
    spdlog::warn("Stopped reconnecting to the database: shutting down");
    return false;
}

bool Connection::readyToRunAgain(const TransientError& error, int attempt)
{
    if (!retriesLostConnections()) {
        return false;
    }
    lostThreadId_ = serverThreadId_;
    const auto* refusal = dynamic_cast<const TransientRefusal*>(&error);
    if (refusal == nullptr) {
        return reconnectAfterLoss(error);
    }
    if (inTransaction_) {
        // The server may have undone only the refused statement (a lock wait timeout).
        try {
            rollback();
        } catch (const std::exception& e) {
            spdlog::debug("Rollback after a refusal failed: {}", e.what());
        }
    }
    inTransaction_ = false;
    const std::chrono::milliseconds delay =
        std::min(retryPolicy_.firstDelay * (1 << std::min(attempt - 1, 10)), retryPolicy_.maxDelay);
    if (mayWarn()) {
        spdlog::warn("The database refused the transaction for now ({}); running it again in {} ms, attempt {}",
                     errorText(error), delay.count(), attempt);
    }
    if (!pause(delay)) {
        return false;
    }
    if (refusal->needsNewConnection()) {
        try {
            session_->reconnect();
        } catch (const std::exception& e) {
            // The next try finds the connection gone and waits for it.
            spdlog::debug("Reconnecting after a refusal failed: {}", errorText(e));
        }
    }
    return true;
}

void Connection::markTransaction(const Statement& landed)
{
    if (inTransaction_ && !landedMark_) {
        landedMark_ = std::make_unique<Statement>(landed);
    }
}

void Connection::settle(unsigned long id)
{
    // The server may still be committing on the connection it lost (a kill
    // does not wait for it): its outcome shows only once it is idle or gone.
    Statement busy("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ");
    busy.bind(static_cast<std::int64_t>(id)).append(" AND ID <> CONNECTION_ID() AND COMMAND <> 'Sleep'");
    const auto giveUp = std::chrono::steady_clock::now() + retryPolicy_.settleLimit;
    while (busy.fetchFirst(*this, 1)->text(0, false) != "0") {
        if (std::chrono::steady_clock::now() >= giveUp) {
            spdlog::warn("The database still works on the connection that lost a commit; looking for its rows now");
            return;
        }
        std::this_thread::sleep_for(SETTLE_POLL);
    }
}

bool Connection::trySessionSetting(std::string_view sql)
{
    try {
        executeRaw(sql);
        return true;
    } catch (const std::exception& e) {
        // A server without the setting (no cluster support): the plain read is all there is.
        spdlog::debug("{} not applied: {}", sql, errorText(e));
        return false;
    }
}

bool Connection::lastTransactionLanded()
{
    if (!landedMark_) {
        return false;
    }
    const std::unique_ptr<Statement> mark = std::move(landedMark_);
    if (lostThreadId_ != 0) {
        settle(lostThreadId_);
    }
    // Behind a proxy the new connection may sit on another node of a cluster,
    // which applies the cut-off commit a moment later: a causal read waits for it.
    const bool causal = trySessionSetting("SET SESSION wsrep_sync_wait = 1");
    const bool landed = mark->fetchFirst(*this, 1).has_value();
    if (causal) {
        trySessionSetting("SET SESSION wsrep_sync_wait = DEFAULT");
    }
    spdlog::info(landed ? "The commit cut off with the database connection had landed: not run again"
                        : "The commit cut off with the database connection had not landed: running it again");
    return landed;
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
    transactionStep([this] { session().begin(); });
    inTransaction_ = true;
    savepointDepth_ = 0;
    landedMark_.reset();
    serverThreadId_ = mysql_thread_id(nativeHandle(*session_));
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
