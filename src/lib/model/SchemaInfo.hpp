#pragma once

#include <ostream>
#include <string>

#include "model/ModelBase.hpp"

namespace Velmora::Model {

// The single row of `schema_info`: the schema version ("" while a migration runs)
// and the game it records.
class SchemaInfo : public ModelBase {
public:
    SchemaInfo() = default;
    SchemaInfo(std::string version, std::string game) : version(std::move(version)), game(std::move(game)) {}
    ~SchemaInfo() override = default;
    SchemaInfo(const SchemaInfo&) = default;
    SchemaInfo(SchemaInfo&&) = default;
    SchemaInfo& operator=(const SchemaInfo&) = default;
    SchemaInfo& operator=(SchemaInfo&&) = default;

    // The row is only ever changed through updateVersion.
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // The first row of the table; both fields empty when there is none. Database errors reach the caller.
    static SchemaInfo get(DB::Connection& connection);
    // Sets `version` of every row (the table has one) in a transaction of its own.
    // A failure is rolled back and thrown again unchanged.
    void updateVersion(DB::Connection& connection) const;
    // Sets the stored version to `desired` only while it is `expected`, in one
    // statement: of several programs trying at once, exactly one succeeds
    // (true). A refusal because another program changed the row at the same
    // moment (a cluster refuses the loser so) is false too. Other database
    // errors reach the caller.
    static bool compareAndSetVersion(DB::Connection& connection, const std::string& expected,
                                     const std::string& desired);

    std::string version;
    std::string game;
};

} // namespace Velmora::Model
