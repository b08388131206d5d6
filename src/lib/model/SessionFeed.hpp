#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModelBase.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

// One entry of a session's running commentary. `detail` is the text of a small
// JSON object whose members depend on the kind; browsers and the web server
// parse it, so its layout (keys, order, separators) must not change. The
// builders below are the one place that lays it out.
class SessionFeed : public ModelBase {
public:
    enum FEED_TYPE : std::int32_t {
        COLLISION_WITH_CAR = 0,
        COLLISION_WITH_ENVIRONMENT = 1,
        DRIVER_LOADED = 2,
        DRIVER_DISCONNECTED = 3,
        STINT_BEST_LAP = 4,
        SESSION_BEST_LAP = 5,
        DRIVER_SWAP = 6,
        CHAT = 7,
        UNUSED_8 = 8,
        UNUSED_9 = 9,
        UNUSED_10 = 10,
        PIT_ENTRY = 11,
        PIT_EXIT = 12,
        UNUSED_13 = 13,
        UNUSED_14 = 14,
        TELEPORT_TO_PIT = 15,
        TYRE_CHANGE = 16,
    };
    // A stored integer becomes a feed type only through FEED_TYPE_MAP.at(), so
    // anything outside 0 to 16 is an std::out_of_range error.
    static constexpr std::array<FEED_TYPE, 17> FEED_TYPE_MAP{
        COLLISION_WITH_CAR, COLLISION_WITH_ENVIRONMENT, DRIVER_LOADED, DRIVER_DISCONNECTED, STINT_BEST_LAP,
        SESSION_BEST_LAP,   DRIVER_SWAP,                CHAT,          UNUSED_8,            UNUSED_9,
        UNUSED_10,          PIT_ENTRY,                  PIT_EXIT,      UNUSED_13,           UNUSED_14,
        TELEPORT_TO_PIT,    TYRE_CHANGE};

    SessionFeed() = default;
    SessionFeed(std::int64_t sessionId, FEED_TYPE type, std::string detail, Util::TimePoint time)
        : session_id(sessionId), type(type), detail(std::move(detail)), time(time)
    {
    }
    ~SessionFeed() override = default;
    SessionFeed(const SessionFeed&) = default;
    SessionFeed(SessionFeed&&) = default;
    SessionFeed& operator=(const SessionFeed&) = default;
    SessionFeed& operator=(SessionFeed&&) = default;

    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    // The detail goes out as the JSON object it holds; an empty detail as null.
    std::ostream& write(std::ostream& out) const override;

    // The web server's list of the session's pit exits: their stored details
    // in the order stored (NULL read as empty); database errors reach the caller.
    static std::vector<std::string> pitExitDetails(DB::Connection& connection, std::int64_t session_id);

    // Builds, saves and returns an entry stamped with `at` (the current time); its key
    // stays 0 when the insert failed (save has logged why).
    static SessionFeed create(DB::Connection& connection, std::int64_t sessionId, FEED_TYPE type, std::string detail,
                              Util::TimePoint at = Util::currentSqlTimestamp());

    // `"user_id<s>":<user>`, followed by `, "team_id<s>":<team>` only when the
    // team id is above 0; <s> is empty for index 0, else "_" and the index.
    static void addUserRef(std::ostream& out, std::int32_t index, std::int64_t teamId, std::int64_t userId);
    // `"car_id<s>":<car>`, <s> as for addUserRef.
    static void addCarRef(std::ostream& out, std::int32_t index, std::int64_t carId);

    // Stores a TYRE_CHANGE entry.
    static SessionFeed saveTyreChangedDetail(DB::Connection& connection, std::int64_t sessionId, std::int64_t teamId,
                                             std::int64_t userId, std::int64_t carId, std::string_view oldTyre,
                                             std::string_view newTyre);
    // Stores a CHAT entry. Commands (a leading "/") are not stored; a message
    // holding "/admin" anywhere is logged. Those give an unsaved entry (key 0).
    static SessionFeed saveUserChatDetail(DB::Connection& connection, std::int64_t sessionId, std::int64_t teamId,
                                          std::int64_t userId, std::string_view message);

    // The detail texts of the other kinds. Impact speeds are truncated toward
    // zero (0 when not finite, clamped to the 32-bit range); nsp is written as
    // a standard output stream writes a float.
    static std::string collisionWithCarDetail(std::int64_t teamId1, std::int64_t userId1, std::int64_t teamId2,
                                              std::int64_t userId2, std::int64_t carId1, std::int64_t carId2,
                                              float speed, float nsp);
    static std::string collisionWithEnvironmentDetail(std::int64_t teamId, std::int64_t userId, float speed,
                                                      std::int64_t carId, float nsp);
    // DRIVER_LOADED, DRIVER_DISCONNECTED, PIT_ENTRY and TELEPORT_TO_PIT.
    static std::string driverCarDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId);
    // STINT_BEST_LAP and SESSION_BEST_LAP.
    static std::string lapTimeDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                     std::int32_t lapTime);
    // Both drivers carry the car's team.
    static std::string driverSwapDetail(std::int64_t teamId, std::int64_t previousUserId, std::int64_t newUserId,
                                        std::int64_t carId);
    static std::string chatDetail(std::int64_t teamId, std::int64_t userId, std::string_view message);
    static std::string pitExitDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                     std::int64_t pitTime);
    static std::string tyreChangedDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                         std::string_view oldTyre, std::string_view newTyre);

    std::int64_t session_feed_id = 0;
    std::int64_t session_id = 0;
    FEED_TYPE type = COLLISION_WITH_CAR;
    std::string detail;
    Util::TimePoint time{};
};

} // namespace Velmora::Model
