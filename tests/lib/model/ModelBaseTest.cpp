/*
 * Checks the shared record contract in ModelBase and the database layer beneath it, using
 * ProbeSession, a small record over the session table, along with direct Assignments and Select
 * calls. The tests follow a record through insert, update and refresh. They also cover failed
 * inserts and commits, keys with no row, NULL handling, time and float storage, byte and UTF-8
 * round trips, bound text values and the JSON writer that records share. Log output is checked
 * through LogCapture, and a soci logger breaks a commit at a chosen point.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <soci/soci.h>

#include "db/Connection.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/ModelBase.hpp"
#include "model/SchemaInfo.hpp"
#include "model/Tables.hpp"
#include "support/LogCapture.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using namespace Velmora::Model;
using TestSupport::at;
using TestSupport::LogCapture;

namespace {

// A small record over `session`, built on the shared contract the way every
// record is: it has texts, a nullable text, times, a float and a nullable flag.
class ProbeSession : public ModelBase {
public:
    // Sets every written column, storing the flag as 1 or 0, and leaves saveRow to choose between
    // insert and update from session_id.
    void save(DB::Connection& connection) override
    {
        DB::Assignments<session_t> values;
        values.set<session_t_::event_id>(event_id)
            .set<session_t_::type>(type)
            .set<session_t_::track_time>(track_time)
            .set<session_t_::name>(name)
            .set<session_t_::start_time>(start_time)
            .set<session_t_::weather>(weather)
            .set<session_t_::air_temp>(air_temp)
            .set<session_t_::is_finished>(is_finished ? 1 : 0)
            .set<session_t_::last_activity>(last_activity);
        saveRow(connection, session_id, values);
    }

    void refresh(DB::Connection& connection) override
    {
        // A missing row yields no result, and the tests show no query is sent for key 0; either
        // way every field keeps its value.
        const auto row = selectByKey<session_t>(connection, session_id);
        if (!row) {
            return;
        }
        event_id = row->get<session_t_::event_id>();
        type = static_cast<int>(row->get<session_t_::type>());
        track_time = row->get<session_t_::track_time>();
        name = row->get<session_t_::name>();
        start_time = row->get<session_t_::start_time>();
        weather = row->get<session_t_::weather>();
        air_temp = static_cast<float>(row->get<session_t_::air_temp>());
        // Only a stored 1 reads as true, so NULL or any other number reads as false.
        is_finished = row->get<session_t_::is_finished>() == 1;
        last_activity = row->get<session_t_::last_activity>();
    }

    std::ostream& write(std::ostream& out) const override
    {
        // Members are written in this order; the third argument on the time members decides
        // whether the value is quoted, as the expected JSON further down shows.
        return JsonObjectWriter(out)
            .member("session_id", session_id)
            .member("name", name)
            .member("air_temp", air_temp)
            .member("is_finished", is_finished)
            .member("start_time", start_time, false)
            .member("last_activity", last_activity, true)
            .end();
    }

    std::int64_t session_id = 0;
    // These defaults give each required column a value, so a fresh probe can be saved without
    // setup.
    std::int64_t event_id = 3;
    int type = 2;
    std::string track_time = "14:00";
    std::string name = "Race";
    Util::TimePoint start_time{};
    std::string weather = "3_clear";
    float air_temp = 0.0f;
    bool is_finished = false;
    Util::TimePoint last_activity{};
};

class ModelBaseTest : public TestSupport::RecordTest {};

} // namespace

TEST_F(ModelBaseTest, InsertThenUpdateKeepsOneRow)
{
    ProbeSession session;
    session.name = "Practice";
    // Key 0 means no row yet, so this save inserts and stores the new key.
    session.save(connection);
    ASSERT_GT(session.session_id, 0);
    const auto key = session.session_id;

    session.name = "Race";
    session.is_finished = true;
    // The same key now leads to an update, which leaves one row holding the new values.
    session.save(connection);
    EXPECT_EQ(session.session_id, key);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "1");
    EXPECT_EQ(scalar("SELECT CONCAT(name, '/', is_finished) FROM `session`"), "Race/1");

    ProbeSession reloaded;
    reloaded.session_id = key;
    // Clearing the name makes the effect of refresh visible in the check below.
    reloaded.name.clear();
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.name, "Race");
    EXPECT_TRUE(reloaded.is_finished);
}

TEST_F(ModelBaseTest, RefusedInsertLeavesKeyZeroAndLogsOneCriticalLine)
{
    // Inserts into session fail with a server error until the refuse_session trigger is dropped
    // below.
    refuseInserts("session");
    ProbeSession session;
    {
        LogCapture log;
        session.save(connection);
        // The key stays 0, so the record still counts as unsaved and its next save inserts again.
        EXPECT_EQ(session.session_id, 0);
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::critical,
                                      "MySQL error: Could not execute MySQL-statement: refused by the test"),
                  1u);
        // The statement is named, its values (a name here, a whole blob elsewhere) are not.
        EXPECT_FALSE(log.contains("3_clear")) << log.dump();
    }
    // The failed insert leaves no transaction open.
    EXPECT_FALSE(connection.inTransaction());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "0");

    // The same record tries the insert again on its next save.
    database.execute("DROP TRIGGER refuse_session");
    session.save(connection);
    EXPECT_GT(session.session_id, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "1");
}

namespace {

// Just before the record's INSERT runs, swaps the connection's transaction for
// an XA transaction: the insert succeeds, and the COMMIT that follows is refused
// (XAER_RMFAIL), which is how a commit failure after a good insert looks.
class CommitBreaker : public soci::logger_impl {
public:
    explicit CommitBreaker(DB::Connection& connection) : connection_(connection) {}
    void start_query(const std::string& query) override
    {
        // rfind at position 0 tests for a prefix, so only the record's own insert starts the swap;
        // soci calls start_query before it runs the statement.
        if (query.rfind("INSERT INTO `session`", 0) == 0) {
            connection_.executeRaw("COMMIT");
            connection_.executeRaw("XA START 'probe'");
        }
    }

private:
    // do_clone lets soci copy the logger; the copy works on the same connection.
    logger_impl* do_clone() const override { return new CommitBreaker(connection_); }
    DB::Connection& connection_;
};

} // namespace

TEST_F(ModelBaseTest, KeyIsTakenOnlyOnceTheCommitSucceeded)
{
    connection.session().set_logger(new CommitBreaker(connection));
    ProbeSession session;
    LogCapture log;
    // The server refuses the rollback too while the XA transaction is active;
    // that error is the one that leaves save.
    EXPECT_THROW(session.save(connection), std::exception);
    // The key is taken only after a successful commit, so a failed commit leaves it 0 even though
    // the insert itself ran.
    EXPECT_EQ(session.session_id, 0);
    // The refused commit is logged once at critical level before the rollback error leaves save.
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "XAER_RMFAIL"), 1u) << log.dump();

    // The XA transaction has to be ended and rolled back by hand before the table can be read; the
    // count then shows the insert went with it.
    connection.executeRaw("XA END 'probe'");
    connection.executeRaw("XA ROLLBACK 'probe'");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "0");
}

TEST_F(ModelBaseTest, SaveOfAKeyWithoutRowChangesNothing)
{
    ProbeSession ghost;
    ghost.session_id = 999;
    LogCapture log;
    // An update that matches no row is not an error: nothing is logged and the key is kept.
    ghost.save(connection);
    EXPECT_EQ(ghost.session_id, 999);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session`"), "0");

    ghost.name = "unchanged";
    // Refresh of a missing row leaves the fields alone.
    ghost.refresh(connection);
    EXPECT_EQ(ghost.name, "unchanged");
}

TEST_F(ModelBaseTest, RefreshWithKeyZeroSendsNothing)
{
    const auto logging = statementLoggingConnection();
    DB::Connection& debugConnection = *logging;
    ProbeSession fresh;
    fresh.name = "kept";
    LogCapture log;
    // With key 0 no SELECT is sent, as the empty log on the statement-logging connection shows.
    fresh.refresh(debugConnection);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(fresh.name, "kept");

    fresh.session_id = 5;
    // A non-zero key sends one SELECT naming the table's columns, logged at debug level.
    fresh.refresh(debugConnection);
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "SELECT `session`.session_id, `session`.event_id"), 1u)
        << log.dump();
}

TEST_F(ModelBaseTest, NullInANullableColumnReadsAsEmptyAndIsSavedBackAsEmpty)
{
    // NULL goes into track_time, start_time, air_temp and is_finished; the probe starts with other
    // values so each change is visible.
    database.execute("INSERT INTO `session` (session_id, event_id, type, track_time, name, start_time, weather, "
                     "air_temp, is_finished, last_activity) VALUES "
                     "(7, 1, 0, NULL, 'P', NULL, 'w', NULL, NULL, '2024-01-01 00:00:00')");
    ProbeSession session;
    session.session_id = 7;
    session.track_time = "x";
    session.air_temp = 9.0f;
    session.is_finished = true;
    session.start_time = at(5, 0);
    session.refresh(connection);
    // Nullable columns read NULL as the type's empty value: an empty text, zero, false and the
    // default time point.
    EXPECT_EQ(session.track_time, "");
    EXPECT_EQ(session.air_temp, 0.0f);
    EXPECT_FALSE(session.is_finished);
    EXPECT_EQ(session.start_time, Util::TimePoint{});

    // Saving writes those empty values back, not NULL: an empty text and a time at the epoch.
    session.save(connection);
    EXPECT_EQ(scalar("SELECT CONCAT('[', track_time, ']') FROM `session`"), "[]");
    EXPECT_EQ(scalar("SELECT start_time FROM `session`"), "1970-01-01 00:00:00.000000");
}

TEST_F(ModelBaseTest, NullInAColumnThatIsNotNullableIsAnError)
{
    using Nulls = DB::SelectList<session_t_::name, session_t_::track_time, session_t_::air_temp,
                                 session_t_::finish_time>;
    // A select without a table gives NULL in every column; only name, read as not nullable, throws
    // on get, while the others return empty values.
    const auto row = Nulls::fetchFirst(DB::Statement("SELECT NULL, NULL, NULL, NULL"), connection);
    ASSERT_TRUE(row);
    try {
        (void)row->get<session_t_::name>();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "accessing value of NULL field");
    }
    EXPECT_EQ(row->get<session_t_::track_time>(), "");
    EXPECT_EQ(row->get<session_t_::air_temp>(), 0.0);
    EXPECT_EQ(row->get<session_t_::finish_time>(), Util::TimePoint{});
}

TEST_F(ModelBaseTest, TimesKeepMicrosecondsInUtc)
{
    // The server's session time zone must not move DATETIME values.
    connection.executeRaw("SET time_zone = '+05:00'");
    // The session time zone set above is not UTC, yet the stored text must show the UTC wall time
    // with all six microsecond digits, and refresh must return the exact time points;
    // at(1700000123, 1) checks a single microsecond survives.
    ProbeSession session;
    session.start_time = at(1700000000, 654321);
    session.last_activity = at(1700000123, 1);
    session.save(connection);
    EXPECT_EQ(scalar("SELECT start_time FROM `session`"), "2023-11-14 22:13:20.654321");

    ProbeSession reloaded;
    reloaded.session_id = session.session_id;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.start_time, session.start_time);
    EXPECT_EQ(reloaded.last_activity, session.last_activity);
}

TEST_F(ModelBaseTest, FloatsAreStoredWithSixSignificantDigits)
{
    ProbeSession session;
    session.air_temp = 0.1f; // 0.100000001490116... when widened
    session.save(connection);
    // A widened float would not compare equal to 0.1 in the column; written with six significant
    // digits, it does.
    EXPECT_EQ(scalar("SELECT air_temp = 0.1 FROM `session`"), "1");
}

TEST_F(ModelBaseTest, BlobKeepsEveryByteValue)
{
    std::string bytes;
    // Builds all 256 byte values in order.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    bytes += bytes; // a NUL and quote inside, twice
    // The blob goes in through Assignments and comes back through Select, so binding is checked in
    // both directions; 512 stored bytes mean nothing stopped at the NUL.
    DB::Assignments<lap_telemetry_t> values;
    values.set<lap_telemetry_t_::lap_id>(42).set<lap_telemetry_t_::telemetry>(bytes);
    values.insert().execute(connection);

    EXPECT_EQ(scalar("SELECT LENGTH(telemetry) FROM `lap_telemetry`"), "512");
    const auto row = DB::Select<lap_telemetry_t>().where<lap_telemetry_t_::lap_id>(42).fetchFirst(connection);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<lap_telemetry_t_::telemetry>(), bytes);
}

TEST_F(ModelBaseTest, FourByteUtf8TextSurvives)
{
    const std::string name = "Ren\xC3\xA9 \xF0\x9F\x8F\x8E\xEF\xB8\x8F \xF0\xA0\x80\x8B";
    DB::Assignments<user_t> values;
    values.set<user_t_::name>(name).set<user_t_::steam64_id>(76561197960287930).set<user_t_::country>("FR");
    values.insert().execute(connection);
    EXPECT_EQ(scalar("SELECT HEX(name) FROM `user`"),
              "52656EC3A920F09F8F8EEFB88F20F0A0808B"); // stored as the same bytes, not re-encoded
    // Looking up by the same text finds the row, so the bound value matches the stored bytes;
    // prev_name, never set, reads as empty.
    const auto row = DB::Select<user_t>().where<user_t_::name>(name).fetchFirst(connection);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<user_t_::name>(), name);
    EXPECT_EQ(row->get<user_t_::prev_name>(), "");
}

TEST_F(ModelBaseTest, TextValuesAreBoundNotSpliced)
{
    // The text holds quotes, a statement terminator, a SQL comment, a backslash and
    // placeholder-like tokens; spliced into the SQL it would break the insert or change what the
    // lookup matches.
    const std::string hostile = "x', '1'); DROP TABLE `user`; -- \\ :v0 \"";
    DB::Assignments<user_t> values;
    values.set<user_t_::name>(hostile).set<user_t_::steam64_id>(1).set<user_t_::country>(":v1");
    values.insert().execute(connection);
    // Exactly one row matching the whole text, with ':v1' stored literally, shows neither value
    // was read as SQL or as a placeholder.
    const auto rows = DB::Select<user_t>().where<user_t_::name>(hostile).fetchAll(connection);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get<user_t_::country>(), ":v1");
}

TEST(RecordJsonTest, WritesTheSharedLayoutWithEscapedTexts)
{
    ProbeSession session;
    session.session_id = 12;
    session.name = "quote \" backslash \\ line\nbreak\ttab \x01 caf\xC3\xA9";
    session.air_temp = 21.5f;
    session.is_finished = true;
    // Times are written as microsecond counts, so at(2, 5) gives 2000005; last_activity is quoted
    // because of its writer flag.
    session.start_time = at(2, 5);
    session.last_activity = at(1, 0);
    const std::string text = session.toString();
    EXPECT_EQ(text, "{\n"
                    "  \"session_id\": 12\n"
                    ", \"name\": \"quote \\\" backslash \\\\ line\\nbreak\\ttab \\u0001 caf\xC3\xA9\"\n"
                    ", \"air_temp\": 21.5\n"
                    ", \"is_finished\": 1\n"
                    ", \"start_time\": 2000005\n"
                    ", \"last_activity\": \"1000000\"\n"
                    "}\n");
    // A standard JSON parser reads the name back equal, so the escapes are valid.
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["name"], session.name);
}

TEST(RecordJsonTest, SchemaInfoWritesVersionAndGame)
{
    // SchemaInfo uses the same writer layout for its two texts.
    SchemaInfo info("1.2", "assettocorsa");
    EXPECT_EQ(info.toString(), "{\n  \"version\": \"1.2\"\n, \"game\": \"assettocorsa\"\n}\n");
}

TEST(RecordJsonTest, FloatsUseTheDefaultStreamForm)
{
    std::ostringstream out;
    out.precision(2); // the caller's stream settings do not leak into the record
    // Floats use six significant digits in default notation whatever precision the stream held:
    // 1234567 becomes 1.23457e+06 and 0.1f prints as 0.1.
    JsonObjectWriter(out).member("a", 1234567.0).member("b", 0.1f).end();
    EXPECT_EQ(out.str(), "{\n  \"a\": 1.23457e+06\n, \"b\": 0.1\n}\n");
}
