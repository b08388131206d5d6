/*
 * Runs requests through the router without sockets. RecordingSession receives the router's send
 * calls and copies each response's status, version, keep-alive flag, header fields and body into a
 * RecordedAnswer. routeRequest and callHandler build a request, run it on a fresh session and
 * insist on exactly one answer. ScopedHttpConfig drops the handler connection and remembered image
 * names, installs the TOML from httpTestConfigToml and points the thread's connection at the
 * settings derived from it, undoing all of this when destroyed.
 */
#include "support/http/RouteTestSupport.hpp"

#include <gtest/gtest.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "DatabaseSettings.hpp"
#include "FileController.hpp"
#include "Router.hpp"
#include "ThreadConnection.hpp"
#include "config/Config.hpp"
#include "content/ContentRoots.hpp"
#include "db/ConnectionConfig.hpp"
#include "program/ProgramSettings.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TestDatabase.hpp"

namespace Velmora::TestSupport {

namespace http = boost::beast::http;

namespace {

// Copies the status, version, keep-alive flag and every header field in the response's order, and
// leaves the body to the caller, since each response type holds its body differently.
template <class Response>
RecordedAnswer recordHeader(const Response& response, RecordedAnswer::BodyKind kind)
{
    RecordedAnswer answer;
    answer.status = response.result_int();
    answer.version = response.version();
    answer.keepAlive = response.keep_alive();
    answer.bodyKind = kind;
    for (const auto& field : response) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return answer;
}

} // namespace

namespace {

// No folder is known while no configuration is installed.
Util::ContentRoots installedRoots()
{
    // Any exception while resolving the document root or its content folders leaves the session
    // with no content folders.
    try {
        return ProgramSettings::getContentRoots(Config::getDocumentRoot());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

// resources_ is declared after files and ownResults, so both already exist when it is built from
// them.
RecordingSession::RecordingSession() : resources_{installedRoots(), files, ownResults} {}

// ownResults is still constructed here but goes unused.
RecordingSession::RecordingSession(HTTP::ResultCache& results) : resources_{installedRoots(), files, results} {}

void RecordingSession::send(HTTP::StringResponse&& response)
{
    RecordedAnswer answer = recordHeader(response, RecordedAnswer::BodyKind::TEXT);
    answer.body = response.body();
    answers.push_back(std::move(answer));
}

void RecordingSession::send(HTTP::FileResponse&& response)
{
    RecordedAnswer answer = recordHeader(response, RecordedAnswer::BodyKind::FILE);
    const auto& file = response.body().file();
    // A null file leaves the body empty; a file held in memory is copied whole, and any other file
    // is read through readAt.
    if (file && file->inMemory()) {
        answer.body = file->bytes();
    } else if (file) {
        boost::beast::error_code ec;
        char chunk[4096];
        while (!ec) {
            // Each read starts at the body's current size, so the offset advances by what was
            // appended. Reading stops at a read of zero bytes or at an error, and an error fails
            // the test.
            const std::size_t read = HTTP::FileStreamBody::readAt(*file, answer.body.size(), chunk, sizeof chunk, ec);
            if (read == 0) {
                break;
            }
            answer.body.append(chunk, read);
        }
        EXPECT_FALSE(ec) << ec.message();
    }
    answers.push_back(std::move(answer));
}

void RecordingSession::send(HTTP::EmptyResponse&& response)
{
    answers.push_back(recordHeader(response, RecordedAnswer::BodyKind::EMPTY));
}

HTTP::Request makeRequest(const std::string& target, const std::string& method, const HeaderFields& fields,
                          unsigned version)
{
    HTTP::Request request;
    request.method_string(method);
    request.target(target);
    request.version(version);
    // Host is set before `fields`, so a Host entry in `fields` replaces it; set replaces any
    // earlier field of the same name.
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : fields) {
        request.set(name, value);
    }
    return request;
}

namespace {

RecordedAnswer routeOn(RecordingSession& session, HTTP::Request request)
{
    // The target is copied before the request is moved into route, for the failure message.
    const std::string target(request.target());
    HTTP::Router::route(session, std::move(request));
    // Zero answers or several answers fail the test and yield a default answer with status 0.
    if (session.answers.size() != 1) {
        ADD_FAILURE() << target << " got " << session.answers.size() << " answers instead of one";
        return {};
    }
    return session.answers.front();
}

} // namespace

RecordedAnswer routeRequest(HTTP::Request request)
{
    RecordingSession session;
    return routeOn(session, std::move(request));
}

RecordedAnswer routeRequest(const std::string& target, const std::string& method, const HeaderFields& fields)
{
    return routeRequest(makeRequest(target, method, fields));
}

RecordedAnswer routeRequest(const std::string& target, HTTP::ResultCache& results)
{
    RecordingSession session(results);
    return routeOn(session, makeRequest(target));
}

RecordedAnswer callHandler(HTTP::Router::Handler handler, const HTTP::PathValues& values)
{
    RecordingSession session;
    handler(session, makeRequest("/"), values);
    if (session.answers.size() != 1) {
        ADD_FAILURE() << "the handler gave " << session.answers.size() << " answers instead of one";
        return {};
    }
    return session.answers.front();
}

std::filesystem::path standInDocumentRoot()
{
    return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "http" / "docroot";
}

std::shared_ptr<const DB::ConnectionConfig> httpTestConnectionSettings()
{
    try {
        return HTTP::DatabaseSettings::fromConfig().connectionConfig(*Config::getDBConfig());
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string httpTestConfigToml(const TestDatabase* database, const std::string& extraToml)
{
    std::string toml = "app.server.doc.root = " + tomlString(standInDocumentRoot().string()) + "\n";
    // Without a database, the database keys are written as dotted keys with an unused password and
    // port 1.
    if (database == nullptr) {
        toml += "database.password = \"unused\"\ndatabase.host = \"127.0.0.1\"\ndatabase.port = 1\n";
    }
    toml += extraToml + "\n";
    if (database != nullptr) {
        // Tables last: keys after a table header would belong to it.
        toml += database->configToml();
    }
    return toml;
}

ScopedHttpConfig::ScopedHttpConfig(const TestDatabase* database, const std::string& extraToml)
{
    // The handler connection and remembered image names are dropped before the new configuration
    // goes in, so nothing opened or learned under an earlier configuration carries over.
    HTTP::ControllerBase::closeConnection();
    HTTP::FileController::forgetImageNames();
    Config::instance = std::make_unique<toml::table>(toml::parse(httpTestConfigToml(database, extraToml)));
    // Resolves the document root now, while this configuration is installed.
    Config::getDocumentRoot();
    // Must follow the install, because httpTestConnectionSettings reads the configuration just
    // set; it yields null if that fails.
    HTTP::ThreadConnection::use(httpTestConnectionSettings());
}

ScopedHttpConfig::~ScopedHttpConfig()
{
    // The configuration is removed last, after the connection derived from it has been closed and
    // unset.
    HTTP::ControllerBase::closeConnection();
    HTTP::FileController::forgetImageNames();
    HTTP::ThreadConnection::use(nullptr);
    Config::instance.reset();
}

} // namespace Velmora::TestSupport
