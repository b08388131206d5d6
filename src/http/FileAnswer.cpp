#include "FileAnswer.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "ErrorAnswer.hpp"
#include "HttpDate.hpp"
#include "RequestErrorLines.hpp"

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

// The sibling's identity when it is a regular file; any error counts as no sibling.
std::optional<FileIdentity> siblingIdentity(const std::filesystem::path& sibling)
{
    try {
        return FileCache::examine(sibling);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

bool acceptsGzip(const Request& request)
{
    const auto value = request[http::field::accept_encoding];
    return value.size() >= 4 && value.find("gzip") != boost::beast::string_view::npos;
}

bool notModifiedSince(const Request& request, std::chrono::sys_seconds served)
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
void answerFile(BaseSession& session, const Request& request, std::shared_ptr<const OpenedFile> file,
                const std::string& type, bool compressed)
{
    const std::uint64_t size = file->size();
    const std::string& modified = file->lastModified();
    FileResponse response{std::piecewise_construct, std::make_tuple(std::move(file)),
                          std::make_tuple(http::status::ok, request.version())};
    response.set(http::field::content_type, type);
    if (compressed) {
        response.set(http::field::content_encoding, "gzip");
    }
    response.set(http::field::cache_control, type == PAGE_TYPE ? PAGE_CACHE_CONTROL : FILE_CACHE_CONTROL);
    response.set(http::field::last_modified, modified);
    response.set(http::field::server, SERVER_NAME);
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
        session.send(EmptyResponse{std::move(response.base())});
        return;
    }
    session.send(std::move(response));
}

} // namespace

void FileAnswer::answer(BaseSession& session, const Request& request, std::filesystem::path path) const
{
    const std::string type = mimeType(path);

    // A pre-compressed sibling stands for the file when the client takes gzip.
    std::optional<FileIdentity> found;
    bool compressed = false;
    if (acceptsGzip(request)) {
        std::filesystem::path sibling = path;
        sibling += ".gz";
        found = siblingIdentity(sibling);
        if (found) {
            path = std::move(sibling);
            compressed = true;
        }
    }
    if (!compressed) {
        found = FileCache::examine(path);
    }
    if (!found) {
        session.send(errorAnswer(404, request));
        return;
    }

    // 304 before the file is opened.
    if (notModifiedSince(request, found->modifiedSeconds())) {
        answerNotModified(session, request);
        return;
    }
    std::error_code ec;
    std::shared_ptr<const OpenedFile> file = cache.open(path, *found, ec);
    if (ec) {
        requestErrorLines().log("Cannot open a file", spdlog::level::err, "Cannot open file {}: {}", path.string(),
                                 ec.message());
        session.send(errorAnswer(500, request));
        return;
    }
    answerFile(session, request, std::move(file), type, compressed);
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
