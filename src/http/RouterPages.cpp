// The page handlers of Router: each serves one HTML page of the document
// root, checking the values its route captured first.
#include <filesystem>
#include <optional>
#include <string>

#include "db/Connection.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "ControllerBase.hpp"
#include "RouteValues.hpp"
#include "Router.hpp"
#include "model/LapTelemetry.hpp"
#include "model/Tables.hpp"

namespace Velmora::HTTP {

namespace {

// Hands the page name to responseDocumentFile, which answers with that file below the document
// root.
void servePage(BaseSession& session, const Request& request, const char* page)
{
    ControllerBase::responseDocumentFile(session, request, page);
}

// Serves `page` when the route captured `count` numeric values, else 400.
void serveNumericPage(BaseSession& session, const Request& request, const PathValues& values, std::size_t count,
                      const char* page)
{
    // The count and the form are checked before any file is looked at. For example, with count 1,
    // the values {"12"} get the page, while {"abc"} or {"12", "7"} get 400.
    if (!numericValues(values, count)) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    servePage(session, request, page);
}

} // namespace

// The captured values are ignored, so any values the route captures still get index.html.
void Router::getEventsPage(BaseSession& session, const Request& request, const PathValues&)
{
    servePage(session, request, "index.html");
}

void Router::getBestlapPage(BaseSession& session, const Request& request, const PathValues&)
{
    servePage(session, request, "bestlap.html");
}

void Router::getDriverPage(BaseSession& session, const Request& request, const PathValues&)
{
    servePage(session, request, "driver.html");
}

void Router::getLiveLeaderboardPage(BaseSession& session, const Request& request, const PathValues& values)
{
    serveNumericPage(session, request, values, 1, "live.html");
}

void Router::getResultPage(BaseSession& session, const Request& request, const PathValues& values)
{
    serveNumericPage(session, request, values, 1, "result.html");
}

void Router::getAnalysisPage(BaseSession& session, const Request& request, const PathValues& values)
{
    serveNumericPage(session, request, values, 1, "analysis.html");
}

void Router::getCompareAnalysisPage(BaseSession& session, const Request& request, const PathValues& values)
{
    // The compare view is the same analysis.html as the single-lap view. Only the number of values
    // checked differs: two here instead of one.
    serveNumericPage(session, request, values, 2, "analysis.html");
}

void Router::getStaticImage(BaseSession& session, const Request& request, const PathValues& values)
{
    // Exactly one captured segment is expected. Any other count is a malformed target and gets
    // 400.
    if (values.size() != 1) {
        ControllerBase::responseBadRequest(session, request);
        return;
    }
    // A name that plainName refuses is answered 404, and only a name it accepts is joined below
    // the images folder.
    const std::optional<std::string> name = plainName(values[0]);
    if (!name) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    ControllerBase::responseDocumentFile(session, request, std::filesystem::path("images") / *name);
}

// Sends the browser to the newest lap that has telemetry (a stored trace with
// a sample, as the telemetry route answers), or to "/".
void Router::getDefaultAnalysisPage(BaseSession& session, const Request& request, const PathValues&)
{
    using Model::lap_telemetry_t;
    using LapId = Model::lap_telemetry_t_::lap_id;
    using Blob = Model::lap_telemetry_t_::telemetry;
    using Newest = DB::SelectList<LapId>;
    // The size threshold is bound as a parameter rather than pasted into the SQL text. Only traces
    // at least LEAST_TRACE_SIZE bytes long count. This handler reads the database through
    // getConnection, so its route must be marked as reading it.
    DB::Statement newest("SELECT " + Newest::sql() + " FROM " + DB::quotedTable<lap_telemetry_t>() +
                         " WHERE LENGTH(" + DB::qualified<Blob>() + ") >= ");
    newest.bind(static_cast<std::int64_t>(Model::LapTelemetry::LEAST_TRACE_SIZE))
        .append(" ORDER BY " + DB::qualified<LapId>() + " DESC LIMIT 1");
    // The descending order with LIMIT 1 yields the highest lap id. For example, lap 57 redirects
    // to "/analysis/lap/57". With no qualifying lap, there is no row and the redirect goes to "/".
    const auto row = Newest::fetchFirst(newest, ControllerBase::getConnection());
    if (!row) {
        ControllerBase::responseRedirectRequest(session, request, "/");
        return;
    }
    ControllerBase::responseRedirectRequest(session, request, "/analysis/lap/" + std::to_string(row->get<LapId>()));
}

} // namespace Velmora::HTTP
