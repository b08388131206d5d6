#pragma once

#include <optional>
#include <string>

#include "db/Connection.hpp"

namespace Velmora::DB {

// One transaction on a connection: BEGIN in the constructor, then commit() or
// rollback(). A transaction still open when the guard goes is rolled back
// then; a failure of that rollback is logged, never thrown. One the connection
// already gave up (the server dropped it with the connection, see
// Connection::readyToRunAgain) is not rolled back.
//
//     DB::Transaction transaction(connection);
//     statement.execute(connection);
//     transaction.commit();
//
// Thread: that of its connection.
class Transaction {
public:
    // Throws like Connection::begin (std::logic_error when one is open already).
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // A failed COMMIT throws and leaves the transaction open (for rollback() or the guard).
    void commit();
    // Throws when the server fails it; the transaction is over all the same.
    void rollback();
    bool isOpen() const;

private:
    Connection& connection_;
    bool ended_ = false;
};

// A savepoint in the open transaction, for a part that may fail on its own
// without ending the transaction (one record of several). Unless release()d,
// the part is rolled back to the savepoint when the guard goes; a failure of
// that is logged, never thrown. Savepoints nest; they end with their
// transaction, so release() sends nothing.
class Savepoint {
public:
    // Throws std::logic_error outside a transaction, and like a statement when
    // the server fails it (a DB::TransientError when that is for now).
    explicit Savepoint(Connection& connection);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // Keeps the part in the transaction.
    void release();
    // Undoes the part; throws when the server fails it (the savepoint is over all the same).
    void rollback();

private:
    Connection& connection_;
    std::string name_;
    bool ended_ = false;
};

// Runs `work` in a transaction of its own, held in `transaction`, and commits
// it. With the connection's retry policy, a transaction that failed for now
// (lost with the connection, or refused by the server: see TransientError) is
// run again, whole, once the connection is ready; when its COMMIT was cut off,
// only after finding that it did not land (Connection::markTransaction), so
// it takes effect exactly once. Any other error reaches the caller with the
// transaction still in `transaction`, open when the failure left it so: the
// caller may roll it back itself, or leave that to the guard.
//
// The rerun contract of `work`. It may run several times, and each run
// begins on a database where nothing of the runs before it is left. So:
// - In memory it may change only what it sets back first thing in each run:
//   take a copy of the keys, counts and flags it changes before the first
//   run, restore them at the start of `work` and again when the transaction
//   finally fails (ac/LapRecords: the lap's, stint's and feed entry's keys and
//   the stint's lap counts). Keys a record takes count only once the commit
//   succeeded. Nothing else outside the database (a queue, a message, a file)
//   is touched until the transaction is committed.
// - In the database, a run that inserts a new row marks the transaction with
//   a query that finds that row (Connection::markTransaction; a record's save
//   does this): a cut-off COMMIT is then run again only when the row is not
//   there. A transaction without a mark writes only what may be written twice
//   (absolute values, or updates conditional on the row's state).
template <typename Work>
void runTransaction(Connection& connection, std::optional<Transaction>& transaction, Work&& work)
{
    RetryCount tries;
    while (true) {
        bool committing = false;
        try {
            transaction.emplace(connection);
            work();
            committing = true;
            transaction->commit();
            return;
        } catch (const TransientError& e) {
            if (!connection.readyToRunAgain(e, tries)) {
                throw;
            }
            if (committing && connection.lastTransactionLanded()) {
                return;
            }
        }
    }
}

} // namespace Velmora::DB
