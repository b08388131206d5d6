/*
 * Gives controllers their ways to answer: JSON success bodies, files, errors and redirects, plus
 * the thread's database connection. JSON bodies are wrapped in a success envelope and compressed
 * through the thread's CompressedAnswers. File answers go through FileAnswer with the server's
 * shared file cache. Error answers come from errorAnswer. The database helpers delegate to
 * ThreadConnection.
 */
#include "ControllerBase.hpp"

#include <utility>

#include <boost/beast/core/error.hpp>

#include "BeastMessages.hpp"
#include "CompressedAnswers.hpp"
#include "ErrorAnswer.hpp"
#include "FileAnswer.hpp"
#include "ServerResources.hpp"
#include "ThreadConnection.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr const char* JSON_TYPE = "application/json";

// Every error answer here is built from the request, as errorAnswer shapes it.
void sendError(BaseSession& session, const Request& request, http::status status)
{
    session.send(errorAnswer(static_cast<unsigned>(status), request));
}

} // namespace

// For key "cars" and json "[1,2]" the body is {"status":"success", "cars":[1,2]} before
// compression.
void ControllerBase::responseOkRequest(BaseSession& session, const Request& request, std::string key, std::string json)
{
    StringResponse response{http::status::ok, request.version()};
    response.set(http::field::server, SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    // The body is raw DEFLATE, as CompressedAnswers returns it.
    response.set(http::field::content_encoding, "deflate");
    response.keep_alive(request.keep_alive());

    std::string envelope;
    // 26 covers the 25 fixed characters around key and json.
    envelope.reserve(key.size() + json.size() + 26);
    envelope.append("{\"status\":\"success\", \"").append(key).append("\":").append(json).append("}");
    boost::system::error_code ec;
    std::string compressed = getDeflateCompressedOutput(envelope, ec);
    // If compression fails, a 500 is sent instead and this response is dropped.
    if (ec) {
        responseServerError(session, request);
        return;
    }
    response.body() = std::move(compressed);
    // Sets Content-Length from the compressed body's size.
    response.prepare_payload();
    session.send(std::move(response));
}

void ControllerBase::responseFileRequest(BaseSession& session, const Request& request, std::filesystem::path path)
{
    // Each call builds a FileAnswer over the server's shared file cache.
    FileAnswer(session.resources().files).answer(session, request, std::move(path));
}

void ControllerBase::responseDocumentFile(BaseSession& session, const Request& request,
                                          const std::filesystem::path& relative)
{
    const std::filesystem::path& root = session.resources().roots.documentRoot();
    // Without this check, root / relative would be just relative, a path taken from the process's
    // working directory.
    if (root.empty()) {
        responseNotFound(session, request);
        return;
    }
    responseFileRequest(session, request, root / relative);
}

std::string ControllerBase::mimeType(const std::filesystem::path& path)
{
    return FileAnswer::mimeType(path);
}

std::string ControllerBase::getDeflateCompressedOutput(const std::string& input, boost::system::error_code& ec)
{
    return CompressedAnswers::forThisThread().compress(input, ec);
}

StringResponse ControllerBase::errorAnswer(unsigned status, const Request& request)
{
    return HTTP::errorAnswer(status, request);
}

void ControllerBase::responseBadRequest(BaseSession& session, const Request& request)
{
    sendError(session, request, http::status::bad_request);
}

void ControllerBase::responseNotFound(BaseSession& session, const Request& request)
{
    sendError(session, request, http::status::not_found);
}

void ControllerBase::responseServerError(BaseSession& session, const Request& request)
{
    sendError(session, request, http::status::internal_server_error);
}

void ControllerBase::responseServiceUnavailable(BaseSession& session, const Request& request)
{
    sendError(session, request, http::status::service_unavailable);
}

void ControllerBase::responseRedirectRequest(BaseSession& session, const Request& request, const std::string& location)
{
    StringResponse response{http::status::found, request.version()};
    response.set(http::field::server, SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    response.set(http::field::location, location);
    response.keep_alive(request.keep_alive());
    // A redirect carries no body, so its length is set to zero.
    response.content_length(0);
    session.send(std::move(response));
}

DB::Connection& ControllerBase::getConnection()
{
    return ThreadConnection::get();
}

// Records whether bar() returned true; only then does the destructor call unbar.
ControllerBase::DatabaseBarrier::DatabaseBarrier() : outer(ThreadConnection::bar()) {}

ControllerBase::DatabaseBarrier::~DatabaseBarrier()
{
    if (outer) {
        ThreadConnection::unbar();
    }
}

// Closes the connection of the calling thread, through ThreadConnection.
void ControllerBase::closeConnection()
{
    ThreadConnection::close();
}

} // namespace Velmora::HTTP
