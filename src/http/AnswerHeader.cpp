/*
 * Writes the fields every answer carries, and serialises a Beast header into text. addCommonFields
 * and appendCommonFields both walk forEachCommonField, so a message and a prepared header get the
 * same names and values in the same order. appendHeaderBytes uses Beast's fields writer to give
 * the exact bytes the connection would send.
 */
#include "AnswerHeader.hpp"

#include <string_view>

#include "BeastMessages.hpp"
#include "HttpDate.hpp"

namespace Velmora::HTTP {

namespace {

// Calls `add(name, value)` for each common field, in the order written.
template <class Add>
void forEachCommonField(Add&& add)
{
    // The date is taken on each call, so every answer carries the current time.
    add(std::string_view("Date"), std::string_view(currentHttpDate()));
    add(std::string_view("X-Content-Type-Options"), std::string_view("nosniff"));
}

} // namespace

void addCommonFields(ResponseHeader& header)
{
    forEachCommonField([&header](std::string_view name, std::string_view value) {
        header.set(beastText(name), beastText(value));
    });
}

void appendCommonFields(std::string& text)
{
    forEachCommonField([&text](std::string_view name, std::string_view value) {
        text.append(name).append(": ").append(value).append("\r\n");
    });
}

void appendHeaderBytes(std::string& text, const ResponseHeader& header)
{
    // The writer needs the version and status to form the status line.
    Fields::writer writer(header, header.version(), header.result_int());
    // get() yields buffers; each is appended in order.
    for (const auto piece : writer.get()) {
        text.append(static_cast<const char*>(piece.data()), piece.size());
    }
}

} // namespace Velmora::HTTP
