#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "BaseSession.hpp"
#include "ErrorAnswer.hpp"
#include "Messages.hpp"
#include "ThreadConnection.hpp"

namespace boost::system {
class error_code;
}

namespace Velmora::DB {
class Connection;
}

namespace Velmora::HTTP {

// How every handler answers: the JSON success envelope (raw DEFLATE), the
// error answers, the redirect and files from disk. Every answer takes the
// request's HTTP version and keeps the connection alive exactly when the
// request asks for it.
//
// A thin front: file answers are FileAnswer's work and the thread's
// connection ThreadConnection's.
//
// Threads: the database pool's threads, for the routes that read the
// database, and the I/O threads for those that do not (under a
// DatabaseBarrier). The only state is the calling thread's own database
// connection and its CompressedAnswers (deflater and kept answers); nothing is
// shared, no lock is taken.
class ControllerBase {
public:
    ControllerBase() = delete;

    // The Server header of every answer.
    static constexpr const char* SERVER_NAME = HTTP::SERVER_NAME;

    // 200 with {"status":"success", "<key>":<json>}, compressed whatever the
    // request accepts; 500 when compression fails. Neither key nor JSON is
    // checked: the handler writes both.
    static void responseOkRequest(BaseSession& session, const Request& request, std::string key, std::string json);
    // Raw DEFLATE (no zlib or gzip wrapper) of `input`, ended by a full flush and
    // no final block. On failure sets `ec` and returns an empty text.
    static std::string getDeflateCompressedOutput(const std::string& input, boost::system::error_code& ec);

    static void responseBadRequest(BaseSession& session, const Request& request);  // 400
    static void responseNotFound(BaseSession& session, const Request& request);    // 404
    static void responseServerError(BaseSession& session, const Request& request); // 500
    // 503: the database work of the request could not be taken on in time.
    static void responseServiceUnavailable(BaseSession& session, const Request& request);
    // The error answer of `status` (400, 404, 413, 431, 500, 501, 503) with its
    // JSON body, the request's version and keep-alive; for answers the
    // connection writes itself.
    static StringResponse errorAnswer(unsigned status, const Request& request);
    // 302 to `location`, sent as given.
    static void responseRedirectRequest(BaseSession& session, const Request& request, const std::string& location);

    // Answers with the file at `path`, or with its gzip sibling `<path>.gz` when
    // the client accepts gzip: 404 when neither is a regular file (or the name
    // is longer than the file system takes), 500 when it cannot be opened
    // (logged, rate-limited), 304 for an If-Modified-Since not older than the
    // file. It is opened so that a FIFO or device put in its place never
    // blocks, and served only when the opened file is a regular one (404
    // otherwise). HEAD gets GET's answer without the body. HTML pages are sent for
    // revalidation ("no-cache"), other files for a week. The file is streamed
    // by the connection, never read whole.
    // Served through the server's file cache (the session's resources).
    static void responseFileRequest(BaseSession& session, const Request& request, std::filesystem::path path);
    // The same for `relative` below the server's document root; 404 when no
    // document root is known (so nothing is looked up relative to the
    // working directory).
    static void responseDocumentFile(BaseSession& session, const Request& request,
                                     const std::filesystem::path& relative);

    // Content type by the file name's extension, ignoring letter case;
    // "application/text" for any other.
    static std::string mimeType(const std::filesystem::path& path);

    // The calling thread's own database connection, opened from the
    // settings handed to the thread (ThreadConnection::use: the server's
    // database settings with its time-outs, DatabaseSettings) on the thread's
    // first call and kept for the thread's life. Checked (and
    // reconnected when the check fails) once 8 hours have passed since the
    // previous check. Throws when the server cannot be reached; the next call
    // tries again. A statement that meets a lost connection is run once more
    // over a new connection before it fails; one that the server refuses for
    // now (a cluster node cut off) is run again, with back-off, until the
    // read time-out has passed. Throws DatabaseNeeded, before
    // anything else, while a DatabaseBarrier lives on the calling thread.
    static DB::Connection& getConnection();

    // A handler reached for the database on an I/O thread, though its route
    // says it needs none (a fault, answered 500).
    using DatabaseNeeded = HTTP::DatabaseNeeded;

    // For its life, getConnection on the constructing thread throws
    // DatabaseNeeded. The router holds one while it answers a request on an
    // I/O thread, whose route the table says needs no database: a handler
    // that reaches for it all the same fails loudly instead of holding up the
    // I/O thread.
    class DatabaseBarrier {
    public:
        DatabaseBarrier();
        ~DatabaseBarrier();
        DatabaseBarrier(const DatabaseBarrier&) = delete;
        DatabaseBarrier& operator=(const DatabaseBarrier&) = delete;

    private:
        bool outer;
    };

    // Closes the calling thread's connection, so its next getConnection opens
    // one from the configuration as it is then (tests point a thread at their
    // own database with it).
    static void closeConnection();
};

} // namespace Velmora::HTTP
