/*
 * Stores and reads session feed entries, and lays out the JSON text each entry keeps as its
 * detail. Each per-kind builder chains a DetailBuilder, which writes the braces and separators,
 * through addUserRef, addCarRef and key-value members. create and the save helpers wrap that text
 * in a record and insert it through save. refresh turns the stored type integer back into
 * FEED_TYPE through FEED_TYPE_MAP, and write emits the record with the detail spliced in as raw
 * JSON. pitExitDetails reads back only the detail texts of one session's PIT_EXIT entries.
 */
#include "model/SessionFeed.hpp"

#include <sstream>

#include <spdlog/spdlog.h>

#include "db/SelectList.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

// Index 0 gives an empty suffix, so single-driver details use plain keys; index 2 gives "_2", as
// in "user_id_2".
std::string suffix(std::int32_t index)
{
    return index == 0 ? std::string() : "_" + std::to_string(index);
}

// Writes the braces and the "," between members; members write themselves.
class DetailBuilder {
public:
    // The object is opened here and closed by str, so str is called once, after every member; a
    // second call would append another '}'.
    DetailBuilder() { out_ << '{'; }

    DetailBuilder& user(std::int32_t index, std::int64_t teamId, std::int64_t userId)
    {
        separate();
        // addUserRef may write two members itself, joined by ", " (with a space), so one user call
        // can yield both "user_id" and "team_id".
        SessionFeed::addUserRef(out_, index, teamId, userId);
        return *this;
    }
    DetailBuilder& car(std::int32_t index, std::int64_t carId)
    {
        separate();
        SessionFeed::addCarRef(out_, index, carId);
        return *this;
    }
    template <typename V>
    DetailBuilder& number(std::string_view key, V value)
    {
        separate();
        // Keys go out without escaping, and every caller passes a literal; the value is streamed
        // with the stream's default format, which is how nsp gets its text.
        out_ << '"' << key << "\":" << value;
        return *this;
    }
    DetailBuilder& text(std::string_view key, std::string_view value)
    {
        separate();
        // Unlike number, text values go through JsonObjectWriter::quote, so chat messages and tyre
        // names become JSON string literals.
        out_ << '"' << key << "\":" << JsonObjectWriter::quote(value);
        return *this;
    }
    std::string str()
    {
        out_ << '}';
        return out_.str();
    }

private:
    void separate()
    {
        if (!first_) {
            out_ << ',';
        }
        first_ = false;
    }

    std::ostringstream out_;
    // True until the first member is written; separate clears it, so only later members are
    // preceded by ','.
    bool first_ = true;
};

} // namespace

void SessionFeed::save(DB::Connection& connection)
{
    namespace c = session_feed_t_;
    DB::Assignments<session_feed_t> values;
    // session_feed_id is not among the columns: saveRow uses it as the key and fills it on a
    // successful insert.
    values.set<c::session_id>(session_id).set<c::type>(type).set<c::detail>(detail).set<c::time>(time);
    saveRow(connection, session_feed_id, values);
}

void SessionFeed::refresh(DB::Connection& connection)
{
    namespace c = session_feed_t_;
    const auto row = selectByKey<session_feed_t>(connection, session_feed_id);
    // With no row for the key, every field keeps its value.
    if (!row) {
        return;
    }
    session_id = row->get<c::session_id>();
    // The cast to size_t makes a negative value huge, so at() throws std::out_of_range for
    // anything outside 0 to 16. By then session_id has already been overwritten, while detail and
    // time have not.
    type = FEED_TYPE_MAP.at(static_cast<std::size_t>(row->get<c::type>()));
    detail = row->get<c::detail>();
    time = row->get<c::time>();
}

std::ostream& SessionFeed::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("session_feed_id", session_feed_id)
        .member("session_id", session_id)
        .member("type", static_cast<std::int32_t>(type))
        .rawMember("detail", detail.empty() ? std::string_view("null") : std::string_view(detail))
        .member("time", time, false)
        .end();
}

SessionFeed SessionFeed::create(DB::Connection& connection, std::int64_t sessionId, FEED_TYPE type, std::string detail,
                                Util::TimePoint at)
{
    SessionFeed feed(sessionId, type, std::move(detail), at);
    // The returned copy carries the key that save set, or 0 when the insert failed.
    feed.save(connection);
    return feed;
}

void SessionFeed::addUserRef(std::ostream& out, std::int32_t index, std::int64_t teamId, std::int64_t userId)
{
    const std::string s = suffix(index);
    out << "\"user_id" << s << "\":" << userId;
    // A team id of 0 or below omits team_id: addUserRef(out, 1, 0, 42) writes only "user_id_1":42,
    // while team 5 adds , "team_id_1":5.
    if (teamId > 0) {
        out << ", \"team_id" << s << "\":" << teamId;
    }
}

