/*
 * Checks and imports an entry_list.ini into an event's teams. validateIniFile checks every CAR_<n>
 * section before anything is written, wrapping the first problem in InvalidFile with the file,
 * section and key. createFromIniFile then goes through the sections in index order: it finds or
 * creates each car (read once per model), finds the team by name or creates it, and brings its
 * memberships in line with the GUID list, creating users as needed. Teams of the event that no
 * section named are deactivated at the end, and the counts are logged.
 */
#include "ac/EntryListParser.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <INIReader.h>
#include <spdlog/spdlog.h>

#include "content/IniConfig.hpp"
#include "model/Car.hpp"
#include "model/Tables.hpp"
#include "model/Team.hpp"
#include "model/TeamMember.hpp"
#include "model/User.hpp"
#include "util/Util.hpp"
#include "content/ContentRoots.hpp"
#include "model/Overrides.hpp"

namespace Velmora::AC {

namespace {

// Car sections beyond this index are never read.
constexpr int MAX_CAR_SECTIONS = 100;

struct CarEntry {
    std::string section;
    std::string model;
    std::string skin;
    std::string driverName;
    std::string guids;
};

// The CAR_<n> sections present, in index order; gaps are skipped.
std::vector<CarEntry> readCarEntries(const IniConfig& ini)
{
    std::vector<CarEntry> entries;
    // Only CAR_0 to CAR_99 are looked at.
    for (int n = 0; n < MAX_CAR_SECTIONS; ++n) {
        const std::string section = "CAR_" + std::to_string(n);
        if (!ini.reader->HasSection(section)) {
            continue;
        }
        // Texts that are stored are cut to their columns here, where they enter.
        entries.push_back(CarEntry{section, DB::fitted<Model::car_t_::name>(ini.getString(section, "MODEL")),
                                   DB::fitted<Model::team_t_::livery_name>(ini.getString(section, "SKIN")),
                                   ini.getString(section, "DRIVERNAME"), ini.getString(section, "GUID")});
    }
    return entries;
}

// number stays 0 when team numbers are not used.
struct TeamName {
    std::string name;
    std::int32_t number = 0;
};

// With team numbers, DRIVERNAME must be "<number>|<name>". For example, "7|Red" passes, while
// "0|Red" throws because the number must be at least 1.
void validateTeamName(const CarEntry& entry, bool useNumber)
{
    if (!useNumber) {
        if (entry.driverName.empty()) {
            throw std::runtime_error("Team name is empty for " + entry.section);
        }
        return;
    }
    const std::vector<std::string> pieces = Util::stringSplit(entry.driverName, '|');
    if (pieces.size() != 2) {
        throw std::runtime_error(
            "Team names are not correctly formatted. Team name should be in form '1|Team Name'");
    }
    if (pieces[0].empty() || Util::toInt32(pieces[0]) < 1) {
        throw std::runtime_error("Only numbers greater than 0 are allowed as team number, found: " + pieces[0]);
    }
    if (pieces[1].empty()) {
        throw std::runtime_error("Team name is empty for " + entry.section);
    }
}

// Only after validation.
TeamName teamNameOf(const CarEntry& entry, bool useNumber)
{
    if (!useNumber) {
        return {DB::fitted<Model::team_t_::name>(entry.driverName), 0};
    }
    const std::vector<std::string> pieces = Util::stringSplit(entry.driverName, '|');
    return {DB::fitted<Model::team_t_::name>(pieces[1]), Util::toInt32(pieces[0])};
}

// `seen` spans every section of the file, so a GUID listed under two cars throws. An empty piece,
// such as the one a trailing ';' leaves, only logs a warning.
void validateGuids(const CarEntry& entry, std::set<std::int64_t>& seen)
{
    for (const std::string& piece : Util::stringSplit(entry.guids, ';')) {
        if (piece.empty()) {
            spdlog::warn("Found empty GUID for {}. Most likely extra ';' present. Ignoring it...", entry.section);
            continue;
        }
        if (!Util::isNumber(piece)) {
            throw std::runtime_error("Found bad GUID '" + piece + "' for " + entry.section);
        }
        std::int64_t guid = 0;
        try {
            guid = Util::toInt64(piece);
        } catch (const std::runtime_error&) {
            // Digits only, but more than a 64-bit Steam id holds.
            throw std::runtime_error("Found bad GUID '" + piece + "' for " + entry.section +
                                     ": too large for a Steam id");
        }
        if (!seen.insert(guid).second) {
            throw std::runtime_error("Driver '" + piece + "' present in two teams");
        }
    }
}

// Checks one car section's keys in the order they are read, so the first
// problem is the one reported, with the key it concerns.
void validateCar(const IniConfig& ini, const std::string& section, bool useNumber, std::set<std::int64_t>& seen)
{
    // key always holds the last key read, so InvalidFile names the key being checked. Errors from
    // validateTeamName and validateGuids are reported against DRIVERNAME and GUID.
    std::string key;
    const auto valueOf = [&](const char* name) {
        key = name;
        return ini.getString(section, key);
    };
    try {
        // Validation sees the raw values; they are cut to their columns only in readCarEntries.
        CarEntry entry{section, valueOf("MODEL"), "", "", ""};
        if (entry.model.empty()) {
            throw std::runtime_error("Car model is empty for " + section);
        }
        entry.skin = valueOf("SKIN");
        if (entry.skin.empty()) {
            throw std::runtime_error("Car skin is empty for " + section);
        }
        entry.driverName = valueOf("DRIVERNAME");
        validateTeamName(entry, useNumber);
        entry.guids = valueOf("GUID");
        if (entry.guids.empty()) {
            throw std::runtime_error("GUID list is empty for " + section);
        }
        validateGuids(entry, seen);
    } catch (const std::runtime_error& e) {
        // Every std::runtime_error from these checks, including a GUID parse failure, becomes an
        // InvalidFile naming the file, section and key.
        throw EntryListParser::InvalidFile(e.what(), ini.path, section, key);
    }
}

// The cars of one import by model: each car's description file is read once,
// however many entries use the car.
using CarsByModel = std::map<std::string, Model::Car>;

// A std::map keeps references to its elements valid across later inserts, so the returned
// reference stays usable while more models are added.
const Model::Car& carOf(DB::Connection& connection, const Util::ContentRoots& roots,
                        const Model::Overrides& overrides, const std::string& model, CarsByModel& cars)
{
    if (const auto known = cars.find(model); known != cars.end()) {
        return known->second;
    }
    std::optional<Model::Car> stored = Model::Car::fromCarName(connection, roots, overrides, model);
    Model::Car car = stored ? *std::move(stored) : Model::Car::create(connection, roots, overrides, model);
    return cars.emplace(model, std::move(car)).first->second;
}

// Brings a listed team's car, livery and number up to date; true when it is new.
bool updateTeam(DB::Connection& connection, std::int64_t eventId, const Model::Car& car, const CarEntry& entry,
                const TeamName& teamName, bool useNumber, Model::Team& team)
{
    // Teams are matched by name within the event, so a renamed team is treated as a new one. An
    // inactive team found this way is reactivated.
    auto found = Model::Team::fromEventAndTeamName(connection, eventId, teamName.name);
    if (!found) {
        // Without team numbers a new team gets number 0.
        team = Model::Team::create(connection, car.car_id, eventId, teamName.name, teamName.number, entry.skin);
        return true;
    }
    team = *std::move(found);
    team.active = true;
    if (team.car_id != car.car_id) {
        team.car_id = car.car_id;
        spdlog::info("Changing car for Team {} to {}", team.name, car.display_name);
    }
    if (team.livery_name != entry.skin) {
        team.livery_name = entry.skin;
        spdlog::info("Changing car livery for Team {} to {}", team.name, entry.skin);
    }
    if (useNumber && team.team_no != teamName.number) {
        team.team_no = teamName.number;
        spdlog::info("Changing team no. for Team {} to {}", team.name, teamName.number);
    }
    // The team is saved even when nothing changed, which also stores its reactivation.
    team.save(connection);
    return false;
}

Model::User userOf(DB::Connection& connection, const Model::Overrides& overrides, std::int64_t guid,
                   const std::string& teamName)
{
    if (auto user = Model::User::fromSteamGUID(connection, overrides, guid)) {
        return *std::move(user);
    }
    // A GUID with no user yet gets a new user named after the team.
    Model::User user(0, teamName, "", guid, "");
    user.save(connection);
    return user;
}

// Adds or reactivates the memberships listed for the team and deactivates the
// others; true when a membership was added or reactivated.
bool updateMembers(DB::Connection& connection, const Model::Overrides& overrides, const Model::Team& team,
                   const CarEntry& entry)
{
    // Loaded before any change, so memberships added below are not in this list.
    std::vector<Model::TeamMember> current = Model::TeamMember::fromTeam(connection, team.team_id);
    std::vector<std::int64_t> kept;
    bool modified = false;
    for (const std::string& piece : Util::stringSplit(entry.guids, ';')) {
        if (piece.empty()) {
            continue;
        }
        const std::int64_t guid = Util::toInt64(piece);
        // The user is looked up, or created, even when the membership already exists.
        const Model::User user = userOf(connection, overrides, guid, team.name);
        if (auto member = Model::TeamMember::fromTeamAndSteamGUID(connection, team.team_id, guid)) {
            if (!member->active) {
                member->active = true;
                member->save(connection);
                modified = true;
            }
            kept.push_back(member->team_member_id);
            continue;
        }
        Model::TeamMember member;
        member.user_id = user.user_id;
        member.team_id = team.team_id;
        member.active = true;
        member.created_at = Util::currentSqlTimestamp();
        spdlog::info("Adding team member: {} to team: {}", member.user_id, member.team_id);
        member.save(connection);
        modified = true;
        kept.push_back(member.team_member_id);
    }
    for (Model::TeamMember& member : current) {
        // Deactivating a membership does not mark the team as modified.
        if (member.active && std::find(kept.begin(), kept.end(), member.team_member_id) == kept.end()) {
            member.active = false;
            member.save(connection);
        }
    }
    return modified;
}

} // namespace

EntryListParser::InvalidFile::InvalidFile(const std::string& message, std::string path, std::string section,
                                          std::string key)
    : std::runtime_error(message)
    , path(std::move(path))
    , section(std::move(section))
    , key(std::move(key))
{
}

void EntryListParser::validateIniFile(const std::string& path, bool useNumber)
{
    spdlog::info("Validating entry_list.ini file...");
    std::unique_ptr<IniConfig> ini;
    try {
        ini = std::make_unique<IniConfig>(path);
    } catch (const std::runtime_error& e) {
        // A file that cannot be opened or parsed is reported with an empty section and key.
        throw InvalidFile(e.what(), path, "", "");
    }
    std::set<std::int64_t> seen;
    for (int n = 0; n < MAX_CAR_SECTIONS; ++n) {
        const std::string section = "CAR_" + std::to_string(n);
        if (ini->reader->HasSection(section)) {
            validateCar(*ini, section, useNumber, seen);
        }
    }
    spdlog::info("entry_list.ini file is valid");
}

void EntryListParser::createFromIniFile(DB::Connection& connection, const Util::ContentRoots& roots,
                                        const Model::Overrides& overrides, std::int64_t eventId,
                                        const std::string& path, bool useNumber)
{
    // Validation runs first, so a bad file throws before any database write. The file is then read
    // a second time for the import.
    validateIniFile(path, useNumber);
    spdlog::info("Processing entry_list.ini file...");
    const IniConfig ini(path);
    // Snapshot of the event's teams before the import, used afterwards to deactivate those not
    // listed.
    std::vector<Model::Team> before = Model::Team::fromEvent(connection, eventId);
    std::vector<std::int64_t> processed;
    int created = 0;
    int modified = 0;
    CarsByModel cars;

    for (const CarEntry& entry : readCarEntries(ini)) {
        const Model::Car& car = carOf(connection, roots, overrides, entry.model, cars);
        const TeamName teamName = teamNameOf(entry, useNumber);
        Model::Team team;
        const bool isNew = updateTeam(connection, eventId, car, entry, teamName, useNumber, team);
        processed.push_back(team.team_id);
        const bool membersChanged = updateMembers(connection, overrides, team, entry);
        // An existing team is counted as modified only when its memberships changed; car, livery
        // or number changes alone are not counted.
        if (isNew) {
            ++created;
        } else if (membersChanged) {
            ++modified;
        }
    }

    int deactivated = 0;
    for (Model::Team& team : before) {
        if (team.active && std::find(processed.begin(), processed.end(), team.team_id) == processed.end()) {
            team.active = false;
            team.save(connection);
            ++deactivated;
        }
    }

    spdlog::info("entry_list.ini file processed");
    // Teams that were already inactive before this import are not included in the total.
    spdlog::info("{} total teams", processed.size() + static_cast<std::size_t>(deactivated));
    spdlog::info("{} active teams", processed.size());
    spdlog::info("{} new teams created", created);
    spdlog::info("{} teams modified", modified);
}

} // namespace Velmora::AC
