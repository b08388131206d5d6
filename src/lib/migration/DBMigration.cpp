#include "migration/DBMigration.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "db/Column.hpp"
#include "db/Transaction.hpp"
#include "migration/DuplicateRows.hpp"
#include "model/SchemaInfo.hpp"
#include "model/TrackBestLap.hpp"
#include "model/Tables.hpp"

namespace Velmora::DBMigration {

const std::vector<Version> dbVersionsList = {
    {0, 1},  {0, 4},  {0, 5},  {0, 6}, {0, 7}, {0, 8}, {0, 9},
    {0, 10}, {0, 11}, {0, 12}, {1, 0}, {1, 2}, {1, 3}, {1, 4},
};

namespace {

std::unordered_map<std::string, std::vector<std::string>> compatibilityList()
{
    std::unordered_map<std::string, std::vector<std::string>> list;
    const std::vector<std::pair<std::vector<std::string>, std::string>> groups = {
        {{"0.1", "0.1.1", "0.2", "0.3"}, "0.1"},
        {{"0.4"}, "0.4"},
        {{"0.5"}, "0.5"},
        {{"0.6"}, "0.6"},
        {{"0.7"}, "0.7"},
        {{"0.8"}, "0.8"},
        {{"0.9", "0.9.1"}, "0.9"},
        {{"0.10"}, "0.10"},
        {{"0.11", "0.11.1"}, "0.11"},
        {{"0.12"}, "0.12"},
        {{"1.0", "1.1", "1.1.1", "1.1.2"}, "1.0"},
        {{"1.2", "1.2.1", "1.3", "1.3.1", "1.4"}, "1.2"},
        {{"1.5"}, "1.3"},
        {{"1.6"}, "1.4"},
    };
    for (const auto& [programVersions, schemaVersion] : groups) {
        for (const auto& programVersion : programVersions) {
            list[programVersion] = {schemaVersion};
        }
    }
    return list;
}

} // namespace

// Built before main as a constant, so no thread can see it half filled.
const std::unordered_map<std::string, std::vector<std::string>> dbCompatibilityList = compatibilityList();

namespace {

bool isWhiteSpace(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Old laps recorded only the first sector: derive the other two from the lap time.
void completeOldSectorTimes(DB::Connection& connection)
{
    using namespace Model;
    const std::string table = DB::quotedTable<stint_lap_t>();
    const std::string time = DB::qualified<stint_lap_t_::time>();
    const std::string sector1 = DB::qualified<stint_lap_t_::sector_1>();
    const std::string sector2 = DB::qualified<stint_lap_t_::sector_2>();
    DB::Transaction transaction(connection);
    connection.executeRaw("UPDATE " + table + " SET sector_2=(" + time + " - " + sector1 + ") WHERE (((" + time +
                          "<>0) AND (" + sector1 + "<>0)) AND (" + sector2 + "=0))");
    connection.executeRaw("UPDATE " + table + " SET sector_3=((" + time + " - " + sector1 + ") - " + sector2 +
                          ") WHERE (((" + time + "<>0) AND (" + sector1 + "<>0)) AND (" + sector2 + "<>0))");
    transaction.commit();
}

void runStep(DB::Connection& connection, const Version& from, const Version& to)
{
    spdlog::info("Migrating DB from v{} to v{}", from, to);
    const std::string path = getMigrationFilePath(from, to);
    spdlog::info("Running {}", path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    // The file adds unique keys, which rows stored twice would refuse.
    if (from == Version(1, 2) && to == Version(1, 3)) {
        mergeDuplicateRows(connection);
    }
    for (const auto& statement : readMigrationStatements(in)) {
        spdlog::debug("Running SQL: {}", statement);
        connection.executeRaw(statement);
    }
    if (from == Version(0, 1) && to == Version(0, 4)) {
        completeOldSectorTimes(connection);
    }
    // The summary as the step to 1.3 first shipped filled it kept best laps of
    // time 0, which hid drivers' timed laps from the track's ranking.
    if (from == Version(1, 3) && to == Version(1, 4)) {
        Model::rebuildTrackBestLaps(connection);
    }
}

// Ends a migration this program started: the stored version moves from the
// empty text to the last version reached, so no program waits for ever. A
// connection lost meanwhile is opened again once for it.
void leaveVersion(DB::Connection& connection, const Version& reached)
{
    const std::string version = reached.toString();
    try {
        Model::SchemaInfo::compareAndSetVersion(connection, "", version);
        return;
    } catch (const std::exception& e) {
        spdlog::warn("Setting the schema version to {} failed ({}); connecting again", version, e.what());
    }
    try {
        connection.reconnect();
        Model::SchemaInfo::compareAndSetVersion(connection, "", version);
    } catch (const std::exception& e) {
        spdlog::critical("The schema version is left empty: set schema_info.version to {} by hand ({})", version,
                         e.what());
    }
}

} // namespace

void changeDBVersion(DB::Connection& connection, const std::string& version)
{
    auto info = Model::SchemaInfo::get(connection);
    info.version = version;
    info.updateVersion(connection);
}

bool isDBCompatible(const std::string& stored)
{
    const Version version = Version::fromString(stored);
    const auto accepted = dbCompatibilityList.find(Version::CURRENT_VERSION.toString());
    if (accepted == dbCompatibilityList.end()) {
        return false;
    }
    return std::find(accepted->second.begin(), accepted->second.end(), version.toString()) != accepted->second.end();
}

bool isDBCompatible(DB::Connection& connection)
{
    return isDBCompatible(Model::SchemaInfo::get(connection).version);
}

std::vector<Version> computeMigrationPath(const std::string& stored)
{
    spdlog::info("Computing DB migration path");
    const Version version = Version::fromString(stored);
    std::vector<Version> path;
    std::string text;
    for (const auto& listed : dbVersionsList) {
        if (path.empty() && listed != version) {
            continue;
        }
        text += (path.empty() ? "v" : " -> v") + listed.toString();
        path.push_back(listed);
    }
    spdlog::info("Migration Path: {}", text);
    return path;
}

std::vector<Version> computeMigrationPath(DB::Connection& connection)
{
    return computeMigrationPath(Model::SchemaInfo::get(connection).version);
}

std::string getMigrationFilePath(const Version& from, const Version& to)
{
    return std::filesystem::current_path().string() + migrationDir + "/velmora-" + from.toString() + "-to-" +
           to.toString() + ".sql";
}

std::vector<std::string> readMigrationStatements(std::istream& in)
{
    std::string joined;
    std::string line;
    std::getline(in, line); // the first line is a header, never sent
    while (std::getline(in, line)) {
        // Files saved with CRLF line ends read like LF files.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        joined += line;
        if (line.back() != ';') {
            joined += ' ';
        }
    }
    std::vector<std::string> statements;
    std::string::size_type start = 0;
    while (start < joined.size()) {
        auto end = joined.find(';', start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        std::string piece = joined.substr(start, end - start);
        // A piece of white space alone (a trailing blank, a stray CR) is no statement.
        if (!piece.empty() && !isWhiteSpace(piece)) {
            statements.push_back(piece + ";");
        }
        start = end + 1;
    }
    return statements;
}

bool processMigration(DB::Connection& connection, const std::vector<Version>& path)
{
    return processMigration(connection, path, Model::SchemaInfo::get(connection).version);
}

bool processMigration(DB::Connection& connection, const std::vector<Version>& path, const std::string& found)
{
    // An unknown stored version (newer than this program, or no listed one) has
    // no path; leave the database and its version untouched.
    if (path.empty()) {
        throw std::runtime_error("No migration path: the database's schema version is not one this program knows");
    }
    // Only the program that moves the version it found to the empty text
    // migrates; any other finds it changed and waits.
    if (found.empty() || Version::fromString(found) != path.front() ||
        !Model::SchemaInfo::compareAndSetVersion(connection, found, "")) {
        spdlog::info("Another program is migrating the database");
        return false;
    }
    Version reached = path.front();
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Version& from = path[i - 1];
        const Version& to = path[i];
        try {
            runStep(connection, from, to);
        } catch (...) {
            // A rollback of the step's transaction has happened by now; one
            // that failed too was logged and does not replace the step's error.
            spdlog::critical("Migration from v{} to v{} failed", from, to);
            leaveVersion(connection, reached);
            throw;
        }
        spdlog::info("Migration from v{} to v{} completed", from, to);
        reached = to;
    }
    leaveVersion(connection, reached);
    return true;
}

std::string waitForSchemaVersion(DB::Connection& connection, std::chrono::milliseconds interval)
{
    for (;;) {
        std::string version = Model::SchemaInfo::get(connection).version;
        if (!version.empty()) {
            return version;
        }
        spdlog::info("Waiting for migration to finish...");
        std::this_thread::sleep_for(interval);
    }
}

} // namespace Velmora::DBMigration
