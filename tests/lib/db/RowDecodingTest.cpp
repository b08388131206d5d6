/*
 * Tests DB::Row, both as a view over buffers it does not own and as a row owning its fields,
 * through TestSupport::RawRow's positional readers. Against a live test database, it then checks
 * three things: statements hand over the server's rows intact, an exception from a row handler is
 * not retried, and resultText encodes every field unambiguously. Viewed builds client-style field
 * arrays that the test can overwrite and destroy, to show which rows still depend on them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/Connection.hpp"
#include "db/Row.hpp"
#include "db/Statement.hpp"
#include "support/PositionalReading.hpp"
#include "support/TestDatabase.hpp"

using namespace Velmora;
using TestSupport::RawRow;

namespace {

// A row over buffers the test owns, as the client library's row would be.
struct Viewed {
    std::vector<std::string> texts;
    // One pointer per field into texts, with nullptr marking a NULL field.
    std::vector<const char*> fields;
    std::vector<unsigned long> lengths;

    explicit Viewed(const std::vector<std::optional<std::string>>& values)
    {
        // Reserving first keeps texts from reallocating, so the data() pointers already stored in
        // fields stay valid as later values are pushed.
        texts.reserve(values.size());
        for (const auto& value : values) {
            // A NULL still gets an empty text, so texts, fields and lengths stay index-aligned.
            texts.push_back(value.value_or(""));
            fields.push_back(value ? texts.back().data() : nullptr);
            // Lengths come from the strings, so the fourth sample value counts its embedded NUL:
            // 3, not 1.
            lengths.push_back(texts.back().size());
        }
    }
    DB::Row row() const { return DB::Row::view(fields.data(), lengths.data(), fields.size()); }
};

// Holds an integer, a NULL, a float, bytes with an embedded NUL, a microsecond timestamp and an
// empty but non-NULL text, in that order.
const std::vector<std::optional<std::string>> SAMPLE = {
    "42", std::nullopt, "-7.25", std::string("a\0b", 3), "2024-05-06 07:08:09.123456", ""};

void expectSample(const DB::Row& read)
{
    const RawRow row = RawRow::viewing(read);
    ASSERT_EQ(row.size(), SAMPLE.size());
    // The second argument says whether NULL is allowed. With true a NULL reads as 0; with false it
    // throws, as the next two lines check.
    EXPECT_EQ(row.integer(0, false), 42);
    EXPECT_TRUE(row.isNull(1));
    EXPECT_EQ(row.integer(1, true), 0);
    EXPECT_THROW(row.integer(1, false), std::runtime_error);
    EXPECT_EQ(row.floating(2, false), -7.25);
    EXPECT_EQ(row.text(3, false), std::string("a\0b", 3));
    // Reformatting the parsed time checks that all six fraction digits survived.
    EXPECT_EQ(Util::formatSqlTimestamp(row.timePoint(4, false)), "2024-05-06 07:08:09.123456");
    EXPECT_FALSE(row.isNull(5));
    EXPECT_EQ(row.text(5, false), "");
    // Index 6 is one past the six sample fields, so the read must throw out_of_range rather than
    // reach past the arrays.
    EXPECT_THROW(row.isNull(6), std::out_of_range);
}

} // namespace

// Owned and viewed rows read alike; a copy or a move of a view owns its
// fields, so it survives the buffers it was read from.
TEST(RowDecodingTest, ViewsAndTheirCopiesReadAsOwnedRows)
{
    expectSample(DB::Row(SAMPLE));
    // Kept in an optional so the buffers can be destroyed part way through the test.
    std::optional<Viewed> buffers(std::in_place, SAMPLE);
    expectSample(buffers->row());

    const DB::Row viewed = buffers->row();
    DB::Row copied = viewed;
    DB::Row another = buffers->row();
    DB::Row moved = std::move(another);
    std::vector<DB::Row> kept;
    kept.push_back(buffers->row());
    // Every byte is overwritten before the buffers are freed, so any row still pointing into them
    // would read x's or freed memory instead of the sample.
    for (std::string& text : buffers->texts) {
        text.assign(text.size(), 'x');
    }
    buffers.reset();
    expectSample(copied);
    expectSample(moved);
    expectSample(kept.front());
    // Assigning over a row that already owns a different value must also take a full copy.
    DB::Row assigned(std::vector<std::optional<std::string>>{"1"});
    assigned = copied;
    expectSample(assigned);
}

// What each typed reader accepts, as the server's text gives it.
TEST(RowDecodingTest, NumbersAreReadWholeOrRefused)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> integer;
        std::optional<double> floating;
    };
    // -9223372036854775808 is INT64_MIN and reads as an integer. One past INT64_MAX overflows the
    // integer reader but fits a double. Trailing letters and empty text are refused by both
    // readers, and decimals and exponents read only as floating.
    const std::vector<Case> cases = {
        {"0", 0, 0.0},
        {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0},
        {"12abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, 1.5},
        {"1e-05", std::nullopt, 1e-05},
        {"1.7976931348623157e308", std::nullopt, 1.7976931348623157e308},
        {"4.9e-324", std::nullopt, 4.9e-324},
        {"0.1", std::nullopt, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RawRow row(DB::Row(std::vector<std::optional<std::string>>{c.text}));
        if (c.integer) {
            EXPECT_EQ(row.integer(0, false), *c.integer);
        } else {
            EXPECT_THROW(row.integer(0, false), std::runtime_error);
        }
        if (c.floating) {
            EXPECT_EQ(row.floating(0, false), *c.floating);
        } else {
            EXPECT_THROW(row.floating(0, false), std::runtime_error);
        }
    }
}

// Rows read in place from the client give what the server sent: NULLs, empty
// texts, bytes with NUL in them, every row in order, and no more columns
// than asked for.
TEST(RowDecodingTest, StatementsHandOverTheServersRows)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    DB::Statement("CREATE TABLE `rows` (id BIGINT NOT NULL PRIMARY KEY, t VARCHAR(20) NULL, b BLOB NULL, "
                  "d DOUBLE NULL)")
        .execute(connection);
    // The statement is built by alternating append for SQL text and bind for values, so the
    // NUL-bearing blob goes through bind and is not written into the text.
    DB::Statement insert("INSERT INTO `rows` VALUES (1, 'one', NULL, 0.1), (2, '', ");
    insert.bind(DB::Blob{std::string("\0\x01\xff", 3)}).append(", NULL), (3, NULL, ");
    insert.bind(DB::Blob{""}).append(", -2.5e-10)").execute(connection);

    const DB::Statement select("SELECT id, t, b, d FROM `rows` ORDER BY id");
    // The last argument is how many columns to read. rawRows collects every row, while
    // forEachRawRow streams them to a callback, and both must yield ids 1, 2, 3.
    const auto rows = TestSupport::rawRows(select, connection, 4);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::int64_t> streamed;
    TestSupport::forEachRawRow(select, connection, 4,
                               [&](const RawRow& row) { streamed.push_back(row.integer(0, false)); });
    EXPECT_EQ(streamed, (std::vector<std::int64_t>{1, 2, 3}));

    EXPECT_EQ(rows[0].text(1, true), "one");
    EXPECT_TRUE(rows[0].isNull(2));
    EXPECT_EQ(rows[0].floating(3, true), 0.1);
    // Row 2's empty VARCHAR must stay distinct from NULL, and the same holds for row 3's empty
    // blob below.
    EXPECT_FALSE(rows[1].isNull(1));
    EXPECT_EQ(rows[1].text(1, true), "");
    EXPECT_EQ(rows[1].text(2, true), std::string("\0\x01\xff", 3));
    EXPECT_TRUE(rows[1].isNull(3));
    EXPECT_TRUE(rows[2].isNull(1));
    EXPECT_FALSE(rows[2].isNull(2));
    EXPECT_EQ(rows[2].floating(3, true), -2.5e-10);

    // Asking for 2 of the 4 selected columns gives rows of just 2 fields.
    const auto first = TestSupport::firstRawRow(select, connection, 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(first->integer(0, false), 1);
    // Asking for more columns than the query returns is an error.
    EXPECT_THROW(TestSupport::rawRows(select, connection, 5), std::runtime_error);
    // No matching row gives an empty result instead of throwing.
    EXPECT_FALSE(TestSupport::firstRawRow(DB::Statement("SELECT id FROM `rows` WHERE id > 3"), connection, 1));
}

// A query is sent again only for the connection's own failures: what the row
// handler throws, even a transient error, ends it once and reaches the caller.
TEST(RowDecodingTest, AHandlersErrorIsNotRetried)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    std::atomic<bool> keepTrying{true};
    // Setting the policy with a live keepTrying flag and a 1 ms delay means any rerun would happen
    // quickly and would show up as a second handler call.
    DB::RetryPolicy policy;
    policy.keepTrying = &keepTrying;
    policy.firstDelay = std::chrono::milliseconds(1);
    connection.setRetryPolicy(policy);

    const DB::Statement select("SELECT 1 UNION ALL SELECT 2");
    int calls = 0;
    EXPECT_THROW(TestSupport::forEachRawRow(select, connection, 1,
                                            [&](const RawRow&) {
                                                ++calls;
                                                throw DB::ConnectionLost("gone in the handler");
                                            }),
                 DB::ConnectionLost);
    // A single call proves the query was not sent again.
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(TestSupport::forEachRawRow(select, connection, 1,
                                            [&](const RawRow&) { throw std::logic_error("stop"); }),
                 std::logic_error);
    // After both handler failures the connection still serves the full query with both rows.
    int rows = 0;
    TestSupport::forEachRawRow(select, connection, 1, [&](const RawRow&) { ++rows; });
    EXPECT_EQ(rows, 2);
}

// A result's text (what the validators of kept answers compare) holds every
// field alike and tells results apart whose fields differ only in where one
// ends or in NULL against an empty text.
TEST(RowDecodingTest, AResultsTextTellsEveryFieldApart)
{
    TestSupport::TestDatabase database;
    DB::Connection connection(*database.config());
    const auto text = [&](const std::string& sql, std::size_t columns) {
        return DB::Statement(sql).resultText(connection, columns);
    };
    // Each non-NULL field is written as length, colon, bytes, and NULL as N;, and each row ends in
    // a newline. So 'bc' gives 2:bc, 7 gives 1:7, and the empty text gives 0:.
    EXPECT_EQ(text("SELECT 'a', NULL, '' UNION ALL SELECT 'bc', 7, NULL", 3), "1:aN;0:\n2:bc1:7N;\n");
    EXPECT_EQ(text("SELECT 1 FROM DUAL WHERE FALSE", 1), "");

    struct Differing {
        const char* one;
        const char* other;
        std::size_t columns;
    };
    // Each pair would look alike if fields were simply joined: where one field ends, NULL against
    // empty, a text spelling the NULL marker, and a newline inside a field against a row break.
    const Differing differing[] = {
        {"SELECT '1', '23'", "SELECT '12', '3'", 2},
        {"SELECT NULL, 'x'", "SELECT '', 'x'", 2},
        {"SELECT 'N;', ''", "SELECT NULL, NULL", 2},
        {"SELECT 'a\nb'", "SELECT 'a' UNION ALL SELECT 'b'", 1},
    };
    for (const Differing& d : differing) {
        EXPECT_NE(text(d.one, d.columns), text(d.other, d.columns)) << d.one << " against " << d.other;
    }
}
