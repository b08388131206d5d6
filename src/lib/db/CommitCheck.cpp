#include "db/CommitCheck.hpp"

#include <cstdint>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "db/Connection.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "db/TransientError.hpp"

namespace Velmora::DB {

namespace {

// How long to wait between two looks at an old connection that is still busy.
constexpr std::chrono::milliseconds SETTLE_POLL{20};

// Waits until the server shows the connection `id` idle or gone: it may still
// be committing on the connection it lost (a kill does not wait for it), and
// its outcome shows only then.
void settle(Connection& connection, unsigned long id, std::chrono::milliseconds limit)
{
    using Count = Computed<"COUNT(*)", ValueType::INTEGER, NOT_NULL>;
    using Busy = SelectList<Count>;
    Statement busy("SELECT " + Busy::sql() + " FROM information_schema.PROCESSLIST WHERE ID = ");
    busy.bind(static_cast<std::int64_t>(id)).append(" AND ID <> CONNECTION_ID() AND COMMAND <> 'Sleep'");
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (Busy::fetchFirst(busy, connection)->get<Count>() != 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            spdlog::warn("The database still works on the connection that lost a commit; looking for its rows now");
            return;
        }
        std::this_thread::sleep_for(SETTLE_POLL);
    }
}

// Runs a session setting the server may not know; whether it took.
bool trySessionSetting(Connection& connection, std::string_view sql)
{
    try {
        connection.executeRaw(sql);
        return true;
    } catch (const std::exception& e) {
        // A server without the setting (no cluster support): the plain read is all there is.
        spdlog::debug("{} not applied: {}", sql, errorText(e));
        return false;
    }
}

} // namespace

CommitCheck::CommitCheck() = default;
CommitCheck::~CommitCheck() = default;

void CommitCheck::began(unsigned long serverThreadId)
{
    mark_.reset();
    serverThreadId_ = serverThreadId;
}

void CommitCheck::mark(const Statement& landed)
{
    if (!mark_) {
        mark_ = std::make_unique<Statement>(landed);
    }
}

void CommitCheck::failed()
{
    lostThreadId_ = serverThreadId_;
}

bool CommitCheck::landed(Connection& connection, std::chrono::milliseconds settleLimit)
{
    if (!mark_) {
        return false;
    }
    const std::unique_ptr<Statement> mark = std::move(mark_);
    if (lostThreadId_ != 0) {
        settle(connection, lostThreadId_, settleLimit);
    }
    // Behind a proxy the new connection may sit on another node of a cluster,
    // which applies the cut-off commit a moment later: a causal read waits for it.
    const bool causal = trySessionSetting(connection, "SET SESSION wsrep_sync_wait = 1");
    const bool landed = mark->fetchFirst(connection, 1).has_value();
    if (causal) {
        trySessionSetting(connection, "SET SESSION wsrep_sync_wait = DEFAULT");
    }
    spdlog::info(landed ? "The commit cut off with the database connection had landed: not run again"
                        : "The commit cut off with the database connection had not landed: running it again");
    return landed;
}

} // namespace Velmora::DB
