#include "PreparedFile.hpp"

#include <tuple>
#include <utility>

#include "AnswerHeader.hpp"
#include "BaseSession.hpp"
#include "BeastMessages.hpp"
#include "ErrorAnswer.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view FILE_CACHE_CONTROL = "public, max-age=604800, immutable";
// Pages are checked with the server on every use (a 304 when unchanged), so a
// new front end is seen at once; the files they name keep the week.
constexpr std::string_view PAGE_CACHE_CONTROL = "no-cache";
constexpr std::string_view PAGE_TYPE = "text/html";

// The header as the connection writes it, without the blank line that ends it.
std::string headerText(const FileResponse& message)
{
    std::string text;
    appendHeaderBytes(text, message.base());
    text.resize(text.size() - 2);
    return text;
}

} // namespace

FileResponse ServedFile::message(unsigned version, bool keepAlive) const
{
    const std::uint64_t size = file->size();
    const std::string& modified = file->lastModified();
    FileResponse response{std::piecewise_construct, std::make_tuple(file),
                          std::make_tuple(http::status::ok, version)};
    response.set(http::field::content_type, beastText(type));
    if (compressed) {
        response.set(http::field::content_encoding, "gzip");
    }
    if (varies) {
        addVaryByEncoding(response.base());
    }
    response.set(http::field::cache_control, beastText(type == PAGE_TYPE ? PAGE_CACHE_CONTROL : FILE_CACHE_CONTROL));
    response.set(http::field::last_modified, modified);
    response.set(http::field::server, SERVER_NAME);
    response.content_length(size);
    response.keep_alive(keepAlive);
    return response;
}

// GET and HEAD get the same header; HEAD leaves the file out (it was only
// opened, so that both answer 500 alike for a file that cannot be read).
void ServedFile::sendMessage(BaseSession& session, const Request& request) const
{
    FileResponse response = message(request.version(), request.keep_alive());
    if (request.method() == http::verb::head) {
        session.send(EmptyResponse{std::move(response.base())});
        return;
    }
    session.send(std::move(response));
}

void addVaryByEncoding(ResponseHeader& header)
{
    header.set(http::field::vary, "Accept-Encoding");
}

PreparedFile::PreparedFile(ServedFile served) : served_(std::move(served))
{
    for (const unsigned version : {10u, 11u}) {
        for (const bool keepAlive : {false, true}) {
            headers[variant(version, keepAlive)] = headerText(served_.message(version, keepAlive));
        }
    }
}

std::string_view PreparedFile::header(unsigned version, bool keepAlive) const
{
    if (version != 10 && version != 11) {
        return {};
    }
    return headers[variant(version, keepAlive)];
}

std::size_t PreparedFile::variant(unsigned version, bool keepAlive)
{
    return (version == 11 ? 2 : 0) + (keepAlive ? 1 : 0);
}

} // namespace Velmora::HTTP
