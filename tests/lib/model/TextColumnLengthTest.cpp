// Texts from outside are cut to the length their column's descriptor gives
// (DB::fitted): every descriptor must give the length the schema has, in the
// unit the column counts (characters for a utf8mb4 VARCHAR, bytes for a TEXT).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "model/Tables.hpp"
#include "support/QueryText.hpp"
#include "support/RepeatedText.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::repeated;

namespace {

using AllTables = std::tuple<Model::car_t, Model::event_t, Model::session_t, Model::session_feed_t,
                             Model::session_stint_t, Model::stint_lap_t, Model::lap_telemetry_t, Model::team_t,
                             Model::team_member_t, Model::track_config_t, Model::user_t, Model::schema_info_t,
                             Model::track_best_lap_t>;

// Gives "table.column" as the trace label, so a failing column can be found.
template <typename C>
std::string columnName()
{
    return std::string(C::table::sqlName) + "." + std::string(C::sqlName);
}

// Only TEXT-valued columns are checked. A descriptor with maxCharacters must match a varchar's
// character length, and any other must give maxBytes equal to a text's octet length.
template <typename C>
void expectLengthOf(DB::Connection& connection, const std::string& database)
{
    if constexpr (C::valueType == DB::ValueType::TEXT) {
        SCOPED_TRACE(columnName<C>());
        // information_schema lists every schema on the server, so the query is limited to this
        // test database.
        const std::string where = " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + database +
                                  "' AND TABLE_NAME = '" + std::string(C::table::sqlName) + "' AND COLUMN_NAME = '" +
                                  std::string(C::sqlName) + "'";
        // The requires-expression picks the branch by whether the descriptor has a maxCharacters
        // member at all.
        if constexpr (requires { C::maxCharacters; }) {
            EXPECT_EQ(TestSupport::queryText(connection, "SELECT CONCAT_WS('|', DATA_TYPE, CHARACTER_MAXIMUM_LENGTH)" +
                                                             where),
                      "varchar|" + std::to_string(C::maxCharacters));
        } else {
            EXPECT_EQ(TestSupport::queryText(connection, "SELECT CONCAT_WS('|', DATA_TYPE, CHARACTER_OCTET_LENGTH)" +
                                                             where),
                      "text|" + std::to_string(C::maxBytes));
        }
    }
}

// `text` fitted to the column C and stored in a column made like it (a
// temporary table of the same definition; the server refuses a text too long
// for it), then read back.
template <typename C>
std::string storedThrough(DB::Connection& connection, const std::string& text)
{
    const std::string scratch = "`fit_" + std::string(C::sqlName) + "`";
    // CREATE ... AS SELECT ... LIMIT 0 copies the column's definition with no rows in it. IF NOT
    // EXISTS lets later cases for the same column reuse the table.
    DB::Statement("CREATE TEMPORARY TABLE IF NOT EXISTS " + scratch + " AS SELECT " + std::string(C::sqlName) +
                  " FROM " + DB::quotedTable<typename C::table>() + " LIMIT 0")
        .execute(connection);
    // Clears the previous case's row, so the read below returns only this case's text.
    DB::Statement("DELETE FROM " + scratch).execute(connection);
    DB::Statement("INSERT INTO " + scratch + " VALUES (").bind(DB::fitted<C>(text)).append(")").execute(connection);
    return TestSupport::queryText(connection, "SELECT " + std::string(C::sqlName) + " FROM " + scratch);
}

} // namespace

TEST(TextColumnLengthTest, EveryTextColumnKnowsTheLengthTheSchemaGivesIt)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    // The outer apply walks the tuple of tables, and the inner one walks each table's columns
    // tuple. The fold calls expectLengthOf once for every column.
    std::apply(
        [&](auto... tables) {
            (std::apply([&](auto... columns) { (expectLengthOf<decltype(columns)>(connection, database.name()), ...); },
                        typename decltype(tables)::columns{}),
             ...);
        },
        AllTables{});
}

TEST(TextColumnLengthTest, FittedTextsKeepWhatTheColumnHoldsAndReadBackWhole)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    const std::string e = "\xC3\xA9";               // two bytes
    const std::string car = "\xF0\x9F\x8F\x8E";     // four bytes
    const std::string euro = "\xE2\x82\xAC";        // three bytes
    using Store = std::string (*)(DB::Connection&, const std::string&);
    struct Case {
        const char* label;
        Store store;
        std::string text;
        std::string stored;
    };
    const Store tyre = storedThrough<Model::stint_lap_t_::tyre>;           // VARCHAR(255)
    const Store sessionName = storedThrough<Model::session_t_::name>;      // VARCHAR(50)
    const Store carClass = storedThrough<Model::car_t_::car_class>;        // VARCHAR(30)
    const Store detail = storedThrough<Model::session_feed_t_::detail>;    // TEXT: 65535 bytes
    // VARCHAR counts characters: 255 two-byte é fit whole, and 11 repeats of "a", é and the emoji
    // make 33 characters, cut to 10 repeats (30). TEXT counts bytes: 16384 four-byte emoji make
    // 65536, one byte over, so the last emoji is dropped. 65534 'd' plus é also make 65536 bytes,
    // and é is dropped whole rather than split.
    const Case cases[] = {
        {"short", tyre, "Soft", "Soft"},
        {"exactly the length", tyre, std::string(255, 's'), std::string(255, 's')},
        {"longer", tyre, std::string(300, 's'), std::string(255, 's')},
        {"255 two-byte characters fit whole", tyre, repeated(e, 255), repeated(e, 255)},
        {"300 emoji keep 255", tyre, repeated(car, 300), repeated(car, 255)},
        {"128 accented characters keep 50", sessionName, repeated(e, 128), repeated(e, 50)},
        {"50 three-byte characters fit whole", sessionName, repeated(euro, 50), repeated(euro, 50)},
        {"mixed widths cut after the 30th character", carClass, repeated("a" + e + car, 11),
         repeated("a" + e + car, 10)},
        {"a TEXT counts bytes", detail, repeated(car, 16384), repeated(car, 16383)},
        {"a TEXT cut inside a character drops it", detail, std::string(65534, 'd') + e, std::string(65534, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.store(connection, c.text), c.stored);
    }
}
