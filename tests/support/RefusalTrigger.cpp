#include "support/RefusalTrigger.hpp"

#include "db/Connection.hpp"
#include "support/QueryText.hpp"
#include "support/TestDatabase.hpp"

namespace Velmora::TestSupport {

namespace {

// MyISAM: a rollback keeps what the triggers counted.
const std::string COUNTS = "test_refusal_counts";

std::string triggerName(const std::string& name)
{
    return "refuse_" + name;
}

// "CREATE TRIGGER ... FOR EACH ROW " up to the body.
std::string triggerHead(const std::string& name, const std::string& event, const std::string& table)
{
    return "CREATE TRIGGER " + triggerName(name) + " BEFORE " + event + " ON `" + table + "` FOR EACH ROW ";
}

std::string signalOf(const Refusal& refusal)
{
    std::string signal = "SIGNAL SQLSTATE '" + refusal.sqlState + "' SET ";
    if (refusal.errorNumber != 0) {
        signal += "MYSQL_ERRNO = " + std::to_string(refusal.errorNumber) + ", ";
    }
    return signal + "MESSAGE_TEXT = '" + refusal.message + "'";
}

} // namespace

void refuseAlways(const TestDatabase& database, const std::string& name, const std::string& event,
                  const std::string& table, const Refusal& refusal)
{
    database.execute(triggerHead(name, event, table) + signalOf(refusal));
}

CountedRefusal::CountedRefusal(const TestDatabase& database, const std::string& name, const std::string& event,
                               const std::string& table, const Refusal& refusal)
    : database_(database), name_(triggerName(name))
{
    const std::string row = " WHERE name = '" + name_ + "'";
    database_.execute("CREATE TABLE IF NOT EXISTS " + COUNTS +
                      " (name VARCHAR(64) PRIMARY KEY, remaining INT NOT NULL) ENGINE=MyISAM;"
                      "INSERT INTO " + COUNTS + " VALUES ('" + name_ + "', 0);" + triggerHead(name, event, table) +
                      "BEGIN IF (SELECT remaining FROM " + COUNTS + row + ") > 0 THEN UPDATE " + COUNTS +
                      " SET remaining = remaining - 1" + row + "; " + signalOf(refusal) + "; END IF; END");
}

void CountedRefusal::refuseNext(int count) const
{
    database_.execute("UPDATE " + COUNTS + " SET remaining = " + std::to_string(count) + " WHERE name = '" + name_ +
                      "'");
}

int CountedRefusal::remaining() const
{
    DB::Connection reader(*database_.config());
    return std::stoi(queryText(reader, "SELECT remaining FROM " + COUNTS + " WHERE name = '" + name_ + "'"));
}

} // namespace Velmora::TestSupport
