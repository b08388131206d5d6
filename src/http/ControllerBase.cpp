#include "ControllerBase.hpp"

#include <utility>

#include <boost/beast/core/error.hpp>

#include "BeastMessages.hpp"
#include "CompressedAnswers.hpp"
#include "FileAnswer.hpp"
#include "ThreadConnection.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* BAD_REQUEST_BODY = R"({"error":"bad_request"})";
constexpr const char* NOT_FOUND_BODY = R"({"error":"not_found"})";
constexpr const char* SERVER_ERROR_BODY = R"({"error":"server_error"})";
constexpr const char* SERVICE_UNAVAILABLE_BODY = R"({"error":"service_unavailable"})";
constexpr const char* PAYLOAD_TOO_LARGE_BODY = R"({"error":"payload_too_large"})";
constexpr const char* HEADERS_TOO_LARGE_BODY = R"({"error":"request_header_fields_too_large"})";

const char* errorBody(http::status status)
{
    switch (status) {
    case http::status::bad_request: return BAD_REQUEST_BODY;
    case http::status::not_found: return NOT_FOUND_BODY;
    case http::status::payload_too_large: return PAYLOAD_TOO_LARGE_BODY;
    case http::status::request_header_fields_too_large: return HEADERS_TOO_LARGE_BODY;
    case http::status::service_unavailable: return SERVICE_UNAVAILABLE_BODY;
    default: return SERVER_ERROR_BODY;
    }
}

void sendError(BaseSession& session, const Request& request, http::status status)
{
    session.send(ControllerBase::errorAnswer(static_cast<unsigned>(status), request));
}

} // namespace

void ControllerBase::responseOkRequest(BaseSession& session, const Request& request, std::string key, std::string json)
{
    StringResponse response{http::status::ok, request.version()};
    response.set(http::field::server, ControllerBase::SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    response.set(http::field::content_encoding, "deflate");
    response.keep_alive(request.keep_alive());

    std::string envelope;
    envelope.reserve(key.size() + json.size() + 26);
    envelope.append("{\"status\":\"success\", \"").append(key).append("\":").append(json).append("}");
    boost::system::error_code ec;
    std::string compressed = getDeflateCompressedOutput(envelope, ec);
    if (ec) {
        responseServerError(session, request);
        return;
    }
    response.body() = std::move(compressed);
    response.prepare_payload();
    session.send(std::move(response));
}

void ControllerBase::responseFileRequest(BaseSession& session, const Request& request, std::filesystem::path path)
{
    FileAnswer(FileAnswer::sharedCache()).answer(session, request, std::move(path));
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
    const auto code = static_cast<http::status>(status);
    StringResponse response{code, request.version()};
    response.set(http::field::server, ControllerBase::SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    response.keep_alive(request.keep_alive());
    response.body() = errorBody(code);
    response.prepare_payload();
    return response;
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
    response.set(http::field::server, ControllerBase::SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    response.set(http::field::location, location);
    response.keep_alive(request.keep_alive());
    response.content_length(0);
    session.send(std::move(response));
}

DB::Connection& ControllerBase::getConnection()
{
    return ThreadConnection::get();
}

ControllerBase::DatabaseBarrier::DatabaseBarrier() : outer(ThreadConnection::bar()) {}

ControllerBase::DatabaseBarrier::~DatabaseBarrier()
{
    if (outer) {
        ThreadConnection::unbar();
    }
}

void ControllerBase::closeConnection()
{
    ThreadConnection::close();
}

} // namespace Velmora::HTTP
