/*
 * Reads and changes the single schema_info row. save and refresh do nothing, so the row changes
 * only through updateVersion and compareAndSetVersion. get takes the first row it finds.
 * updateVersion rewrites the version under a transaction of its own. compareAndSetVersion guards
 * the change with a WHERE on the old version.
 */
#include "model/SchemaInfo.hpp"

#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

void SchemaInfo::save(DB::Connection&) {}

void SchemaInfo::refresh(DB::Connection&) {}

std::ostream& SchemaInfo::write(std::ostream& out) const
{
    return JsonObjectWriter(out).member("version", version).member("game", game).end();
}

SchemaInfo SchemaInfo::get(DB::Connection& connection)
{
    const auto row = DB::Select<schema_info_t>().fetchFirst(connection);
    if (!row) {
        return {};
    }
    return SchemaInfo(row->get<schema_info_t_::version>(), row->get<schema_info_t_::game>());
}

void SchemaInfo::updateVersion(DB::Connection& connection) const
{
    DB::Transaction transaction(connection);
    DB::Statement statement("UPDATE " + DB::quotedTable<schema_info_t>() + " SET " +
                            std::string(schema_info_t_::version::sqlName) + "=");
    statement.bind(version).execute(connection);
    transaction.commit();
}

bool SchemaInfo::compareAndSetVersion(DB::Connection& connection, const std::string& expected,
                                      const std::string& desired)
{
    const std::string version = std::string(schema_info_t_::version::sqlName);
    DB::Statement statement("UPDATE " + DB::quotedTable<schema_info_t>() + " SET " + version + "=");
    statement.bind(desired).append(" WHERE " + DB::qualified<schema_info_t_::version>() + "=").bind(expected);
    try {
        // The affected-row count picks the winner: a caller whose expected version no longer
        // matches the stored one updates zero rows and gets false.
        return statement.execute(connection) == 1;
    } catch (const DB::TransientRefusal&) {
        // Another program changed the row at the same moment (a cluster refuses the loser so).
        return false;
    }
}

} // namespace Velmora::Model
