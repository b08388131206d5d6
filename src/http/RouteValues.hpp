#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BaseSession.hpp"
#include "ControllerBase.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

// The one reading of the values a route captured, for every handler (pages,
// images, the API and the results).
//
// An id value is made of the digits 0-9 only. An empty value passes that
// check, as it always has for a page route, which serves its page. A route
// that reads ids (PathIds) takes only a number: an empty value is refused like
// any other that is not one (400), never converted.

// Whether one value is an id value by the check above.
bool isIdValue(std::string_view value);

// Exactly `count` values, each an id value by the check above.
bool numericValues(const PathValues& values, std::size_t count);

// Whether one value is an id that PathIds reads: an id value of at least one digit.
bool isIdNumber(std::string_view value);

// A name segment (a car, livery or image name) as the client meant it: each
// "%XX" decoded once, and then one plain path component. Empty for a broken
// escape or any other name, which the handler answers 404.
std::optional<std::string> plainName(std::string_view value);

// Reading the ids that an API route captured from the request target.
namespace PathIds {

// How wide a converted id may be: a value beyond it throws std::runtime_error
// ("stoi" / "stoll"), which the router answers 500. An empty value is no id
// (isIdNumber): every reader below answers it as one that is not all digits.
enum class Width { INT32, INT64 };

// The route's one id: empty when there is not exactly one value or when it is
// not an id number (isIdNumber). A number out of range for `width` throws.
std::optional<std::int64_t> one(const PathValues& values, Width width = Width::INT64);

// The route's one id when it is one that converts (digits within `width`);
// empty otherwise, for any value. Never throws: for deciding about a request
// before its handler, which answers the values that fail.
std::optional<std::int64_t> convertibleOne(const PathValues& values, Width width = Width::INT64);

// The route's `count` ids in path order: empty unless there are `count`
// values, each an id number. A number out of range for a signed 64-bit id
// throws.
std::optional<std::vector<std::int64_t>> several(const PathValues& values, std::size_t count);

// The ids at `positions` (in that order) of a route that captured exactly
// `count` values, the others being the caller's to read: empty unless each of
// those is an id number. A number out of range for `width` throws.
std::optional<std::vector<std::int64_t>> atPositions(const PathValues& values, std::size_t count,
                                                     std::initializer_list<std::size_t> positions, Width width);

// The ids of the route's one comma-separated value, in order, duplicates
// kept; pieces that are not all digits are skipped (so the list may be empty).
// Empty when there is not exactly one value. An empty piece, or a number out
// of range for `width`, throws.
std::optional<std::vector<std::int64_t>> list(const PathValues& values, Width width);

// The ids of one comma-separated text, by the rules of `list`.
std::vector<std::int64_t> idsOf(const std::string& commaSeparated, Width width);

// Calls `work(id)` with the route's one id, or answers 400.
template <typename Work>
void withId(BaseSession& session, const Request& request, const PathValues& values, Work work,
            Width width = Width::INT64)
{
    const auto id = one(values, width);
    if (!id) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    work(*id);
}

// Calls `work(ids)` with the route's id list, or answers 400.
template <typename Work>
void withIdList(BaseSession& session, const Request& request, const PathValues& values, Width width, Work work)
{
    const auto ids = list(values, width);
    if (!ids) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    work(*ids);
}

} // namespace PathIds

} // namespace Velmora::HTTP
