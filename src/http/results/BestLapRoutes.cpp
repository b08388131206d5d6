// The best-lap routes: the ranking of one event or one track configuration,
// over a list of cars, one page at a time. The page's text is kept in the
// server's ResultCache under the route's values for the validator of the
// event's or the layout's best laps.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ControllerBase.hpp"
#include "ResultCache.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "ServerResources.hpp"
#include "results/BestLap.hpp"
#include "results/ResultValidator.hpp"

namespace Velmora::HTTP {

namespace {

// No answer holds more entries than this, whatever was asked.
constexpr std::uint64_t MAX_ENTRIES_PER_PAGE = 50;

using Fetch = void (BestLap::*)(DB::Connection&, std::int64_t, const std::vector<std::int64_t>&, std::uint64_t,
                                std::uint64_t);
using Validate = std::string (*)(DB::Connection&, std::int64_t, const std::vector<std::int64_t>&);

// What a page is kept under: "bestlap/<scope>/<id>/<car ids>/<page>/<entries>".
std::string keyOf(const char* scope, std::int64_t id, const std::vector<std::int64_t>& carIds, std::uint64_t page,
                  std::uint64_t perPage)
{
    std::string key = std::string("bestlap/") + scope + "/" + std::to_string(id) + "/";
    for (const std::int64_t car : carIds) {
        key += std::to_string(car) + ",";
    }
    return key + "/" + std::to_string(page) + "/" + std::to_string(perPage);
}

// Path values: the id, the car list, the page (1 the first, 0 the last) and
// the entries per page, each a signed 64-bit number. A page of 0 entries is
// refused (400): it would have no last page, and a client following `next`
// from it would never stop. A car-list piece that is not all digits is
// skipped; an empty piece or a car id beyond 32 bits fails the request (500).
void answerBestLaps(BaseSession& session, const Request& request, const PathValues& values, const char* scope,
                    Fetch fetch, Validate validate)
{
    const auto numbers = PathIds::atPositions(values, 4, {0, 2, 3}, PathIds::Width::INT64);
    if (!numbers || (*numbers)[2] == 0) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::int64_t id = (*numbers)[0];
    const auto page = static_cast<std::uint64_t>((*numbers)[1]);
    const auto perPage = std::min(static_cast<std::uint64_t>((*numbers)[2]), MAX_ENTRIES_PER_PAGE);
    const std::vector<std::int64_t> carIds = PathIds::idsOf(values[1], PathIds::Width::INT32);

    if (id <= 0) { // no such event or layout: an empty page, and no statement
        ControllerBase::responseOkRequest(session, request, "bestlaps", BestLap(perPage).toString());
        return;
    }
    DB::Connection& connection = ControllerBase::getConnection();
    const std::string validator = validate(connection, id, carIds);
    const auto text = session.resources().results.obtainText(
        keyOf(scope, id, carIds, page, perPage), validator, [&] {
            BestLap bestLap(perPage);
            (bestLap.*fetch)(connection, id, carIds, page, perPage);
            return bestLap.toString();
        });
    ControllerBase::responseOkRequest(session, request, "bestlaps", *text);
}

} // namespace

void Router::getBestlapFromEventAndCars(BaseSession& session, const Request& request, const PathValues& values)
{
    answerBestLaps(session, request, values, "event", &BestLap::fetchFromEventAndCars,
                   ResultValidator::ofEventBestLaps);
}

void Router::getBestlapFromTrackAndCars(BaseSession& session, const Request& request, const PathValues& values)
{
    answerBestLaps(session, request, values, "track", &BestLap::fetchFromTrackAndCars,
                   ResultValidator::ofTrackBestLaps);
}

} // namespace Velmora::HTTP
