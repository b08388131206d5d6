#pragma once

#include <chrono>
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

// How often a program that waits for the schema version reads it again.
inline constexpr std::chrono::milliseconds SCHEMA_WAIT{5000};

// Waits while the stored schema version is empty (no row yet, or a migration
// running), logging "Waiting for migration to finish..." and reading it again
// every `interval`. Answers the first version read that is not empty: another
// program may change the stored one at any moment after, so a caller decides
// from this one reading. Database errors reach the caller.
std::string waitForSchemaVersion(DB::Connection& connection, std::chrono::milliseconds interval = SCHEMA_WAIT);

// True when this program's version accepts the schema version `stored` (its
// text form), or the one stored now. An unreadable version throws.
bool isDBCompatible(const std::string& stored);
bool isDBCompatible(DB::Connection& connection);

// The schema version `stored` (its text form), or the one stored now, and
// every later entry of dbVersionsList; empty when that version is not in the
// list. An unreadable version throws.
std::vector<Version> computeMigrationPath(const std::string& stored);
std::vector<Version> computeMigrationPath(DB::Connection& connection);

// <working directory>/data/migration/velmora-<from>-to-<to>.sql
std::string getMigrationFilePath(const Version& from, const Version& to);

// The statements of a migration file, as they are sent (each ends with ";").
std::vector<std::string> readMigrationStatements(std::istream& in);

// Runs the steps of `path` in order, with the stored version empty meanwhile,
// and sets the stored version to the last one. Of several programs that call
// it at once, only the one whose compare-and-set moves the stored version from
// `found` (the text the caller read, which must be path.front()'s version) to
// the empty text migrates (true); the others change nothing and answer false:
// they wait for the version, then check it again. Without `found` the version
// stored now is taken. A failing step is logged, leaves the stored version at
// the last version reached (the first of the path when no step completed) and
// is thrown again. An empty path (an unknown version) throws and changes nothing.
bool processMigration(DB::Connection& connection, const std::vector<Version>& path, const std::string& found);
bool processMigration(DB::Connection& connection, const std::vector<Version>& path);

} // namespace Velmora::DBMigration
