#pragma once

#include <chrono>
#include <memory>

namespace Velmora::DB {

class Connection;
class Statement;

// Whether a transaction whose COMMIT was cut off with the connection took
// effect all the same, so it is run again only when it did not: every
// transaction the writer reruns takes effect exactly once.
//
// A transaction is marked with a query that finds one row it wrote, and only
// once it has committed (its generated key and values). The first mark of a
// transaction counts; a transaction without one writes only values that may
// be written twice, and counts as not landed.
//
// Thread: that of its connection, which holds it.
class CommitCheck {
public:
    CommitCheck();
    ~CommitCheck();
    CommitCheck(const CommitCheck&) = delete;
    CommitCheck& operator=(const CommitCheck&) = delete;

    // A transaction began on the server's connection `serverThreadId`; any
    // earlier mark is forgotten.
    void began(unsigned long serverThreadId);
    // Marks the open transaction (the first mark counts).
    void mark(const Statement& landed);
    // The transaction's try failed for now: the connection it went out on is
    // the one to wait for in landed().
    void failed();
    // After a failed COMMIT and a new connection: whether the transaction
    // landed. First waits (up to `settleLimit`) until the server has finished
    // with the connection that sent the COMMIT, so a commit still under way is
    // not missed; behind a proxy, reads causally, so a cluster node that
    // applies the commit a moment later is waited for. False without a mark.
    // Database errors leave it like a statement's.
    bool landed(Connection& connection, std::chrono::milliseconds settleLimit);

private:
    std::unique_ptr<Statement> mark_;
    unsigned long serverThreadId_ = 0;
    unsigned long lostThreadId_ = 0;
};

} // namespace Velmora::DB
