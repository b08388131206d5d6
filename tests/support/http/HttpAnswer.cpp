/*
 * Gives HttpAnswer its header lookups and body views. Field names match in any letter case, and
 * for a repeated name the first field wins. text() inflates a body whose Content-Encoding is
 * exactly "deflate" through inflateRaw; json() parses that text and, on bad JSON, fails the
 * running test instead of throwing.
 */
#include "support/http/HttpAnswer.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <gtest/gtest.h>
#include <zlib.h>

namespace Velmora::TestSupport {

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    // Four-iterator std::equal yields false when the lengths differ, so "Host" never matches
    // "Hosts"; the cast to unsigned char keeps std::tolower defined for bytes above 127.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string HttpAnswer::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool HttpAnswer::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return sameName(field.first, name); });
}

std::vector<std::string> HttpAnswer::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& field : headers) {
        names.push_back(field.first);
    }
    return names;
}

std::string HttpAnswer::text() const
{
    return header("Content-Encoding") == "deflate" ? inflateRaw(body) : body;
}

nlohmann::json HttpAnswer::json() const
{
    const std::string content = text();
    try {
        return nlohmann::json::parse(content);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the answer is not JSON (" << e.what() << "): " << content;
        return {};
    }
}

std::string inflateRaw(const std::string& compressed)
{
    z_stream stream{};
    // Window bits of -15 select raw DEFLATE with a 32 KiB window, so no zlib or gzip header or
    // trailer is expected.
    if (inflateInit2(&stream, -15) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    char chunk[16384];
    // The zero-initialised avail_out lets the first pass run even on empty input; later passes go
    // on while input is left or the last pass filled the whole chunk, which means more output may
    // be waiting.
    while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_SYNC_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    // Z_BUF_ERROR means inflate could make no further progress, which is how a stream without a
    // final block ends; Z_STREAM_END marks a stream that has one.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        throw std::runtime_error("the body is not a raw DEFLATE stream");
    }
    return out;
}

} // namespace Velmora::TestSupport
