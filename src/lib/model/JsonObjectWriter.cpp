/*
 * Implements the member writers, which format their values and hand them to rawMember. rawMember
 * alone places the separator, quotes the key and clears first_ after the first member. end closes
 * the object and flushes, and quote escapes string values and any key that needs it.
 */
#include "model/JsonObjectWriter.hpp"

#include <fmt/format.h>

namespace Velmora::Model {

namespace {

// Nothing in `text` needs an escape (our own keys never do).
bool isPlain(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

JsonObjectWriter& JsonObjectWriter::rawMember(std::string_view key, std::string_view json)
{
    // For example, members a=1 and b=2 produce `  "a": 1` and then `, "b": 2`, each on its own
    // line.
    put(first_ ? "  " : ", ");
    // A plain key skips quote's scan and copy; the output is the same either way.
    if (isPlain(key)) {
        put("\"");
        put(key);
        put("\"");
    } else {
        put(quote(key));
    }
    put(": ");
    put(json);
    put("\n");
    first_ = false;
    return *this;
}

JsonObjectWriter& JsonObjectWriter::member(std::string_view key, double value)
{
    // What a stream with default settings writes: %g.
    return rawMember(key, Util::formatGeneral(value));
}

JsonObjectWriter& JsonObjectWriter::member(std::string_view key, std::string_view text)
{
    return rawMember(key, quote(text));
}

JsonObjectWriter& JsonObjectWriter::member(std::string_view key, Util::TimePoint time, bool quoted)
{
    const std::string micros = std::to_string(time.time_since_epoch().count());
    return rawMember(key, quoted ? "\"" + micros + "\"" : micros);
}

std::ostream& JsonObjectWriter::end()
{
    put("}\n");
    // put writes to the stream buffer directly, so the flush here is what pushes the object out.
    return out_.flush();
}

std::string JsonObjectWriter::quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Plain runs are copied whole: most texts hold nothing to escape.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // The pending plain run is copied before the escape. Example: for a"b, i=1 appends a, then
        // the escaped quote, plain becomes 2, and the final append adds b, giving "a\"b".
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    out.append(text.substr(plain));
    out += '"';
    return out;
}

} // namespace Velmora::Model
