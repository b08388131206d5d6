/*
 * Checks the typed SQL builders against the Model table descriptors. Assignments produces INSERT
 * and UPDATE text; Select adds conditions, ordering and a limit; SelectList reads columns and
 * expressions by type rather than by position. The SQL is compared exactly, and a live test
 * database confirms the builders return the rows their conditions pick.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Assignments.hpp"
#include "db/Connection.hpp"
#include "db/Join.hpp"
#include "db/Select.hpp"
#include "db/SelectList.hpp"
#include "model/Tables.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using namespace Velmora::Model;

// Table names quoted, column names bare and qualified where the statement
// qualifies them, every value a placeholder.
TEST(StatementBuilderTest, BuildsStatementsFromTheDescriptors)
{
    DB::Assignments<user_t> values;
    // The set calls chain, and each value becomes the next numbered placeholder, v0 then v1.
    values.set<user_t_::name>("n").set<user_t_::prev_name>("p");
    EXPECT_EQ(values.insert().sql(), "INSERT INTO `user` (name, prev_name) VALUES (:v0, :v1)");
    // The WHERE value continues the numbering after the SET values, so it becomes v2.
    EXPECT_EQ(values.updateWhere<user_t_::user_id>(4).sql(),
              "UPDATE `user` SET name=:v0, prev_name=:v1 WHERE `user`.user_id=:v2");

    // An empty config_name still makes a condition with its own placeholder; it is not skipped.
    const auto select = DB::Select<track_config_t>()
                            .where<track_config_t_::track_name>("spa")
                            .where<track_config_t_::config_name>("")
                            .orderBy<track_config_t_::track_config_id>(DB::Order::DESC)
                            .limit(1)
                            .statement();
    // Conditions are joined with AND in the order they were added, each one in parentheses.
    EXPECT_EQ(select.sql(), "SELECT `track_config`.track_config_id, `track_config`.track_name, "
                            "`track_config`.config_name, `track_config`.display_name, `track_config`.country, "
                            "`track_config`.city, `track_config`.length FROM `track_config` "
                            "WHERE (`track_config`.track_name=:v0) AND (`track_config`.config_name=:v1) "
                            "ORDER BY `track_config`.track_config_id DESC LIMIT 1");
    // Only the two WHERE values are bound; LIMIT 1 is written into the text itself.
    EXPECT_EQ(select.values().size(), 2u);
}

TEST(StatementBuilderTest, SelectsByEveryConditionInOrder)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    std::int64_t steamId = 7;
    for (const auto& [name, country] : {std::pair{"a", "FR"}, {"b", "DE"}, {"c", "FR"}}) {
        DB::Assignments<user_t> values;
        values.set<user_t_::name>(name)
            .set<user_t_::prev_name>("p")
            .set<user_t_::steam64_id>(steamId++)
            .set<user_t_::country>(country);
        values.insert().execute(connection);
    }
    // Of the three users, a and c are FR, and descending user_id puts c, inserted last, first.
    const auto rows = DB::Select<user_t>()
                          .where<user_t_::prev_name>("p")
                          .where<user_t_::country>("FR")
                          .orderBy<user_t_::user_id>(DB::Order::DESC)
                          .fetchAll(connection);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get<user_t_::name>(), "c");
    EXPECT_EQ(rows[1].get<user_t_::name>(), "a");
    // fetchFirst gives an empty result when no row matches.
    EXPECT_FALSE(DB::Select<user_t>().where<user_t_::country>("XX").fetchFirst(connection));
}

// Id lists are the one place where values stand in the text: integers only,
// in the caller's order, and the constant false for none.
TEST(StatementBuilderTest, IdListsAndInequalities)
{
    // Duplicates and negatives pass through unchanged and in order, written as integer text and
    // not as placeholders.
    EXPECT_EQ(DB::inIdList<car_t_::car_id>({3, 1, 3, -2}), "`car`.car_id IN (3,1,3,-2)");
    // An empty list becomes 0, which SQL treats as false, since IN () is not valid syntax.
    EXPECT_EQ(DB::inIdList<car_t_::car_id>({}), "0");

    // whereIn adds no placeholder, so the name condition after it takes v1, right after whereNot's
    // v0.
    const auto select = DB::Select<car_t>()
                            .whereNot<car_t_::car_id>(0)
                            .whereIn<car_t_::car_id>({5, 6})
                            .where<car_t_::name>("x")
                            .statement();
    EXPECT_EQ(select.sql(), "SELECT `car`.car_id, `car`.display_name, `car`.name, `car`.manufacturer, "
                            "`car`.car_class FROM `car` WHERE (`car`.car_id<>:v0) AND (`car`.car_id IN (5,6)) "
                            "AND (`car`.name=:v1)");
    EXPECT_EQ(select.values().size(), 2u);
    // Every user column gets the given alias as its prefix in place of the quoted table name.
    EXPECT_EQ(DB::aliasedColumnList<user_t>("a"), "a.user_id, a.name, a.prev_name, a.steam64_id, a.country");
}

namespace {

// Declares an expression column: its SQL is computed from the qualified name column, and it is
// read as a non-null integer.
struct name_length : DB::Expression<DB::ValueType::INTEGER, DB::NOT_NULL> {
    static std::string sql() { return "CHAR_LENGTH(" + DB::qualified<user_t_::name>() + ")"; }
};
// NOT NULL in its table, NULL for a driver in no team.
using MemberTeam = DB::OuterJoined<team_member_t_::team_id>;

// Name, name length and team of every user, by id, through the select list `List`.
template <typename List>
std::vector<std::string> namesAndTeams(DB::Connection& connection)
{
    // The left join keeps users who have no team_member row; for them team_id comes back NULL.
    const DB::Statement statement("SELECT " + List::sql() + " FROM `user`" +
                                  DB::leftJoin<team_member_t_::user_id, user_t_::user_id>() + " ORDER BY " +
                                  DB::qualified<user_t_::user_id>());
    // Values are read by their type key, so one lambda serves both lists whatever their column
    // order. A NULL team reads as 0 and is marked by isNull.
    const auto text = [](const typename List::Selected& row) {
        return row.template get<user_t_::name>() + " " + std::to_string(row.template get<name_length>()) + " " +
               std::to_string(row.template get<MemberTeam>()) +
               (row.template isNull<MemberTeam>() ? " (no team)" : "");
    };
    std::vector<std::string> read;
    // Streaming the rows and fetching them all must produce the same texts.
    List::forEachRow(statement, connection, [&](const typename List::Selected& row) { read.push_back(text(row)); });
    std::vector<std::string> kept;
    for (const auto row : List::fetchAll(statement, connection)) {
        kept.push_back(text(row));
    }
    EXPECT_EQ(kept, read);
    return read;
}

} // namespace

// A select list names its columns, expressions and outer-joined columns
// among them: whatever stands before a column, or is added in the middle,
// its value is read by its name.
TEST(StatementBuilderTest, SelectListsReadEachColumnByNameWhereverItStands)
{
    using Short = DB::SelectList<user_t_::name, name_length, MemberTeam>;
    using Longer = DB::SelectList<user_t_::country, MemberTeam, user_t_::steam64_id, user_t_::name,
                                  user_t_::prev_name, name_length>;
    EXPECT_EQ(Short::sql(), "`user`.name, CHAR_LENGTH(`user`.name), `team_member`.team_id");
    // The outer-joined wrapper is a different key from the bare team_id column, so a list holding
    // one does not hold the other.
    static_assert(Longer::holds<MemberTeam> && !Longer::holds<team_member_t_::team_id>);

    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    std::int64_t steamId = 7;
    for (const char* name : {"Ann", "Robert"}) {
        DB::Assignments<user_t> values;
        values.set<user_t_::name>(name).set<user_t_::steam64_id>(steamId++).set<user_t_::country>("FR");
        values.insert().execute(connection);
    }
    // Only the user with the highest id, Robert, joins team 42, so Ann stays without a team.
    DB::Statement("INSERT INTO `team_member` (team_id, user_id, active, created_at) SELECT 42, MAX(user_id), 1, "
                  "'2024-01-01' FROM `user`")
        .execute(connection);

    // 3 and 6 are the character lengths of Ann and Robert.
    const std::vector<std::string> expected{"Ann 3 0 (no team)", "Robert 6 42"};
    EXPECT_EQ(namesAndTeams<Short>(connection), expected);
    EXPECT_EQ(namesAndTeams<Longer>(connection), expected);
}
