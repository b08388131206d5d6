// The lap routes of the analysis pages: a lap's summary and its raw telemetry.
#include <string>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "Router.hpp"
#include "RouteValues.hpp"
#include "model/LapTelemetry.hpp"
#include "model/StintLap.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

// The browser decodes the blob from an ArrayBuffer; it expects this literal type.
constexpr const char* TELEMETRY_CONTENT_TYPE = "arraybuffer";

void answerTelemetry(BaseSession& session, const Request& request, const Model::LapTelemetry& lap)
{
    StringResponse response{http::status::ok, request.version()};
    response.set(http::field::server, "boost-beast");
    response.set(http::field::content_type, TELEMETRY_CONTENT_TYPE);
    response.keep_alive(request.keep_alive());
    // The stored bytes as they are: neither compressed nor decoded.
    response.body().assign(lap.telemetry.begin(), lap.telemetry.end());
    response.prepare_payload();
    session.send(std::move(response));
}

} // namespace

void Router::getLapSummary(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(
        session, request, values,
        [&](std::int64_t id) {
            std::string summary = Model::StintLap::getSummary(ControllerBase::getConnection(), id);
            if (summary.empty()) {
                ControllerBase::responseNotFound(session, request);
                return;
            }
            ControllerBase::responseOkRequest(session, request, "summary", std::move(summary));
        },
        PathIds::Width::INT32);
}

void Router::getLapTelemetry(BaseSession& session, const Request& request, const PathValues& values)
{
    PathIds::withId(
        session, request, values,
        [&](std::int64_t id) {
            Model::LapTelemetry lap;
            lap.lap_id = id;
            lap.refresh(ControllerBase::getConnection());
            // A stored trace without a sample is no telemetry either.
            if (lap.lap_id == 0 || lap.sampleCount() == 0) {
                ControllerBase::responseNotFound(session, request);
                return;
            }
            answerTelemetry(session, request, lap);
        },
        PathIds::Width::INT32);
}

} // namespace Velmora::HTTP
