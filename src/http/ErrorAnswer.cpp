/*
 * Builds the JSON error answers: a fixed body picked by status, with the Server and Content-Type
 * headers, the request's version and keep-alive.
 */
#include "ErrorAnswer.hpp"

#include "BeastMessages.hpp"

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
constexpr const char* NOT_IMPLEMENTED_BODY = R"({"error":"not_implemented"})";

const char* errorBody(http::status status)
{
    switch (status) {
    case http::status::bad_request: return BAD_REQUEST_BODY;
    case http::status::not_found: return NOT_FOUND_BODY;
    case http::status::payload_too_large: return PAYLOAD_TOO_LARGE_BODY;
    case http::status::request_header_fields_too_large: return HEADERS_TOO_LARGE_BODY;
    case http::status::service_unavailable: return SERVICE_UNAVAILABLE_BODY;
    case http::status::not_implemented: return NOT_IMPLEMENTED_BODY;
    // 500 and every status without a body of its own get the server-error body.
    default: return SERVER_ERROR_BODY;
    }
}

} // namespace

StringResponse errorAnswer(unsigned status, const Request& request)
{
    // Any number is cast as it stands: the status line keeps it even when the body falls back to
    // server_error.
    const auto code = static_cast<http::status>(status);
    StringResponse response{code, request.version()};
    response.set(http::field::server, SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    // Keep-alive follows the request's own wish, also for an error.
    response.keep_alive(request.keep_alive());
    response.body() = errorBody(code);
    // Sets the Content-Length header from the body, which is always filled in before this.
    response.prepare_payload();
    return response;
}

} // namespace Velmora::HTTP
