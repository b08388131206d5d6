// StintLap::getSummary: one lap with its context, for the lap analysis pages.
#include <string>
#include <string_view>

#include "db/Join.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Session.hpp"
#include "model/StintLap.hpp"
#include "model/Tables.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

namespace {

namespace lap = stint_lap_t_;

// The columns of the summary query, in select order.
using SummaryColumns =
    DB::SelectList<event_t_::event_id, event_t_::name, track_config_t_::track_config_id, track_config_t_::display_name,
                   track_config_t_::length, session_stint_t_::user_id, session_stint_t_::car_id, session_t_::air_temp,
                   session_t_::road_temp, session_t_::weather, session_t_::type, lap::stint_lap_id, lap::stint_id,
                   lap::sector_1, lap::sector_2, lap::sector_3, lap::grip, lap::tyre, lap::time, lap::cuts,
                   lap::crashes, lap::car_crashes, lap::max_speed, lap::avg_speed, lap::finished_at>;

// One row of the summary query, read by column name.
class SummaryRow {
public:
    // The fetched row is moved in, and the SummaryRow owns it from then on.
    explicit SummaryRow(SummaryColumns::Kept row) : row_(std::move(row)) {}

    template <typename C>
    typename C::value_type get() const
    {
        return row_.get<C>();
    }
    // A text column as a JSON string; NULL is written as the letters NULL.
    template <typename C>
    std::string text() const
    {
        // A NULL text comes out as the quoted string "NULL", not JSON null, so the client always
        // receives a string for these keys.
        return row_.isNull<C>() ? "\"NULL\"" : JsonObjectWriter::quote(get<C>());
    }
    template <typename C>
    std::string number() const
    {
        // The branch is chosen at compile time from the column's valueType. Floating columns use
        // formatGeneral, the format the writer's double member uses; time points become their raw
        // tick count, and all other columns use to_string.
        if constexpr (C::valueType == DB::ValueType::FLOATING) {
            return Util::formatGeneral(get<C>());
        } else if constexpr (C::valueType == DB::ValueType::TIME_POINT) {
            return std::to_string(get<C>().time_since_epoch().count());
        } else {
            return std::to_string(get<C>());
        }
    }

private:
    SummaryColumns::Kept row_;
};

DB::Statement summaryStatement(std::int64_t stint_lap_id)
{
    // The inner joins run lap to stint to session to event to track config. A lap missing any link
    // in that chain yields no row, and getSummary then returns an empty string.
    DB::Statement statement(
        "SELECT " + SummaryColumns::sql() + " FROM " + DB::quotedTable<stint_lap_t>() +
        DB::innerJoin<session_stint_t_::session_stint_id, lap::stint_id>() +
        DB::innerJoin<session_t_::session_id, session_stint_t_::session_id>() +
        DB::innerJoin<event_t_::event_id, session_t_::event_id>() +
        DB::innerJoin<track_config_t_::track_config_id, event_t_::track_config_id>() +
        " WHERE " + DB::qualified<lap::stint_lap_id>() + "=");
    // The lap id is bound to the statement rather than spliced into the SQL text.
    statement.bind(stint_lap_id);
    return statement;
}

// The lap's own columns: a space after each colon but that of finished_at.
std::string lapObject(const SummaryRow& row)
{
    // The JSON is assembled by hand, with no space after the commas. Only tyre is a text column,
    // and it goes through text() so it is quoted and escaped.
    return "{\"stint_lap_id\": " + row.number<lap::stint_lap_id>() + ",\"stint_id\": " + row.number<lap::stint_id>() +
           ",\"sector_1\": " + row.number<lap::sector_1>() + ",\"sector_2\": " + row.number<lap::sector_2>() +
           ",\"sector_3\": " + row.number<lap::sector_3>() + ",\"grip\": " + row.number<lap::grip>() +
           ",\"tyre\": " + row.text<lap::tyre>() + ",\"time\": " + row.number<lap::time>() +
           ",\"cuts\": " + row.number<lap::cuts>() + ",\"crashes\": " + row.number<lap::crashes>() +
           ",\"car_crashes\": " + row.number<lap::car_crashes>() + ",\"max_speed\": " + row.number<lap::max_speed>() +
           ",\"avg_speed\": " + row.number<lap::avg_speed>() + ",\"finished_at\":" + row.number<lap::finished_at>() +
           "}";
}

} // namespace

std::string StintLap::getSummary(DB::Connection& connection, std::int64_t stint_lap_id)
{
    // An empty result means the lap id matched nothing, and the empty string tells the caller so.
    auto stored = SummaryColumns::fetchFirst(summaryStatement(stint_lap_id), connection);
    if (!stored) {
        return {};
    }
    const SummaryRow row(std::move(*stored));
    // The stored type integer is used as an index into SESSION_TYPE_MAP, and its result keys
    // SESSION_STR_MAP for the session name.
    const auto type = Session::SESSION_TYPE_MAP.at(static_cast<std::size_t>(row.get<session_t_::type>()));
    // The temperatures are formatted as numbers but wrapped in quotes, so they reach the client as
    // strings. The event, track and weather texts go through text() for escaping.
    return "{\"event_id\":" + row.number<event_t_::event_id>() + ",\"event_name\":" + row.text<event_t_::name>() +
           ",\"track_name\":" + row.text<track_config_t_::display_name>() +
           ",\"track_length\":" + row.number<track_config_t_::length>() +
           ",\"track_config_id\":" + row.number<track_config_t_::track_config_id>() +
           ",\"user_id\":" + row.number<session_stint_t_::user_id>() +
           ",\"car_id\":" + row.number<session_stint_t_::car_id>() + ",\"session_type\":\"" +
           std::string(Session::SESSION_STR_MAP.at(type)) + "\",\"air_temp\":\"" +
           row.number<session_t_::air_temp>() + "\",\"road_temp\":\"" + row.number<session_t_::road_temp>() +
           "\",\"weather\":" + row.text<session_t_::weather>() + ",\"lap\":" + lapObject(row) + "}";
}

} // namespace Velmora::Model
