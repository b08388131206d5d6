#include "FileAnswer.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file_base.hpp>
#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "HttpDate.hpp"
#include "Router.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr const char* FILE_CACHE_CONTROL = "public, max-age=604800, immutable";
// Pages are checked with the server on every use (a 304 when unchanged), so a
// new front end is seen at once; the files they name keep the week.
constexpr const char* PAGE_CACHE_CONTROL = "no-cache";
constexpr const char* PAGE_TYPE = "text/html";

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

using Seconds = std::chrono::sys_seconds;

// The last write time of `path` when it is a regular file (links followed);
// empty when it is missing or anything else. Other errors of the file system
// throw. One stat answers both questions.
std::optional<Seconds> regularFileTime(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // No such file, as far as a client can tell: a name longer than the
        // file system takes, or links that loop, name nothing that can be served.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) {
            return std::nullopt;
        }
        throw std::filesystem::filesystem_error("Cannot examine the file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return Seconds(std::chrono::seconds(status.st_mtim.tv_sec));
}

// The sibling's time when it is a regular file; any error counts as no sibling.
std::optional<Seconds> siblingTime(const std::filesystem::path& sibling)
{
    try {
        return regularFileTime(sibling);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

bool acceptsGzip(const Request& request)
{
    const auto value = request[http::field::accept_encoding];
    return value.size() >= 4 && value.find("gzip") != boost::beast::string_view::npos;
}

bool notModifiedSince(const Request& request, Seconds served)
{
    const auto value = request[http::field::if_modified_since];
    if (value.empty()) {
        return false;
    }
    const auto since = parseHttpDate(std::string_view(value.data(), value.size()));
    return since && *since >= served;
}

void answerNotModified(BaseSession& session, const Request& request)
{
    EmptyResponse response{http::status::not_modified, request.version()};
    response.keep_alive(request.keep_alive());
    session.send(std::move(response));
}

// GET and HEAD get the same header; HEAD leaves the file out (it was only
// opened, so that both answer 500 alike for a file that cannot be read).
void answerFile(BaseSession& session, const Request& request, FileBody::value_type&& body, const std::string& type,
                bool compressed, Seconds modified)
{
    const std::uint64_t size = body.size();
    FileResponse response{std::piecewise_construct, std::make_tuple(std::move(body)),
                          std::make_tuple(http::status::ok, request.version())};
    response.set(http::field::content_type, type);
    if (compressed) {
        response.set(http::field::content_encoding, "gzip");
    }
    response.set(http::field::cache_control, type == PAGE_TYPE ? PAGE_CACHE_CONTROL : FILE_CACHE_CONTROL);
    response.set(http::field::last_modified, formatHttpDate(modified));
    response.set(http::field::server, ControllerBase::SERVER_NAME);
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
        session.send(EmptyResponse{std::move(response.base())});
        return;
    }
    session.send(std::move(response));
}

} // namespace

void FileAnswer::send(BaseSession& session, const Request& request, std::filesystem::path path)
{
    const std::string type = mimeType(path);

    // A pre-compressed sibling stands for the file when the client takes gzip.
    std::optional<Seconds> modified;
    bool compressed = false;
    if (acceptsGzip(request)) {
        std::filesystem::path sibling = path;
        sibling += ".gz";
        modified = siblingTime(sibling);
        if (modified) {
            path = std::move(sibling);
            compressed = true;
        }
    }
    if (!compressed) {
        modified = regularFileTime(path);
    }
    if (!modified) {
        ControllerBase::responseNotFound(session, request);
        return;
    }

    // 304 before the file is opened.
    if (notModifiedSince(request, *modified)) {
        answerNotModified(session, request);
        return;
    }
    FileBody::value_type body;
    boost::beast::error_code ec;
    body.open(path.c_str(), boost::beast::file_mode::scan, ec);
    if (ec) {
        Router::errorLines().log("Cannot open a file", spdlog::level::err, "Cannot open file {}: {}", path.string(),
                                 ec.message());
        ControllerBase::responseServerError(session, request);
        return;
    }
    answerFile(session, request, std::move(body), type, compressed, *modified);
}

std::string FileAnswer::mimeType(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    for (const MimeEntry& entry : MIME_TYPES) {
        if (equalsIgnoringCase(extension, entry.extension)) {
            return std::string(entry.type);
        }
    }
    return std::string(DEFAULT_MIME_TYPE);
}

} // namespace Velmora::HTTP