void SessionFeed::addCarRef(std::ostream& out, std::int32_t index, std::int64_t carId)
{
    out << "\"car_id" << suffix(index) << "\":" << carId;
}

SessionFeed SessionFeed::saveTyreChangedDetail(DB::Connection& connection, std::int64_t sessionId,
                                               std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                               std::string_view oldTyre, std::string_view newTyre)
{
    return create(connection, sessionId, TYRE_CHANGE, tyreChangedDetail(teamId, userId, carId, oldTyre, newTyre));
}

SessionFeed SessionFeed::saveUserChatDetail(DB::Connection& connection, std::int64_t sessionId, std::int64_t teamId,
                                            std::int64_t userId, std::string_view message)
{
    const bool adminRequest = message.find("/admin") != std::string_view::npos;
    if (adminRequest) {
        spdlog::info("Admin access requested through chat");
    }
    if (adminRequest || message.starts_with('/')) {
        return SessionFeed(0, COLLISION_WITH_CAR, std::string(), Util::currentSqlTimestamp());
    }
    // Only a message that neither starts with '/' nor contains "/admin" reaches the database.
    return create(connection, sessionId, CHAT, chatDetail(teamId, userId, message));
}

std::string SessionFeed::collisionWithCarDetail(std::int64_t teamId1, std::int64_t userId1, std::int64_t teamId2,
                                                std::int64_t userId2, std::int64_t carId1, std::int64_t carId2,
                                                float speed, float nsp)
{
    // Example: (3, 10, 0, 11, 20, 21, 87.9f, 0.25f) gives {"user_id_1":10,
    // "team_id_1":3,"user_id_2":11,"car_id_1":20,"car_id_2":21,"speed":87,"nsp":0.25}. The second
    // driver has no team_id because its team id is 0.
    return DetailBuilder()
        .user(1, teamId1, userId1)
        .user(2, teamId2, userId2)
        .car(1, carId1)
        .car(2, carId2)
        .number("speed", Util::truncateToInt32(speed))
        .number("nsp", nsp)
        .str();
}

std::string SessionFeed::collisionWithEnvironmentDetail(std::int64_t teamId, std::int64_t userId, float speed,
                                                        std::int64_t carId, float nsp)
{
    // Here speed sits between the user and the car, unlike the car collision; this member order is
    // part of the layout that readers parse.
    return DetailBuilder()
        .user(0, teamId, userId)
        .number("speed", Util::truncateToInt32(speed))
        .car(0, carId)
        .number("nsp", nsp)
        .str();
}

std::string SessionFeed::driverCarDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId)
{
    return DetailBuilder().user(0, teamId, userId).car(0, carId).str();
}

std::string SessionFeed::lapTimeDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                       std::int32_t lapTime)
{
    return DetailBuilder().user(0, teamId, userId).car(0, carId).number("lap_time", lapTime).str();
}

std::string SessionFeed::driverSwapDetail(std::int64_t teamId, std::int64_t previousUserId, std::int64_t newUserId,
                                          std::int64_t carId)
{
    // Both drivers get the same team id, so either both carry team_id or neither does; the car
    // uses index 0 and so the plain "car_id" key.
    return DetailBuilder().user(1, teamId, previousUserId).user(2, teamId, newUserId).car(0, carId).str();
}

std::string SessionFeed::chatDetail(std::int64_t teamId, std::int64_t userId, std::string_view message)
{
    return DetailBuilder().user(0, teamId, userId).text("msg", message).str();
}

std::string SessionFeed::pitExitDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                       std::int64_t pitTime)
{
    return DetailBuilder().user(0, teamId, userId).car(0, carId).number("pit_time", pitTime).str();
}

std::string SessionFeed::tyreChangedDetail(std::int64_t teamId, std::int64_t userId, std::int64_t carId,
                                           std::string_view oldTyre, std::string_view newTyre)
{
    return DetailBuilder().user(0, teamId, userId).car(0, carId).text("old_t", oldTyre).text("new_t", newTyre).str();
}

std::vector<std::string> SessionFeed::pitExitDetails(DB::Connection& connection, std::int64_t session_id)
{
    namespace c = session_feed_t_;
    using Columns = DB::SelectList<c::detail>;
    // The SQL text comes from column descriptors; only the session id and the type are bound as
    // parameters.
    DB::Statement statement("SELECT " + Columns::sql() + " FROM " + DB::quotedTable<session_feed_t>() +
                            " WHERE (" + DB::qualified<c::session_id>() + "=");
    statement.bind(session_id)
        .append(") AND (" + DB::qualified<c::type>() + "=")
        .bind(std::int64_t{PIT_EXIT})
        .append(") ORDER BY " + DB::qualified<c::session_feed_id>() + " ASC");
    std::vector<std::string> details;
    Columns::forEachRow(statement, connection,
                        [&](const Columns::Selected& row) { details.push_back(row.get<c::detail>()); });
    return details;
}

} // namespace Velmora::Model
