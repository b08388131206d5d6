#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "BaseSession.hpp"
#include "Messages.hpp"
#include "util/LogRateLimiter.hpp"

namespace Velmora::HTTP {

// Dispatch of every parsed request: refuses methods other than GET and HEAD
// and unsafe targets, calls the handler of the first route whose pattern
// matches the target's path (a query string plays no part), and otherwise
// answers with the file the path names below the document root. A handler
// that fails is logged and answered 500.
//
// Route patterns are "/"-separated segments; a segment "{type:name}" captures
// the whole target segment there (raw, possibly empty), and the captured
// values reach the handler in pattern order. The type and name only document
// the value: each handler checks the number and the form of its values.
//
// Each route also says whether its handler reads the database, so where a
// request is answered is decided from the table before any handler runs: on
// the connection's I/O thread when it needs no database (refusals, pages,
// files, images whose names are known), else on a database thread. Every
// handler refuses an {int:...} value that is not all digits, or empty (400;
// a page serves its page for an empty one), before it reads anything, so such
// a request needs no database whatever its route.
//
// Adding a handler: declare it below as a static member with the Handler
// signature, define it in a file of its own part (src/http/api/,
// src/http/results/, ...) and bind it in the table in Router.cpp, saying
// whether it reads the database.
//
// Threads: route runs on every database thread at once and
// routeWithoutDatabase on every I/O thread, one request per connection at a
// time. The table is built once, on first use, and only read afterwards.
class Router {
public:
    using Handler = void (*)(BaseSession& session, const Request& request, const PathValues& values);
    // Whether a route's handler reads the database for the values it
    // captured (asked only when its {int:...} values are all digits).
    using NeedsDatabase = bool (*)(const PathValues& values);

    // One row of the table.
    struct Route {
        std::string pattern;
        Handler handler;
        // Null: the handler never reads the database (pages, files).
        NeedsDatabase needsDatabase;
    };
    using Table = std::vector<Route>;

    ~Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Answers `request` exactly once on `session`; lets no standard exception
    // out. On a thread that may wait for the database (a database thread).
    static void route(BaseSession& session, Request&& request);
    // The same on a thread that must not wait for the database (an I/O
    // thread), for a request whose route the table says needs none: answers
    // it under a DatabaseBarrier and returns true. A request that needs the
    // database is left unanswered (false), before any handler ran, for a
    // database thread to route. A handler that reaches for the database all
    // the same is a fault of the table: logged at error level and answered
    // 500, never routed again.
    static bool routeWithoutDatabase(BaseSession& session, const Request& request);
    // The same two over another table (tests).
    static void route(BaseSession& session, Request&& request, const Table& table);
    static bool routeWithoutDatabase(BaseSession& session, const Request& request, const Table& table);
    static const Router& getInstance();

    // The error lines about single requests (failed, unanswered or twice
    // answered requests): a client sending a stream of bad requests cannot
    // flood the log. Lives as long as the process, like the route table.
    static Util::LogRateLimiter& errorLines();

    // The path of a request target: all before a "?".
    static std::string_view pathOf(std::string_view target);
    // Matches one pattern against a path; on success `values` holds the captures.
    static bool match(std::string_view pattern, std::string_view target, PathValues& values);

    const Table& routes() const { return table; }

    // A handler that reads the database whatever its values.
    static bool readsDatabase(const PathValues& values);
    // The image routes read the database only for the names behind an id
    // they have not seen yet (FileController).
    static bool carNamesUnknown(const PathValues& values);
    static bool layoutNamesUnknown(const PathValues& values);

    // --- pages (served from the document root) --------------------------------
    static void getEventsPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getLiveLeaderboardPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getResultPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getBestlapPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getDriverPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getAnalysisPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getCompareAnalysisPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getDefaultAnalysisPage(BaseSession& session, const Request& request, const PathValues& values);
    static void getStaticImage(BaseSession& session, const Request& request, const PathValues& values);


    // --- cached images and track maps -------------------------------------------
    static void getTrackPreview(BaseSession& session, const Request& request, const PathValues& values);
    static void getTrackMapSVG(BaseSession& session, const Request& request, const PathValues& values);
    static void getCarBadge(BaseSession& session, const Request& request, const PathValues& values);
    static void getCarLiveryPreview(BaseSession& session, const Request& request, const PathValues& values);

    // --- results API: records -----------------------------------------------------
    static void getEvents(BaseSession& session, const Request& request, const PathValues& values);
    static void getLiveEvents(BaseSession& session, const Request& request, const PathValues& values);
    static void getEvent(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessions(BaseSession& session, const Request& request, const PathValues& values);
    static void getLatestSession(BaseSession& session, const Request& request, const PathValues& values);
    static void getSession(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionStints(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionStint(BaseSession& session, const Request& request, const PathValues& values);
    static void getStintLaps(BaseSession& session, const Request& request, const PathValues& values);
    static void getStintLap(BaseSession& session, const Request& request, const PathValues& values);
    static void getUsers(BaseSession& session, const Request& request, const PathValues& values);
    static void getUser(BaseSession& session, const Request& request, const PathValues& values);
    static void getCars(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionCars(BaseSession& session, const Request& request, const PathValues& values);
    static void getEventCars(BaseSession& session, const Request& request, const PathValues& values);
    static void getCar(BaseSession& session, const Request& request, const PathValues& values);
    static void getTracks(BaseSession& session, const Request& request, const PathValues& values);
    static void getTrack(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultPitstops(BaseSession& session, const Request& request, const PathValues& values);
    static void getEventTeams(BaseSession& session, const Request& request, const PathValues& values);
    static void getTeamMembers(BaseSession& session, const Request& request, const PathValues& values);
    static void redirectToLatestEventResult(BaseSession& session, const Request& request, const PathValues& values);

    // --- results API: id lists ------------------------------------------------------
    static void getLatestSessionsFromList(BaseSession& session, const Request& request, const PathValues& values);
    static void getUsersFromList(BaseSession& session, const Request& request, const PathValues& values);
    static void getCarsFromList(BaseSession& session, const Request& request, const PathValues& values);
    static void getTeamsFromList(BaseSession& session, const Request& request, const PathValues& values);

    // --- results API: laps and results ------------------------------------------------
    static void getLapSummary(BaseSession& session, const Request& request, const PathValues& values);
    static void getLapTelemetry(BaseSession& session, const Request& request, const PathValues& values);
    static void getDriverDetail(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultSectors(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultStandingsPractice(BaseSession& session, const Request& request,
                                                  const PathValues& values);
    static void getSessionResultStandingsQuali(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultStandingsRace(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultLap(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultTeamStint(BaseSession& session, const Request& request, const PathValues& values);
    static void getSessionResultNonTeamStint(BaseSession& session, const Request& request, const PathValues& values);
    static void getBestlapFromEventAndCars(BaseSession& session, const Request& request, const PathValues& values);
    static void getBestlapFromTrackAndCars(BaseSession& session, const Request& request, const PathValues& values);

private:
    Router();

    // Routes the request inside the failure guard over `table` (the router's
    // own when null); on an I/O thread (`ioThread`), false when the request
    // needs the database, which then stays unanswered.
    static bool routeGuarded(BaseSession& session, const Request& request, const Table* table, bool ioThread);

    Table table;
};

} // namespace Velmora::HTTP
