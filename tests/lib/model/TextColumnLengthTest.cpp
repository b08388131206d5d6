// Texts from outside are cut to the length their column's descriptor gives
// (DB::fitted): every descriptor must give the length the schema has.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "db/Connection.hpp"
#include "model/Tables.hpp"
#include "support/QueryText.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;

namespace {

using AllTables = std::tuple<Model::car_t, Model::event_t, Model::session_t, Model::session_feed_t,
                             Model::session_stint_t, Model::stint_lap_t, Model::lap_telemetry_t, Model::team_t,
                             Model::team_member_t, Model::track_config_t, Model::user_t, Model::schema_info_t,
                             Model::track_best_lap_t>;

template <typename C>
void expectLengthOf(DB::Connection& connection, const std::string& database)
{
    if constexpr (C::valueType == DB::ValueType::TEXT) {
        SCOPED_TRACE(std::string(C::table::sqlName) + "." + std::string(C::sqlName));
        const std::string stored = TestSupport::queryText(
            connection, "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                            database + "' AND TABLE_NAME = '" + std::string(C::table::sqlName) +
                            "' AND COLUMN_NAME = '" + std::string(C::sqlName) + "'");
        EXPECT_EQ(stored, std::to_string(C::maxBytes));
    }
}

} // namespace

TEST(TextColumnLengthTest, EveryTextColumnKnowsTheLengthTheSchemaGivesIt)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    std::apply(
        [&](auto... tables) {
            (std::apply([&](auto... columns) { (expectLengthOf<decltype(columns)>(connection, database.name()), ...); },
                        typename decltype(tables)::columns{}),
             ...);
        },
        AllTables{});
}

TEST(TextColumnLengthTest, FittedCutsAtACharacterBoundary)
{
    struct Case {
        const char* label;
        std::string text;
        std::string fitted;
    };
    const std::string e = "\xC3\xA9"; // two bytes
    const Case cases[] = {
        {"short", "Soft", "Soft"},
        {"exactly the length", std::string(255, 's'), std::string(255, 's')},
        {"longer", std::string(300, 's'), std::string(255, 's')},
        {"a character across the cut", std::string(254, 's') + e, std::string(254, 's')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DB::fitted<Model::stint_lap_t_::tyre>(c.text), c.fitted);
    }
}
