/*
 * Runs a record's database work in the right scope: a new transaction when the connection has
 * none, a savepoint inside an open one, or no wrapper for a single statement inside an open one.
 * Each path turns an ordinary exception into a critical log line and a false result. Inside an
 * open transaction a transient error is rethrown, so the transaction's owner decides what happens
 * to the whole.
 */
#include "model/ModelBase.hpp"

#include <optional>
#include <sstream>

#include <spdlog/spdlog.h>

#include "db/Transaction.hpp"

namespace Velmora::Model {

std::string ModelBase::toString() const
{
    std::ostringstream out;
    // The virtual write fills the stream, so each subclass's own output is what this returns.
    write(out);
    return out.str();
}

namespace {

// One record of several in the caller's transaction.
bool runInSavepoint(DB::Connection& connection, const std::function<void()>& work)
{
    DB::Savepoint savepoint(connection);
    try {
        work();
        // On the transient path the savepoint is released before rethrowing, so no savepoint is
        // left pending when the owner handles the error.
        savepoint.release();
        return true;
    } catch (const DB::TransientError&) {
        // The transaction failed for now as a whole: its owner deals with it.
        savepoint.release();
        throw;
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        savepoint.rollback();
        return false;
    }
}

} // namespace

bool ModelBase::runInTransaction(DB::Connection& connection, const std::function<void()>& work)
{
    if (connection.inTransaction()) {
        return runInSavepoint(connection, work);
    }
    // Held in an optional so the catch block can tell whether runTransaction opened one, and roll
    // back only a transaction that is still open.
    std::optional<DB::Transaction> transaction;
    try {
        DB::runTransaction(connection, transaction, work);
        return true;
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        if (transaction && transaction->isOpen()) {
            transaction->rollback();
        }
        return false;
    }
}

bool ModelBase::runOneStatement(DB::Connection& connection, const std::function<void()>& work)
{
    if (!connection.inTransaction()) {
        return runInTransaction(connection, work);
    }
    try {
        work();
        return true;
    } catch (const DB::TransientError&) {
        throw;
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        return false;
    }
}

} // namespace Velmora::Model
