#include "FileAnswer.hpp"

#include <limits.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "BeastMessages.hpp"
#include "ErrorAnswer.hpp"
#include "HttpDate.hpp"
#include "PreparedFile.hpp"
#include "PreparedFiles.hpp"
#include "RequestErrorLines.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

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

constexpr std::string_view SIBLING_SUFFIX = ".gz";

// The extension of the path's file name as std::filesystem::path::extension
// finds it (from the last dot, unless that is the name's first character),
// without building a path.
std::string_view extensionOf(const std::filesystem::path& path)
{
    const std::string_view text = path.native();
    const std::string_view name = text.substr(text.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        return {};
    }
    return name.substr(dot);
}

// The sibling's identity when it is a regular file; any error counts as no
// sibling. Its name is put together on the stack: every request looks for it.
std::optional<FileIdentity> siblingIdentity(const std::filesystem::path& path, const FileLookup& lookup)
{
    const std::string& name = path.native();
    std::array<char, PATH_MAX> sibling;
    if (name.size() + SIBLING_SUFFIX.size() >= sibling.size()) {
        return std::nullopt; // longer than any path the system takes
    }
    const auto end = std::copy(name.begin(), name.end(), sibling.begin());
    *std::copy(SIBLING_SUFFIX.begin(), SIBLING_SUFFIX.end(), end) = '\0';
    std::error_code ignored;
    return lookup.examine(sibling.data(), ignored);
}

std::filesystem::path siblingPath(const std::filesystem::path& path)
{
    std::filesystem::path sibling = path;
    sibling += SIBLING_SUFFIX;
    return sibling;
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

// A 304 carries the Vary the 200 would.
void answerNotModified(BaseSession& session, const Request& request, bool varies)
{
    EmptyResponse response{http::status::not_modified, request.version()};
    if (varies) {
        addVaryByEncoding(response.base());
    }
    response.keep_alive(request.keep_alive());
    session.send(std::move(response));
}

void answerNotFound(BaseSession& session, const Request& request, bool varies)
{
    StringResponse response = errorAnswer(404, request);
    if (varies) {
        addVaryByEncoding(response.base());
    }
    session.send(std::move(response));
}

// The file that answers a request for a path: its gzip sibling when there is
// one and the client takes gzip, else the path itself.
struct Choice {
    // None when the chosen file is no regular file (404), `why` saying what is there instead.
    std::optional<FileIdentity> found;
    std::error_code why;
    bool compressed = false;
    // The path has a sibling, so the choice depends on Accept-Encoding: every
    // answer says so, also to a client that takes no gzip.
    bool varies = false;
};

Choice choose(const Request& request, const std::filesystem::path& path, const FileLookup& lookup)
{
    Choice choice;
    choice.found = siblingIdentity(path, lookup);
    choice.varies = choice.found.has_value();
    choice.compressed = choice.varies && acceptsGzip(request);
    if (!choice.compressed) {
        choice.found = lookup.examine(path.c_str(), choice.why);
    }
    return choice;
}

} // namespace

void FileAnswer::answer(BaseSession& session, const Request& request, std::filesystem::path path,
                        const OpenFailure& onOpenFailure) const
{
    const std::string_view type = mimeTypeOf(path);

    // A pre-compressed sibling stands for the file when the client takes gzip.
    const Choice choice = choose(request, path, lookup);
    const bool compressed = choice.compressed;
    const std::optional<FileIdentity>& found = choice.found;
    if (!found) {
        notServed(session, request, path, choice.why, choice.varies, onOpenFailure);
        return;
    }

    // 304 before the file is opened.
    if (notModifiedSince(request, found->modifiedSeconds())) {
        answerNotModified(session, request, choice.varies);
        return;
    }
    PreparedFiles& prepared = PreparedFiles::forThisThread(cache);
    const PreparedFiles::Entry* ready = prepared.find(path.native(), compressed, *found);
    // A sibling that has come or gone since changes the header (Vary).
    if (ready != nullptr && (*ready)->served().varies == choice.varies) {
        session.send(PreparedFileAnswer{*ready, request});
        return;
    }

    const std::filesystem::path served = compressed ? siblingPath(path) : path;
    std::error_code ec;
    bool kept = false;
    std::shared_ptr<const OpenedFile> file = cache.open(served, *found, ec, kept, lookup);
    if (ec) {
        notServed(session, request, served, ec, choice.varies, onOpenFailure);
        return;
    }
    ServedFile answer{std::move(file), type, compressed, choice.varies};
    // Only a file the cache holds in memory is prepared: its next answers on
    // this thread take no lock.
    if (!kept || !answer.file->inMemory()) {
        answer.sendMessage(session, request);
        return;
    }
    const PreparedFiles::Entry& entry =
        prepared.keep(path.native(), compressed, std::make_shared<const PreparedFile>(std::move(answer)));
    session.send(PreparedFileAnswer{entry, request});
}

// What is at `path` is no file to serve, or cannot be opened: the caller's
// to answer when it says how, else 404 for what names no servable file (a
// FIFO or a link put in its place since it was looked at included) and 500
// for a file that is there but cannot be opened.
void FileAnswer::notServed(BaseSession& session, const Request& request, const std::filesystem::path& path,
                           const std::error_code& why, bool varies, const OpenFailure& onOpenFailure)
{
    if (onOpenFailure) {
        onOpenFailure(why);
        return;
    }
    if (FileLookup::nothingToServe(why)) {
        answerNotFound(session, request, varies);
        return;
    }
    requestErrorLines().log("Cannot open a file", spdlog::level::err, "Cannot open file {}: {}",
                            requestText(path.native()), why.message());
    session.send(errorAnswer(500, request));
}

std::string_view FileAnswer::mimeTypeOf(const std::filesystem::path& path)
{
    const std::string_view extension = extensionOf(path);
    for (const MimeEntry& entry : MIME_TYPES) {
        if (equalsIgnoringCase(extension, entry.extension)) {
            return entry.type;
        }
    }
    return DEFAULT_MIME_TYPE;
}

std::string FileAnswer::mimeType(const std::filesystem::path& path)
{
    return std::string(mimeTypeOf(path));
}

} // namespace Velmora::HTTP
