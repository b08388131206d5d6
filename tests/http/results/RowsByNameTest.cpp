// Every value the web server answers is read from its row by column name:
// reading by position let a column added in the middle of a statement move
// every later value into the wrong field of an answer, unnoticed by any type
// check. The compiler holds the code to it: outside the database layer, a
// fetched row offers no reading by position and a statement hands over no
// raw rows, so a result source that tries does not compile.
//
// What this checks is that those readers stay out of reach of code such as
// this file (which, like a result source, is no friend of the database
// layer). Each case is also asked of a stand-in whose readers are public, so
// a check that could never succeed shows as a failure here instead of passing
// unnoticed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/Connection.hpp"
#include "db/Row.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "model/Tables.hpp"

namespace {

using namespace Velmora;
using CarId = Model::car_t_::car_id;
using Cars = DB::SelectList<CarId>;

// The positional readers, each as a question: can this code call it?
template <typename R>
concept NullByIndex = requires(const R& row) { row.isNull(std::size_t{0}); };
template <typename R>
concept IntegerByIndex = requires(const R& row) { row.integer(std::size_t{0}, false); };
template <typename R>
concept FloatingByIndex = requires(const R& row) { row.floating(std::size_t{0}, false); };
template <typename R>
concept TextByIndex = requires(const R& row) { row.text(std::size_t{0}, false); };
template <typename R>
concept TimeByIndex = requires(const R& row) { row.timePoint(std::size_t{0}, false); };
template <typename R>
concept ColumnByIndex = requires(const R& row) { row.template get<CarId>(std::size_t{0}); };
template <typename S>
concept AllRawRows = requires(const S& statement, DB::Connection& connection) {
    statement.fetchAll(connection, std::size_t{1});
};
template <typename S>
concept FirstRawRow = requires(const S& statement, DB::Connection& connection) {
    statement.fetchFirst(connection, std::size_t{1});
};
template <typename S>
concept EachRawRow = requires(const S& statement, DB::Connection& connection,
                              const DB::Statement::RowHandler& onRow) {
    statement.forEachRow(connection, std::size_t{1}, onRow);
};
template <typename L>
concept ListOverARawRow = requires(const DB::Row& row) { L::template get<CarId>(row); };
template <typename L>
concept ListIndex = requires { L::template indexOf<CarId>(); };

// Stand-ins with the same readers, public.
struct OpenRow {
    bool isNull(std::size_t index) const;
    std::int64_t integer(std::size_t index, bool nullable) const;
    double floating(std::size_t index, bool nullable) const;
    std::string text(std::size_t index, bool nullable) const;
    Util::TimePoint timePoint(std::size_t index, bool nullable) const;
    template <typename C>
    typename C::value_type get(std::size_t index) const;
};
struct OpenStatement {
    std::vector<DB::Row> fetchAll(DB::Connection& connection, std::size_t columnCount) const;
    std::optional<DB::Row> fetchFirst(DB::Connection& connection, std::size_t columnCount) const;
    void forEachRow(DB::Connection& connection, std::size_t columnCount, const DB::Statement::RowHandler& onRow) const;
};
struct OpenList {
    template <typename C>
    static typename C::value_type get(const DB::Row& row);
    template <typename C>
    static constexpr std::size_t indexOf();
};

struct Reach {
    const char* reader;
    bool reachable;   // from here, in the database layer's own type
    bool standInOpen; // in the stand-in with public readers
};

TEST(RowsByNameTest, NoReaderByPositionIsWithinReachOutsideTheDatabaseLayer)
{
    const Reach readers[] = {
        {"Row::isNull(index)", NullByIndex<DB::Row>, NullByIndex<OpenRow>},
        {"Row::integer(index, nullable)", IntegerByIndex<DB::Row>, IntegerByIndex<OpenRow>},
        {"Row::floating(index, nullable)", FloatingByIndex<DB::Row>, FloatingByIndex<OpenRow>},
        {"Row::text(index, nullable)", TextByIndex<DB::Row>, TextByIndex<OpenRow>},
        {"Row::timePoint(index, nullable)", TimeByIndex<DB::Row>, TimeByIndex<OpenRow>},
        {"Row::get<C>(index)", ColumnByIndex<DB::Row>, ColumnByIndex<OpenRow>},
        {"Statement::fetchAll(connection, columns)", AllRawRows<DB::Statement>, AllRawRows<OpenStatement>},
        {"Statement::fetchFirst(connection, columns)", FirstRawRow<DB::Statement>, FirstRawRow<OpenStatement>},
        {"Statement::forEachRow(connection, columns, handler)", EachRawRow<DB::Statement>,
         EachRawRow<OpenStatement>},
        {"SelectList::get<C>(row)", ListOverARawRow<Cars>, ListOverARawRow<OpenList>},
        {"SelectList::indexOf<C>()", ListIndex<Cars>, ListIndex<OpenList>},
    };
    for (const Reach& r : readers) {
        EXPECT_FALSE(r.reachable) << r.reader << " can be called outside the database layer";
        EXPECT_TRUE(r.standInOpen) << r.reader << ": the check cannot see a public reader";
    }
}

} // namespace
