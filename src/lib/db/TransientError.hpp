#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace soci {
class soci_error;
}

namespace Velmora::DB {

// What a failed statement means for whoever runs it: the classification every
// statement and transaction step goes through (throwDatabaseError), so the
// retry policy (RetryPolicy.hpp) decides from the error's type alone.

// A failure that a later try may not meet: the transaction (or the statement
// outside one) is worth running again, whole. The two kinds below.
class TransientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement failed because the connection to the server is gone (the server
// stopped, restarted, dropped or killed it): it may succeed once reconnected.
// Any other failure is a TransientRefusal or, when the server refuses the
// statement for its content, a plain std::runtime_error.
class ConnectionLost : public TransientError {
public:
    using TransientError::TransientError;
    // Whether SOCI's error says the connection is gone.
    static bool isLoss(const soci::soci_error& error);
};

// The server turned the transaction away for now, not for its content: a
// deadlock (1213), a lock wait timeout (1205), a cluster node that is not ready
// for clients (1047) or a commit that failed (1180). The transaction is undone
// (or is to be undone); run again whole, it may well pass.
class TransientRefusal : public TransientError {
public:
    TransientRefusal(const std::string& message, bool needsNewConnection)
        : TransientError(message), needsNewConnection_(needsNewConnection)
    {
    }
    // A node that refuses every statement: only another connection (through a
    // proxy, perhaps to another node) helps.
    bool needsNewConnection() const { return needsNewConnection_; }
    // Whether SOCI's error is such a refusal, and of which kind.
    static bool isRefusal(const soci::soci_error& error, bool& needsNewConnection);

private:
    bool needsNewConnection_;
};

// Throws the error a failed statement or transaction step means: ConnectionLost,
// TransientRefusal or std::runtime_error, each with `message`.
[[noreturn]] void throwDatabaseError(const soci::soci_error& error, std::string message);

// The server's error number behind SOCI's error; 0 when it carries none.
unsigned serverErrorNumber(const soci::soci_error& error);

// The text of an error for a log line or a message: of SOCI's errors only
// their own message, since SOCI's context of a failed connect could name the
// connection string (and with it the password).
std::string errorText(const std::exception& error);

} // namespace Velmora::DB
