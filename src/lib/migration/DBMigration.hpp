#pragma once

#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/Connection.hpp"
#include "version/Version.hpp"

// Which schema versions a program accepts, and the upgrade of a database from
// its schema version to the newest by running the migration files in order.
namespace Velmora::DBMigration {

// Appended to the working directory.
inline const std::string migrationDir = "/data/migration";

// Schema versions in the order migrations run.
extern const std::vector<Version> dbVersionsList;

// Program version text -> the schema version texts it accepts.
extern const std::unordered_map<std::string, std::vector<std::string>> dbCompatibilityList;

// Sets the stored schema version (the empty text marks a migration in progress).
void changeDBVersion(DB::Connection& connection, const std::string& version);

// Waits while the stored schema version is empty (no row yet, or a migration
// running), logging "Waiting for migration to finish..." and reading it again
// every 5 s. Database errors reach the caller.
void waitForSchemaVersion(DB::Connection& connection);

// True when this program's version accepts the stored schema version.
bool isDBCompatible(DB::Connection& connection);

// The stored version and every later entry of dbVersionsList; empty when the
// stored version is not in the list.
std::vector<Version> computeMigrationPath(DB::Connection& connection);

// <working directory>/data/migration/velmora-<from>-to-<to>.sql
std::string getMigrationFilePath(const Version& from, const Version& to);

// The statements of a migration file, as they are sent (each ends with ";").
std::vector<std::string> readMigrationStatements(std::istream& in);

// Runs the steps of `path` in order, with the stored version empty meanwhile,
// and sets the stored version to the last one. Of several programs that call
// it at once, only the one whose compare-and-set moves the stored version from
// path.front() to the empty text migrates (true); the others change nothing
// and answer false: they wait for the version, then check it again. A failing
// step is logged, leaves the stored version at the last version reached (the
// first of the path when no step completed) and is thrown again.
bool processMigration(DB::Connection& connection, const std::vector<Version>& path);

} // namespace Velmora::DBMigration
