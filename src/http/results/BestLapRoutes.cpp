// The best-lap routes: the ranking of one event or one track configuration,
// over a list of cars, one page at a time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ControllerBase.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "results/BestLap.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace {

// No answer holds more entries than this, whatever was asked.
constexpr std::uint64_t MAX_ENTRIES_PER_PAGE = 50;

using Fetch = void (BestLap::*)(DB::Connection&, std::int64_t, const std::vector<std::int64_t>&, std::uint64_t,
                                std::uint64_t);

// Path values: the id, the car list, the page (1 the first, 0 the last) and
// the entries per page. A car-list piece that is not all digits is skipped;
// an empty piece or a number out of range fails the request (500).
void answerBestLaps(BaseSession& session, const Request& request, const PathValues& values, Fetch fetch)
{
    if (values.size() != 4 || !Util::isNumber(values[0]) || !Util::isNumber(values[2]) ||
        !Util::isNumber(values[3])) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    const std::int64_t id = Util::toInt32(values[0]);
    const auto page = static_cast<std::uint64_t>(Util::toInt32(values[2]));
    const auto perPage = std::min(static_cast<std::uint64_t>(Util::toInt32(values[3])), MAX_ENTRIES_PER_PAGE);
    const std::vector<std::int64_t> carIds = PathIds::idsOf(values[1], PathIds::Width::INT32);

    DB::Connection& connection = ControllerBase::getConnection();
    BestLap bestLap(perPage);
    if (id > 0) {
        (bestLap.*fetch)(connection, id, carIds, page, perPage);
    }
    ControllerBase::responseOkRequest(session, request, "bestlaps", bestLap.toString());
}

} // namespace

void Router::getBestlapFromEventAndCars(BaseSession& session, const Request& request, const PathValues& values)
{
    answerBestLaps(session, request, values, &BestLap::fetchFromEventAndCars);
}

void Router::getBestlapFromTrackAndCars(BaseSession& session, const Request& request, const PathValues& values)
{
    answerBestLaps(session, request, values, &BestLap::fetchFromTrackAndCars);
}

} // namespace Velmora::HTTP
