/*
 * Describes each database table to the compile-time query layer as C++ types. Each table struct is
 * forward-declared, then its columns are defined in a namespace named after it with a trailing
 * underscore. Each column is a type deriving from DB::Column, with the owning table, value type,
 * nullability and sometimes AUTO_INCREMENT as template arguments, plus its SQL name and any length
 * limit as constants. The table struct then derives from DB::Table, listing those columns in
 * stored order, gives its own SQL name and usually names its key. Model code such as Team.cpp
 * passes these types as template arguments to DB::Select, DB::Assignments and row.get, so a column
 * is chosen by its type rather than by a string.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include "db/Column.hpp"

// The thirteen tables as the programs see them: names, column order, value types,
// nullability and the auto-increment keys. Every statement is built from these.
// A VARCHAR(n) column gives its length as `maxCharacters` (utf8mb4 counts
// characters), a TEXT column as `maxBytes`.
namespace Velmora::Model {

// The forward declaration lets each column below take car_t as its first template argument,
// because DB::Table needs those column types before car_t itself can be defined.
struct car_t;
namespace car_t_ {
// Only key columns carry AUTO_INCREMENT, so the database numbers new rows and other columns hold
// no such flag.
struct car_id : DB::Column<car_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "car_id";
};
// display_name may be NULL, but name and manufacturer may not. Inserting a car without a name or
// manufacturer therefore breaks the NOT_NULL rule.
struct display_name : DB::Column<car_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "display_name";
    static constexpr std::size_t maxCharacters = 255;
};
struct name : DB::Column<car_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "name";
    static constexpr std::size_t maxCharacters = 255;
};
struct manufacturer : DB::Column<car_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "manufacturer";
    static constexpr std::size_t maxCharacters = 255;
};
// The limit counts characters, so under utf8mb4 (up to 4 bytes a character) 30 characters can take
// up to 120 bytes.
struct car_class : DB::Column<car_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "car_class";
    static constexpr std::size_t maxCharacters = 30;
};
} // namespace car_t_
// The column order in this list is the table's column order; appending or reordering here changes
// the shape of every row and statement built from car_t.
struct car_t : DB::Table<car_t_::car_id,
                        car_t_::display_name,
                        car_t_::name,
                        car_t_::manufacturer,
                        car_t_::car_class> {
    // sqlName, not the struct name, is the table's name in SQL, and key marks the column that
    // identifies a row.
    static constexpr std::string_view sqlName = "car";
    using key = car_t_::car_id;
};

struct event_t;
namespace event_t_ {
// The event table's key, numbered by the database.
struct event_id : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "event_id";
};
// server_name is nullable, so an event need not be bound to a server.
struct server_name : DB::Column<event_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "server_name";
    static constexpr std::size_t maxCharacters = 255;
};
// track_config_id shares its name and INTEGER type with track_config_t's key, but nothing here
// declares a link between the two tables.
struct track_config_id : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "track_config_id";
};
struct name : DB::Column<event_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "name";
    static constexpr std::size_t maxCharacters = 255;
};
// Like active, livery_preview and use_number, this flag is stored as a NOT NULL INTEGER, because
// the column types used in this header include no boolean.
struct team_event : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "team_event";
};
struct active : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "active";
};
struct livery_preview : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "livery_preview";
};
struct use_number : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "use_number";
};
// The three durations are plain NOT NULL integers, and their unit is not fixed here.
struct practice_duration : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "practice_duration";
};
struct quali_duration : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "quali_duration";
};
struct race_duration : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "race_duration";
};
// race_duration_type is an INTEGER code; its values are interpreted outside this header.
struct race_duration_type : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "race_duration_type";
};
struct race_wait_time : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "race_wait_time";
};
struct race_extra_laps : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "race_extra_laps";
};
// reverse_grid_positions is a count held as a NOT NULL INTEGER, like the other race settings
// above.
struct reverse_grid_positions : DB::Column<event_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "reverse_grid_positions";
};
} // namespace event_t_
// The event table has fifteen columns, with the key first.
struct event_t : DB::Table<event_t_::event_id,
                        event_t_::server_name,
                        event_t_::track_config_id,
                        event_t_::name,
                        event_t_::team_event,
                        event_t_::active,
                        event_t_::livery_preview,
                        event_t_::use_number,
                        event_t_::practice_duration,
                        event_t_::quali_duration,
                        event_t_::race_duration,
                        event_t_::race_duration_type,
                        event_t_::race_wait_time,
                        event_t_::race_extra_laps,
                        event_t_::reverse_grid_positions> {
    static constexpr std::string_view sqlName = "event";
    using key = event_t_::event_id;
};

struct session_t;
namespace session_t_ {
// The session table's key; other tables hold it under the column name session_id.
struct session_id : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "session_id";
};
// Every session needs an event_id, so a session row cannot be stored without its event.
struct event_id : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "event_id";
};
struct type : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "type";
};
// track_time is text of at most 20 characters, not a TIME_POINT.
struct track_time : DB::Column<session_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "track_time";
    static constexpr std::size_t maxCharacters = 20;
};
struct name : DB::Column<session_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "name";
    static constexpr std::size_t maxCharacters = 50;
};
// start_time and finish_time may be NULL, so a session can exist before it starts or finishes.
// last_activity below must always be set.
struct start_time : DB::Column<session_t, DB::ValueType::TIME_POINT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "start_time";
};
struct duration_min : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "duration_min";
};
// elapsed_ms and laps are NOT NULL, so a new session has to store explicit starting values for
// them.
struct elapsed_ms : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "elapsed_ms";
};
struct laps : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "laps";
};
struct weather : DB::Column<session_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "weather";
    static constexpr std::size_t maxCharacters = 100;
};
// The four FLOATING columns are all nullable, so temperatures and grip can stay unknown.
struct air_temp : DB::Column<session_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "air_temp";
};
struct road_temp : DB::Column<session_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "road_temp";
};
struct start_grip : DB::Column<session_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "start_grip";
};
struct current_grip : DB::Column<session_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "current_grip";
};
// In this table is_finished is nullable, but in session_stint it is NOT NULL, so code that copies
// between the two must handle the NULL case.
struct is_finished : DB::Column<session_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "is_finished";
};
struct finish_time : DB::Column<session_t, DB::ValueType::TIME_POINT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "finish_time";
};
// last_activity is the only NOT NULL TIME_POINT in session, and every insert must supply it.
struct last_activity : DB::Column<session_t, DB::ValueType::TIME_POINT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "last_activity";
};
struct http_port : DB::Column<session_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "http_port";
};
// The race server whose writer recorded the session (schema 1.3).
struct race_server : DB::Column<session_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    // Because race_server is NOT NULL, a session row cannot be written without naming its server.
    static constexpr std::string_view sqlName = "race_server";
    static constexpr std::size_t maxCharacters = 255;
};
} // namespace session_t_
// The session table has nineteen columns; race_server comes last.
struct session_t : DB::Table<session_t_::session_id,
                        session_t_::event_id,
                        session_t_::type,
                        session_t_::track_time,
                        session_t_::name,
                        session_t_::start_time,
                        session_t_::duration_min,
                        session_t_::elapsed_ms,
                        session_t_::laps,
                        session_t_::weather,
                        session_t_::air_temp,
                        session_t_::road_temp,
                        session_t_::start_grip,
                        session_t_::current_grip,
                        session_t_::is_finished,
                        session_t_::finish_time,
                        session_t_::last_activity,
                        session_t_::http_port,
                        session_t_::race_server> {
    static constexpr std::string_view sqlName = "session";
    using key = session_t_::session_id;
};

struct session_feed_t;
namespace session_feed_t_ {
// The session_feed table's key, numbered by the database.
struct session_feed_id : DB::Column<session_feed_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "session_feed_id";
};
struct session_id : DB::Column<session_feed_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "session_id";
};
// type is a NOT NULL INTEGER code, and detail holds the optional text for that entry.
struct type : DB::Column<session_feed_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "type";
};
struct detail : DB::Column<session_feed_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "detail";
    // This is a byte limit, not a character limit. Under utf8mb4, 65535 bytes may hold as few as
    // 16383 four-byte characters (65535 / 4 = 16383.75).
    static constexpr std::size_t maxBytes = 65535;
};
// Every feed entry needs a time.
struct time : DB::Column<session_feed_t, DB::ValueType::TIME_POINT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "time";
};
} // namespace session_feed_t_
struct session_feed_t : DB::Table<session_feed_t_::session_feed_id,
                        session_feed_t_::session_id,
                        session_feed_t_::type,
                        session_feed_t_::detail,
                        session_feed_t_::time> {
    static constexpr std::string_view sqlName = "session_feed";
    using key = session_feed_t_::session_feed_id;
};

struct session_stint_t;
namespace session_stint_t_ {
// The session_stint table's key. Laps refer to it through stint_lap_t's stint_id.
struct session_stint_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "session_stint_id";
};
// user_id and team_member_id are both nullable, so a stint may carry either, both or neither.
struct user_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "user_id";
};
struct team_member_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "team_member_id";
};
// session_id and car_id are nullable here. Only game_car_id must be present when a stint is first
// stored.
struct session_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "session_id";
};
struct car_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "car_id";
};
struct game_car_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "game_car_id";
};
// laps, valid_laps and best_lap_id are nullable, so a stint can be stored before any lap is
// counted.
struct laps : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "laps";
};
struct valid_laps : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "valid_laps";
};
struct best_lap_id : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "best_lap_id";
};
// Unlike session's is_finished, this flag is NOT NULL and must be set on every insert.
struct is_finished : DB::Column<session_stint_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "is_finished";
};
// started_at is required. finished_at below stays NULL until the stint ends.
struct started_at : DB::Column<session_stint_t, DB::ValueType::TIME_POINT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "started_at";
};
struct finished_at : DB::Column<session_stint_t, DB::ValueType::TIME_POINT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "finished_at";
};
} // namespace session_stint_t_
struct session_stint_t : DB::Table<session_stint_t_::session_stint_id,
                        session_stint_t_::user_id,
                        session_stint_t_::team_member_id,
                        session_stint_t_::session_id,
                        session_stint_t_::car_id,
                        session_stint_t_::game_car_id,
                        session_stint_t_::laps,
                        session_stint_t_::valid_laps,
                        session_stint_t_::best_lap_id,
                        session_stint_t_::is_finished,
                        session_stint_t_::started_at,
                        session_stint_t_::finished_at> {
    static constexpr std::string_view sqlName = "session_stint";
    using key = session_stint_t_::session_stint_id;
};

struct stint_lap_t;
namespace stint_lap_t_ {
// The stint_lap table's key. track_best_lap_t stores it under the same name stint_lap_id.
struct stint_lap_id : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "stint_lap_id";
};
// This column is named stint_id, not session_stint_id, so a join to session_stint must pair the
// two names by hand.
struct stint_id : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "stint_id";
};
// The sector times and the lap time are nullable INTEGERs, so an incomplete lap can still be
// stored.
struct sector_1 : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_1";
};
struct sector_2 : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_2";
};
struct sector_3 : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_3";
};
struct grip : DB::Column<stint_lap_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "grip";
};
// tyre is the only NOT NULL column here besides the key and stint_id.
struct tyre : DB::Column<stint_lap_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "tyre";
    static constexpr std::size_t maxCharacters = 255;
};
struct time : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "time";
};
// The cut and crash counts may be NULL and are not forced to zero.
struct cuts : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "cuts";
};
struct crashes : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "crashes";
};
struct car_crashes : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "car_crashes";
};
// The speeds are stored as INTEGERs, so any fractional part must be dropped before storing.
struct max_speed : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "max_speed";
};
struct avg_speed : DB::Column<stint_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "avg_speed";
};
struct finished_at : DB::Column<stint_lap_t, DB::ValueType::TIME_POINT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "finished_at";
};
} // namespace stint_lap_t_
// The stint_lap table has fourteen columns, in this order.
struct stint_lap_t : DB::Table<stint_lap_t_::stint_lap_id,
                        stint_lap_t_::stint_id,
                        stint_lap_t_::sector_1,
                        stint_lap_t_::sector_2,
                        stint_lap_t_::sector_3,
                        stint_lap_t_::grip,
                        stint_lap_t_::tyre,
                        stint_lap_t_::time,
                        stint_lap_t_::cuts,
                        stint_lap_t_::crashes,
                        stint_lap_t_::car_crashes,
                        stint_lap_t_::max_speed,
                        stint_lap_t_::avg_speed,
                        stint_lap_t_::finished_at> {
    static constexpr std::string_view sqlName = "stint_lap";
    using key = stint_lap_t_::stint_lap_id;
};

struct lap_telemetry_t;
namespace lap_telemetry_t_ {
// lap_id carries no AUTO_INCREMENT, so each row's key must be supplied by the statement that
// inserts it.
struct lap_id : DB::Column<lap_telemetry_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "lap_id";
};
// telemetry is the only BLOB column in this header.
struct telemetry : DB::Column<lap_telemetry_t, DB::ValueType::BLOB, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "telemetry";
};
} // namespace lap_telemetry_t_
// lap_telemetry holds a single NOT NULL BLOB per key.
struct lap_telemetry_t : DB::Table<lap_telemetry_t_::lap_id, lap_telemetry_t_::telemetry> {
    static constexpr std::string_view sqlName = "lap_telemetry";
    using key = lap_telemetry_t_::lap_id;
};

// A track layout's best lap per car and driver (a summary of the stints' best laps).
struct track_best_lap_t;
namespace track_best_lap_t_ {
// None of these columns carries AUTO_INCREMENT, and the table below names no key.
struct track_config_id : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "track_config_id";
};
struct car_id : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "car_id";
};
struct user_id : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "user_id";
};
// stint_lap_id is NOT NULL here, so every summary row must point at a stint_lap row.
struct stint_lap_id : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "stint_lap_id";
};
// The times and sectors may be NULL even though stint_lap_id is required.
struct time : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "time";
};
struct sector_1 : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_1";
};
struct sector_2 : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_2";
};
struct sector_3 : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "sector_3";
};
struct grip : DB::Column<track_best_lap_t, DB::ValueType::FLOATING, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "grip";
};
// tyre is NOT NULL and limited to 255 characters, matching stint_lap's tyre column.
struct tyre : DB::Column<track_best_lap_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "tyre";
    static constexpr std::size_t maxCharacters = 255;
};
struct max_speed : DB::Column<track_best_lap_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "max_speed";
};
struct finished_at : DB::Column<track_best_lap_t, DB::ValueType::TIME_POINT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "finished_at";
};
} // namespace track_best_lap_t_
// track_best_lap has twelve columns; the three ids come first.
struct track_best_lap_t : DB::Table<track_best_lap_t_::track_config_id,
                              track_best_lap_t_::car_id,
                              track_best_lap_t_::user_id,
                              track_best_lap_t_::stint_lap_id,
                              track_best_lap_t_::time,
                              track_best_lap_t_::sector_1,
                              track_best_lap_t_::sector_2,
                              track_best_lap_t_::sector_3,
                              track_best_lap_t_::grip,
                              track_best_lap_t_::tyre,
                              track_best_lap_t_::max_speed,
                              track_best_lap_t_::finished_at> {
    // No key alias is declared. Only this table and schema_info_t lack one; the other eleven
    // tables have one.
    static constexpr std::string_view sqlName = "track_best_lap";
};

struct team_t;
namespace team_t_ {
// The team table's key. Team::team_id mirrors it and stays 0 until a row is stored.
struct team_id : DB::Column<team_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "team_id";
};
struct event_id : DB::Column<team_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "event_id";
};
// name is nullable in SQL, yet Team looks teams up by event and name.
struct name : DB::Column<team_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "name";
    static constexpr std::size_t maxCharacters = 255;
};
// team_no may be NULL. Team.cpp narrows the value it reads to std::int32_t.
struct team_no : DB::Column<team_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "team_no";
};
// car_id is required, so a team cannot be stored without a car.
struct car_id : DB::Column<team_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "car_id";
};
struct livery_name : DB::Column<team_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "livery_name";
    static constexpr std::size_t maxCharacters = 255;
};
// Team.cpp reads this value as true only when it equals 1, so any other stored value (2, for
// example) reads as false.
struct active : DB::Column<team_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "active";
};
// Team::create fills created_at from Util::currentSqlTimestamp() before saving.
struct created_at : DB::Column<team_t, DB::ValueType::TIME_POINT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "created_at";
};
} // namespace team_t_
struct team_t : DB::Table<team_t_::team_id,
                        team_t_::event_id,
                        team_t_::name,
                        team_t_::team_no,
                        team_t_::car_id,
                        team_t_::livery_name,
                        team_t_::active,
                        team_t_::created_at> {
    static constexpr std::string_view sqlName = "team";
    using key = team_t_::team_id;
};

struct team_member_t;
namespace team_member_t_ {
// The team_member table's key. session_stint_t's nullable team_member_id uses the same name.
struct team_member_id : DB::Column<team_member_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "team_member_id";
};
// team_id and user_id are both required, so a member row always names one team and one user.
struct team_id : DB::Column<team_member_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "team_id";
};
struct user_id : DB::Column<team_member_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "user_id";
};
// role is optional text of up to 50 characters.
struct role : DB::Column<team_member_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "role";
    static constexpr std::size_t maxCharacters = 50;
};
// active is a NOT NULL INTEGER flag, like team's active.
struct active : DB::Column<team_member_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "active";
};
struct created_at : DB::Column<team_member_t, DB::ValueType::TIME_POINT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "created_at";
};
} // namespace team_member_t_
struct team_member_t : DB::Table<team_member_t_::team_member_id,
                        team_member_t_::team_id,
                        team_member_t_::user_id,
                        team_member_t_::role,
                        team_member_t_::active,
                        team_member_t_::created_at> {
    static constexpr std::string_view sqlName = "team_member";
    using key = team_member_t_::team_member_id;
};

struct track_config_t;
namespace track_config_t_ {
// The track_config table's key. event_t and track_best_lap_t each hold a column of the same name.
struct track_config_id : DB::Column<track_config_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "track_config_id";
};
// Every descriptive column here is nullable, so a layout can be stored with its key alone.
struct track_name : DB::Column<track_config_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "track_name";
    static constexpr std::size_t maxCharacters = 255;
};
struct config_name : DB::Column<track_config_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "config_name";
    static constexpr std::size_t maxCharacters = 255;
};
struct display_name : DB::Column<track_config_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "display_name";
    static constexpr std::size_t maxCharacters = 255;
};
// country and city are each limited to 100 characters, while user's country allows only 10.
struct country : DB::Column<track_config_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "country";
    static constexpr std::size_t maxCharacters = 100;
};
struct city : DB::Column<track_config_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "city";
    static constexpr std::size_t maxCharacters = 100;
};
// length is a nullable INTEGER, and its unit is not given here.
struct length : DB::Column<track_config_t, DB::ValueType::INTEGER, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "length";
};
} // namespace track_config_t_
struct track_config_t : DB::Table<track_config_t_::track_config_id,
                        track_config_t_::track_name,
                        track_config_t_::config_name,
                        track_config_t_::display_name,
                        track_config_t_::country,
                        track_config_t_::city,
                        track_config_t_::length> {
    static constexpr std::string_view sqlName = "track_config";
    using key = track_config_t_::track_config_id;
};

struct user_t;
namespace user_t_ {
// The user table's key, numbered by the database.
struct user_id : DB::Column<user_t, DB::ValueType::INTEGER, DB::NOT_NULL, DB::AUTO_INCREMENT> {
    static constexpr std::string_view sqlName = "user_id";
};
// name is required. prev_name below may be NULL.
struct name : DB::Column<user_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "name";
    static constexpr std::size_t maxCharacters = 255;
};
struct prev_name : DB::Column<user_t, DB::ValueType::TEXT, DB::NULLABLE> {
    static constexpr std::string_view sqlName = "prev_name";
    static constexpr std::size_t maxCharacters = 255;
};
// steam64_id is a required INTEGER.
struct steam64_id : DB::Column<user_t, DB::ValueType::INTEGER, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "steam64_id";
};
// country allows at most 10 characters and must be set.
struct country : DB::Column<user_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "country";
    static constexpr std::size_t maxCharacters = 10;
};
} // namespace user_t_
struct user_t : DB::Table<user_t_::user_id,
                        user_t_::name,
                        user_t_::prev_name,
                        user_t_::steam64_id,
                        user_t_::country> {
    static constexpr std::string_view sqlName = "user";
    using key = user_t_::user_id;
};

struct schema_info_t;
namespace schema_info_t_ {
// Both schema_info columns are required text, and neither is a key.
struct version : DB::Column<schema_info_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "version";
    static constexpr std::size_t maxCharacters = 20;
};
struct game : DB::Column<schema_info_t, DB::ValueType::TEXT, DB::NOT_NULL> {
    static constexpr std::string_view sqlName = "game";
    static constexpr std::size_t maxCharacters = 50;
};
} // namespace schema_info_t_
// schema_info has two columns and no key alias.
struct schema_info_t : DB::Table<schema_info_t_::version, schema_info_t_::game> {
    static constexpr std::string_view sqlName = "schema_info";
};

} // namespace Velmora::Model
