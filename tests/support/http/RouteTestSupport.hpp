#pragma once

// Running requests through the web server's router in-process, for the tests
// of handlers (pages, images, the results API):
//
//     TestDatabase database;                       // tests/support/TestDatabase
//     ScopedHttpConfig config(&database);          // handlers read that database
//     database.execute("INSERT INTO `event` ...");
//     const RecordedAnswer answer = routeRequest("/api/ac/events");
//     EXPECT_EQ(answer.status, 200);
//     EXPECT_EQ(answer.json()["events"].size(), 1u);  // inflated, parsed
//
// RecordingSession is the in-memory connection that records what a request
// was answered; routeRequest runs one request on one and returns its single
// answer (a test fails when there is not exactly one). The document root is
// the stand-in under tests/support/http/docroot.
//
// Through real sockets: RunningHttpServer (the server on a loopback port in
// this process) and HttpClient (a Beast client with deadlines). Test programs
// under tests/http/<component>/ link all of these (VelmoraHttpTestSupport),
// not the writer; test_http_results links it too, to check the kept answers
// against the writer's own handlers.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BaseSession.hpp"
#include "FileCache.hpp"
#include "Messages.hpp"
#include "ResultCache.hpp"
#include "Router.hpp"
#include "ServerResources.hpp"
#include "support/http/HttpAnswer.hpp"

namespace Velmora::DB {
struct ConnectionConfig;
}

namespace Velmora::TestSupport {

class TestDatabase;

// One answer recorded in-process. For a file answer `body` holds the file's
// bytes; for a HEAD answer it is empty.
struct RecordedAnswer : HttpAnswer {
    enum class BodyKind { TEXT, FILE, EMPTY } bodyKind = BodyKind::EMPTY;
};

// Its resources are the installed configuration's content folders (the
// document root as the process first resolved it; none without a
// configuration), a file cache of its own and a result cache of its own, or
// the result cache given, which requests then share as a server's do.
class RecordingSession : public HTTP::BaseSession {
public:
    RecordingSession();
    explicit RecordingSession(HTTP::ResultCache& results);

    void send(HTTP::StringResponse&& response) override;
    void send(HTTP::FileResponse&& response) override;
    void send(HTTP::EmptyResponse&& response) override;
    void closeAfterAnswer() override { closeRequested = true; }
    const HTTP::ServerResources& resources() const override { return resources_; }

    std::vector<RecordedAnswer> answers;
    bool closeRequested = false;

private:
    HTTP::FileCache files;
    HTTP::ResultCache ownResults;
    HTTP::ServerResources resources_;
};

// A request as a browser sends it: HTTP/1.1 unless `version` says otherwise.
HTTP::Request makeRequest(const std::string& target, const std::string& method = "GET", const HeaderFields& fields = {},
                          unsigned version = 11);

// Runs `request` through Router::route; the answer when there was exactly one.
RecordedAnswer routeRequest(HTTP::Request request);
RecordedAnswer routeRequest(const std::string& target, const std::string& method = "GET",
                            const HeaderFields& fields = {});
// A GET of `target` answered with `results` as the server's result cache.
RecordedAnswer routeRequest(const std::string& target, HTTP::ResultCache& results);

// Calls one handler directly with `values` (a GET of "/"), bypassing the
// route patterns, so a handler's own check of its values can be tested; the
// answer when there was exactly one.
RecordedAnswer callHandler(HTTP::Router::Handler handler, const HTTP::PathValues& values);

// The stand-in document root under tests/support/http/docroot.
std::filesystem::path standInDocumentRoot();

// The web server's database settings from the installed configuration (with
// its time-outs), as its start-up hands them to the database threads; null
// when the configuration has none.
std::shared_ptr<const DB::ConnectionConfig> httpTestConnectionSettings();

// config.toml text for the web server's tests: the stand-in document root,
// `extraToml` (dotted keys, no table headers), then the database's [database]
// table when one is given (else settings of a database that cannot be reached).
std::string httpTestConfigToml(const TestDatabase* database = nullptr, const std::string& extraToml = "");

// Installs httpTestConfigToml as the configuration for the life of the object
// and makes the calling thread's handler connection (ControllerBase::
// getConnection) open from it (httpTestConnectionSettings), with no image names remembered from another
// database; afterwards that connection is closed and the configuration removed. The document root is fixed by the process's first
// use, which is always the stand-in in these tests.
class ScopedHttpConfig {
public:
    explicit ScopedHttpConfig(const TestDatabase* database = nullptr, const std::string& extraToml = "");
    ~ScopedHttpConfig();
    ScopedHttpConfig(const ScopedHttpConfig&) = delete;
    ScopedHttpConfig& operator=(const ScopedHttpConfig&) = delete;
};

} // namespace Velmora::TestSupport
