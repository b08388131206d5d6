/*
 * Sorts a failed SOCI statement into ConnectionLost, TransientRefusal or a plain
 * std::runtime_error, using SOCI's error category and the server's error number. The number is
 * read only from the MySQL backend's error type. For any other backend it is 0, which matches no
 * listed number, so such an error counts as lost only by its category and is never a refusal.
 */
#include "db/TransientError.hpp"

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>

namespace Velmora::DB {

namespace {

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

} // namespace

unsigned serverErrorNumber(const soci::soci_error& error)
{
    const auto* mysql = dynamic_cast<const soci::mysql_soci_error*>(&error);
    return mysql == nullptr ? 0 : static_cast<unsigned>(mysql->err_num_);
}

std::string errorText(const std::exception& error)
{
    if (const auto* soci = dynamic_cast<const soci::soci_error*>(&error)) {
        return soci->get_error_message();
    }
    return error.what();
}

bool ConnectionLost::isLoss(const soci::soci_error& error)
{
    // SOCI's own connection category is checked before any number.
    if (error.get_error_category() == soci::soci_error::connection_error) {
        return true;
    }
    const unsigned number = serverErrorNumber(error);
    return number == SERVER_SHUTDOWN_ERROR || number == CONNECTION_KILLED_ERROR ||
           number == SERVER_LOST_EXTENDED_ERROR || number == CLIENT_INTERACTION_TIMEOUT_ERROR;
}

bool TransientRefusal::isRefusal(const soci::soci_error& error, bool& needsNewConnection)
{
    const unsigned number = serverErrorNumber(error);
    // Written on every call; it is false for every number except UNKNOWN_COMMAND_ERROR.
    needsNewConnection = number == UNKNOWN_COMMAND_ERROR;
    return number == UNKNOWN_COMMAND_ERROR || number == ERROR_DURING_COMMIT || number == LOCK_WAIT_TIMEOUT_ERROR ||
           number == DEADLOCK_ERROR;
}

void throwDatabaseError(const soci::soci_error& error, std::string message)
{
    // Loss is tested first, so an error SOCI files as a connection error becomes ConnectionLost
    // even when its number is a refusal.
    if (ConnectionLost::isLoss(error)) {
        throw ConnectionLost(message);
    }
    bool needsNewConnection = false;
    if (TransientRefusal::isRefusal(error, needsNewConnection)) {
        throw TransientRefusal(message, needsNewConnection);
    }
    // Everything else lands here, including an error with number 0 outside the connection
    // category.
    throw std::runtime_error(message);
}

} // namespace Velmora::DB
