#include <gtest/gtest.h>

#include "db/Assignments.hpp"
#include "db/Connection.hpp"
#include "db/Select.hpp"
#include "model/Tables.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using namespace Velmora::Model;

// Table names quoted, column names bare and qualified where the statement
// qualifies them, every value a placeholder.
TEST(StatementBuilderTest, BuildsStatementsFromTheDescriptors)
{
    DB::Assignments<user_t> values;
    values.set<user_t_::name>("n").set<user_t_::prev_name>("p");
    EXPECT_EQ(values.insert().sql(), "INSERT INTO `user` (name, prev_name) VALUES (:v0, :v1)");
    EXPECT_EQ(values.updateWhere<user_t_::user_id>(4).sql(),
              "UPDATE `user` SET name=:v0, prev_name=:v1 WHERE `user`.user_id=:v2");

    const auto select = DB::Select<track_config_t>()
                            .where<track_config_t_::track_name>("spa")
                            .where<track_config_t_::config_name>("")
                            .orderBy<track_config_t_::track_config_id>(DB::Order::DESC)
                            .limit(1)
                            .statement();
    EXPECT_EQ(select.sql(), "SELECT `track_config`.track_config_id, `track_config`.track_name, "
                            "`track_config`.config_name, `track_config`.display_name, `track_config`.country, "
                            "`track_config`.city, `track_config`.length FROM `track_config` "
                            "WHERE (`track_config`.track_name=:v0) AND (`track_config`.config_name=:v1) "
                            "ORDER BY `track_config`.track_config_id DESC LIMIT 1");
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
    const auto rows = DB::Select<user_t>()
                          .where<user_t_::prev_name>("p")
                          .where<user_t_::country>("FR")
                          .orderBy<user_t_::user_id>(DB::Order::DESC)
                          .fetchAll(connection);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get<user_t_::name>(), "c");
    EXPECT_EQ(rows[1].get<user_t_::name>(), "a");
    EXPECT_FALSE(DB::Select<user_t>().where<user_t_::country>("XX").fetchFirst(connection));
}

// Id lists are the one place where values stand in the text: integers only,
// in the caller's order, and the constant false for none.
TEST(StatementBuilderTest, IdListsAndInequalities)
{
    EXPECT_EQ(DB::inIdList<car_t_::car_id>({3, 1, 3, -2}), "`car`.car_id IN (3,1,3,-2)");
    EXPECT_EQ(DB::inIdList<car_t_::car_id>({}), "0");

    const auto select = DB::Select<car_t>()
                            .whereNot<car_t_::car_id>(0)
                            .whereIn<car_t_::car_id>({5, 6})
                            .where<car_t_::name>("x")
                            .statement();
    EXPECT_EQ(select.sql(), "SELECT `car`.car_id, `car`.display_name, `car`.name, `car`.manufacturer, "
                            "`car`.car_class FROM `car` WHERE (`car`.car_id<>:v0) AND (`car`.car_id IN (5,6)) "
                            "AND (`car`.name=:v1)");
    EXPECT_EQ(select.values().size(), 2u);
    EXPECT_EQ(DB::aliasedColumnList<user_t>("a"), "a.user_id, a.name, a.prev_name, a.steam64_id, a.country");
}
