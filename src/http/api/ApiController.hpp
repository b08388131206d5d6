#pragma once

#include <cstdint>
#include <vector>

#include "BaseSession.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

// The work behind the record routes of /api/ac/ whose Router handler only
// checks the path values: each function reads through the calling thread's
// own connection (ControllerBase::getConnection) and answers exactly once.
// Database errors and records that cannot be read are thrown, for the router
// to answer 500.
//
// Threads: the database pool's threads (every route here reads the
// database). The only state is each thread's own record caches (a
// function-local thread_local ModelLRUCache in each *FromList function), so
// nothing is shared and no lock is taken.
class ApiController {
public:
    ApiController() = delete;

    // --- records and lists -----------------------------------------------------
    // The event's sessions worth listing; quiet sessions are closed first.
    static void getSessions(BaseSession& session, const Request& request, std::int64_t eventId);
    // The event's newest session (closed first when quiet); 404 when it has none.
    static void getLatestSession(BaseSession& session, const Request& request, std::int64_t eventId);
    static void getSession(BaseSession& session, const Request& request, std::int64_t sessionId);
    static void getSessionStints(BaseSession& session, const Request& request, std::int64_t sessionId);
    static void getStintLaps(BaseSession& session, const Request& request, std::int64_t stintId);
    static void getUsers(BaseSession& session, const Request& request);
    static void getTracks(BaseSession& session, const Request& request);
    // The stored pit-exit details of the session in order, each as stored.
    static void getSessionResultPitstops(BaseSession& session, const Request& request, std::int64_t sessionId);
    static void getEventTeams(BaseSession& session, const Request& request, std::int64_t eventId);
    // The team's active members with their names and roles.
    static void getTeamMembers(BaseSession& session, const Request& request, std::int64_t teamId);
    // 302 to the result page of the newest event, or to "/" when there is none.
    static void redirectToLatestEventResult(BaseSession& session, const Request& request);

    // --- records by id lists, through the thread's record caches ------------------
    // Ids all held (and read less than 120 s ago): answered from the cache,
    // in the order asked, without the database. Otherwise read from the
    // database; a list no longer than the cache's capacity then replaces the
    // cache's content.
    static void getCarsFromList(BaseSession& session, const Request& request, const std::vector<std::int64_t>& ids);
    static void getUsersFromList(BaseSession& session, const Request& request, const std::vector<std::int64_t>& ids);
    static void getTeamsFromList(BaseSession& session, const Request& request, const std::vector<std::int64_t>& ids);
};

} // namespace Velmora::HTTP
