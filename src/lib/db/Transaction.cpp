/*
 * RAII guards for a transaction and its savepoints on one connection: each constructor sends its
 * opening statement, and each destructor undoes whatever was not ended explicitly. A failed undo
 * there is logged, never thrown. Savepoints share a depth counter on the connection, which names
 * each savepoint and is never taken below zero.
 */
#include "db/Transaction.hpp"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "db/Statement.hpp"

namespace Velmora::DB {

namespace {

// A guard's rollback when it goes: a failure is logged, never thrown.
template <typename Rollback>
void rollbackQuietly(const char* what, Rollback&& rollback) noexcept
{
    try {
        rollback();
    } catch (const std::exception& e) {
        spdlog::warn("Rolling back {} failed: {}", what, e.what());
    }
}

} // namespace

Transaction::Transaction(Connection& connection) : connection_(connection)
{
    connection_.begin();
}

Transaction::~Transaction()
{
    if (isOpen()) {
        rollbackQuietly("a database transaction", [this] { rollback(); });
    }
}

void Transaction::commit()
{
    connection_.commit();
    // Set only after COMMIT returned, so a throwing commit leaves the guard open for rollback() or
    // the destructor.
    ended_ = true;
}

void Transaction::rollback()
{
    // Set before the statement, so a failing ROLLBACK still ends the guard and the destructor does
    // not try again.
    ended_ = true;
    connection_.rollback();
}

bool Transaction::isOpen() const
{
    return !ended_ && connection_.inTransaction();
}

Savepoint::Savepoint(Connection& connection) : connection_(connection)
{
    if (!connection_.inTransaction()) {
        throw std::logic_error("A savepoint needs an open transaction");
    }
    // Named by depth: the first savepoint in a transaction is velmora_savepoint_1, and one opened
    // inside it is velmora_savepoint_2.
    name_ = "velmora_savepoint_" + std::to_string(connection_.savepointDepth_ + 1);
    Statement("SAVEPOINT " + name_).execute(connection_);
    // Counted only once SAVEPOINT succeeded, so a failing statement leaves the depth as it was.
    ++connection_.savepointDepth_;
}

Savepoint::~Savepoint()
{
    if (!ended_) {
        rollbackQuietly("to a database savepoint", [this] { rollback(); });
    }
}

void Savepoint::release()
{
    ended_ = true;
    if (connection_.savepointDepth_ > 0) {
        --connection_.savepointDepth_;
    }
}

void Savepoint::rollback()
{
    // Ends the guard and lowers the depth before the statement, so a failing ROLLBACK TO still
    // leaves the savepoint over.
    release();
    // A transaction that ended meanwhile took its savepoints with it.
    if (connection_.inTransaction()) {
        Statement("ROLLBACK TO SAVEPOINT " + name_).execute(connection_);
    }
}

} // namespace Velmora::DB
