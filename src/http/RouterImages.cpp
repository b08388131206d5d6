// The image handlers of Router: each checks the values its route captured and
// hands them to FileController.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ControllerBase.hpp"
#include "FileController.hpp"
#include "RouteValues.hpp"
#include "Router.hpp"

namespace Velmora::HTTP {

namespace {

using ServeById = void (*)(BaseSession& session, const Request& request, std::int64_t id);

// Calls `serve` with the one id the route captured, or answers 400 when it did
// not capture exactly one number (an empty value included). One beyond 64
// bits fails the conversion, which the router answers 500.
void serveById(BaseSession& session, const Request& request, const PathValues& values, ServeById serve)
{
    PathIds::withId(session, request, values, [&](std::int64_t id) { serve(session, request, id); });
}

} // namespace

bool Router::carNamesUnknown(const PathValues& values)
{
    const std::optional<std::int64_t> id = PathIds::convertibleOne(values);
    return !id || !FileController::knowsCar(*id);
}

bool Router::layoutNamesUnknown(const PathValues& values)
{
    const std::optional<std::int64_t> id = PathIds::convertibleOne(values);
    return !id || !FileController::knowsLayout(*id);
}

void Router::getTrackPreview(BaseSession& session, const Request& request, const PathValues& values)
{
    serveById(session, request, values, FileController::getTrackPreview);
}

void Router::getTrackMapSVG(BaseSession& session, const Request& request, const PathValues& values)
{
    serveById(session, request, values, FileController::getTrackMapSVG);
}

void Router::getCarBadge(BaseSession& session, const Request& request, const PathValues& values)
{
    serveById(session, request, values, FileController::getCarBadge);
}

void Router::getCarLiveryPreview(BaseSession& session, const Request& request, const PathValues& values)
{
    if (values.size() != 2) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    std::optional<std::string> car = plainName(values[0]);
    std::optional<std::string> livery = plainName(values[1]);
    if (!car || !livery) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    FileController::getCarLiveryPreview(session, request, std::move(*car), std::move(*livery));
}

} // namespace Velmora::HTTP
