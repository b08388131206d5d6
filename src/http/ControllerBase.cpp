#include "ControllerBase.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/beast/core/error.hpp>
#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "DatabaseSettings.hpp"
#include "CompressedAnswers.hpp"
#include "FileAnswer.hpp"
#include "db/Connection.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr const char* SERVER_NAME = "boost-beast";
constexpr const char* JSON_TYPE = "application/json";
constexpr const char* BAD_REQUEST_BODY = R"({"error":"bad_request"})";
constexpr const char* NOT_FOUND_BODY = R"({"error":"not_found"})";
constexpr const char* SERVER_ERROR_BODY = R"({"error":"server_error"})";
constexpr const char* SERVICE_UNAVAILABLE_BODY = R"({"error":"service_unavailable"})";
constexpr const char* PAYLOAD_TOO_LARGE_BODY = R"({"error":"payload_too_large"})";
constexpr const char* HEADERS_TOO_LARGE_BODY = R"({"error":"request_header_fields_too_large"})";

// A connection is tested when it was last checked this long ago or more.
constexpr std::int64_t CONNECTION_CHECK_INTERVAL_US = 8LL * 60 * 60 * 1000 * 1000;

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<MimeEntry, 20> MIME_TYPES{{
    {".html", "text/html"},        {".css", "text/css"},
    {".txt", "text/plain"},        {".js", "application/javascript"},
    {".json", "application/json"}, {".xml", "application/xml"},
    {".otf", "font/otf"},          {".ttf", "font/ttf"},
    {".woff", "font/woff"},        {".woff2", "font/woff2"},
    {".png", "image/png"},         {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".jpg", "image/jpeg"},
    {".gif", "image/gif"},         {".bmp", "image/bmp"},
    {".tiff", "image/tiff"},       {".tif", "image/tiff"},
    {".svg", "image/svg+xml"},     {".svgz", "image/svg+xml"},
}};
constexpr std::string_view DEFAULT_MIME_TYPE = "application/text";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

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

std::int64_t nowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct ThreadConnection {
    std::unique_ptr<DB::Connection> db;
    std::int64_t lastPing = 0;
};

thread_local ThreadConnection threadConnection;
// Set while a DatabaseBarrier lives on the thread.
thread_local bool databaseBarred = false;

} // namespace

void ControllerBase::responseOkRequest(BaseSession& session, const Request& request, std::string key, std::string json)
{
    StringResponse response{http::status::ok, request.version()};
    response.set(http::field::server, SERVER_NAME);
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

std::string ControllerBase::getDeflateCompressedOutput(const std::string& input, boost::system::error_code& ec)
{
    return CompressedAnswers::forThisThread().compress(input, ec);
}

StringResponse ControllerBase::errorAnswer(unsigned status, const Request& request)
{
    const auto code = static_cast<http::status>(status);
    StringResponse response{code, request.version()};
    response.set(http::field::server, SERVER_NAME);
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
    response.set(http::field::server, SERVER_NAME);
    response.set(http::field::content_type, JSON_TYPE);
    response.set(http::field::location, location);
    response.keep_alive(request.keep_alive());
    response.content_length(0);
    session.send(std::move(response));
}

void ControllerBase::responseFileRequest(BaseSession& session, const Request& request, std::filesystem::path path)
{
    FileAnswer(FileAnswer::sharedCache()).answer(session, request, std::move(path));
}

std::string ControllerBase::mimeType(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    for (const MimeEntry& entry : MIME_TYPES) {
        if (equalsIgnoringCase(extension, entry.extension)) {
            return std::string(entry.type);
        }
    }
    return std::string(DEFAULT_MIME_TYPE);
}

DB::Connection& ControllerBase::getConnection()
{
    if (databaseBarred) {
        throw DatabaseNeeded();
    }
    ThreadConnection& thread = threadConnection;
    if (!thread.db) {
        thread.db = std::make_unique<DB::Connection>(*DatabaseSettings::fromConfig().connectionConfig());
        thread.lastPing = Util::currentSqlTimestamp().time_since_epoch().count();
    }
    const std::int64_t now = nowMicroseconds();
    if (now - thread.lastPing >= CONNECTION_CHECK_INTERVAL_US) {
        thread.lastPing = now;
        if (!thread.db->isConnected()) {
            thread.db->reconnect();
        }
    }
    return *thread.db;
}

ControllerBase::DatabaseBarrier::DatabaseBarrier() : outer(!databaseBarred)
{
    databaseBarred = true;
}

ControllerBase::DatabaseBarrier::~DatabaseBarrier()
{
    if (outer) {
        databaseBarred = false;
    }
}

void ControllerBase::closeConnection()
{
    threadConnection.db.reset();
}

} // namespace Velmora::HTTP
