#include "support/http/RouteTestSupport.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <gtest/gtest.h>
#include <zlib.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "Router.hpp"
#include "config/Config.hpp"
#include "support/ConfigFixture.hpp"
#include "support/TestDatabase.hpp"

namespace Velmora::TestSupport {

namespace http = boost::beast::http;

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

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

std::string RecordedAnswer::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool RecordedAnswer::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return sameName(field.first, name); });
}

std::vector<std::string> RecordedAnswer::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& field : headers) {
        names.push_back(field.first);
    }
    return names;
}

std::string RecordedAnswer::text() const
{
    return header("Content-Encoding") == "deflate" ? inflateRaw(body) : body;
}

nlohmann::json RecordedAnswer::json() const
{
    const std::string content = text();
    try {
        return nlohmann::json::parse(content);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the answer is not JSON (" << e.what() << "): " << content;
        return {};
    }
}

void RecordingSession::send(HTTP::StringResponse&& response)
{
    RecordedAnswer answer = recordHeader(response, RecordedAnswer::BodyKind::TEXT);
    answer.body = response.body();
    answers.push_back(std::move(answer));
}

void RecordingSession::send(HTTP::FileResponse&& response)
{
    RecordedAnswer answer = recordHeader(response, RecordedAnswer::BodyKind::FILE);
    auto& file = response.body().file();
    boost::beast::error_code ec;
    file.seek(0, ec);
    char chunk[4096];
    while (!ec) {
        const std::size_t read = file.read(chunk, sizeof chunk, ec);
        if (read == 0) {
            break;
        }
        answer.body.append(chunk, read);
    }
    EXPECT_FALSE(ec) << ec.message();
    answers.push_back(std::move(answer));
}

void RecordingSession::send(HTTP::EmptyResponse&& response)
{
    answers.push_back(recordHeader(response, RecordedAnswer::BodyKind::EMPTY));
}

HTTP::Request makeRequest(const std::string& target, const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& fields, unsigned version)
{
    HTTP::Request request;
    request.method_string(method);
    request.target(target);
    request.version(version);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : fields) {
        request.set(name, value);
    }
    return request;
}

RecordedAnswer routeRequest(HTTP::Request request)
{
    const std::string target(request.target());
    RecordingSession session;
    HTTP::Router::route(session, std::move(request));
    if (session.answers.size() != 1) {
        ADD_FAILURE() << target << " got " << session.answers.size() << " answers instead of one";
        return {};
    }
    return session.answers.front();
}

RecordedAnswer routeRequest(const std::string& target, const std::string& method,
                            const std::vector<std::pair<std::string, std::string>>& fields)
{
    return routeRequest(makeRequest(target, method, fields));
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

std::string inflateRaw(const std::string& compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    char chunk[16384];
    while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_SYNC_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        throw std::runtime_error("the body is not a raw DEFLATE stream");
    }
    return out;
}

std::filesystem::path standInDocumentRoot()
{
    return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "http" / "docroot";
}

std::string httpTestConfigToml(const TestDatabase* database, const std::string& extraToml)
{
    std::string toml = "app.server.doc.root = " + tomlString(standInDocumentRoot().string()) + "\n";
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
    HTTP::ControllerBase::closeConnection();
    Config::instance = std::make_unique<toml::table>(toml::parse(httpTestConfigToml(database, extraToml)));
    Config::getDocumentRoot();
}

ScopedHttpConfig::~ScopedHttpConfig()
{
    HTTP::ControllerBase::closeConnection();
    Config::instance.reset();
}

} // namespace Velmora::TestSupport
