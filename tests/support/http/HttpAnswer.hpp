#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Velmora::TestSupport {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One HTTP answer as a client sees it, whether recorded in-process or read
// from a socket.
struct HttpAnswer {
    unsigned status = 0;
    unsigned version = 0;
    bool keepAlive = false;
    // Header fields in the order they were set (or arrived).
    HeaderFields headers;
    std::string body;

    // The value of the first field named `name` (any letter case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    std::vector<std::string> headerNames() const;
    // The body as text: inflated when Content-Encoding is "deflate".
    std::string text() const;
    // text() parsed as JSON; the test fails on invalid JSON.
    nlohmann::json json() const;
};

// A raw DEFLATE stream (no wrapper, with or without a final block) inflated.
std::string inflateRaw(const std::string& compressed);

} // namespace Velmora::TestSupport
