/*
 * Merges rows that share a natural key into the row with the lowest id, then rewrites session-feed
 * JSON that names merged drivers, teams or cars. mergeDuplicateRows lists one Merge per table. For
 * each, mergeRows asks duplicatesIn for the (duplicate, kept) pairs, repoints each Reference,
 * carries the active flag over, deletes the duplicate and records the id pair in the Merge's
 * feedIds map. Those maps, held in one IdReplacements, then drive replaceFeedReferences, which
 * rewrites each feed detail through replaceReferencedIds.
 */
#include "migration/DuplicateRows.hpp"

#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "db/Assignments.hpp"
#include "db/Column.hpp"
#include "db/SelectList.hpp"
#include "db/Statement.hpp"
#include "db/Transaction.hpp"
#include "model/Tables.hpp"

namespace Velmora::DBMigration {

namespace {

using namespace Model;

// A column that refers to rows of a merged table.
struct Reference {
    // The table comes quoted from DB::quotedTable. The column is the bare sqlName, used
    // unqualified in UPDATE ... SET and WHERE.
    std::string table; // quoted
    std::string column;
};

template <typename C>
Reference referenceBy()
{
    return {DB::quotedTable<typename C::table>(), std::string(C::sqlName)};
}

// A table whose rows the writers find by a natural key.
struct Merge {
    std::string table; // quoted
    std::string key;
    std::vector<std::string> naturalKey;
    std::vector<Reference> references;
    // The flag a kept row takes from its copies (empty: none).
    std::string active;
    // Where merged ids are noted for the session-feed details (none: not referred to there).
    std::map<std::int64_t, std::int64_t>* feedIds = nullptr;
};

template <typename Key, typename... Natural>
Merge mergeOf(std::vector<Reference> references)
{
    // The active flag and the feed map start empty here; mergeDuplicateRows fills them, by index,
    // for the merges that need them.
    return Merge{DB::quotedTable<typename Key::table>(), std::string(Key::sqlName),
                 {std::string(Natural::sqlName)...}, std::move(references), "", nullptr};
}

// A row to merge away and the row it merges into.
struct Duplicate {
    std::int64_t id = 0;
    std::int64_t keep = 0;
    bool active = false;
};

// The columns of the duplicates found, named in their derived table (the
// merged table and its columns differ from merge to merge).
using DuplicateId = DB::Computed<"found.duplicate_id_", DB::ValueType::INTEGER, DB::NOT_NULL>;
using KeptId = DB::Computed<"found.kept_id_", DB::ValueType::INTEGER, DB::NOT_NULL>;
using ActiveFlag = DB::Computed<"found.active_">;
using Found = DB::SelectList<DuplicateId, KeptId, ActiveFlag>;

// Every row that shares its natural key with a row of a lower id, with the
// lowest of them. The server compares the keys as the unique key will.
std::vector<Duplicate> duplicatesIn(DB::Connection& connection, const Merge& merge)
{
    std::string groupColumns;
    std::string sameKey;
    for (const std::string& column : merge.naturalKey) {
        groupColumns += (groupColumns.empty() ? "" : ", ") + column;
        sameKey += std::string(sameKey.empty() ? "" : " AND ") + "d." + column + "=g." + column;
    }
    // The inner query groups the table by its natural key and keeps groups of more than one row
    // (the bound 1) together with their lowest id. Joining every row back to its group and
    // dropping the row with that id leaves only the duplicates. E.g. ids 3, 5 and 9 sharing a key
    // yield (5, 3) and (9, 3). A row with NULL in a key column never joins, since NULL=NULL is not
    // true, so it is never merged.
    DB::Statement statement("SELECT " + Found::sql() + " FROM (SELECT d." + merge.key +
                            " AS duplicate_id_, g.keep_ AS kept_id_, " +
                            (merge.active.empty() ? std::string("0") : "d." + merge.active) + " AS active_ FROM " +
                            merge.table + " AS d INNER JOIN (SELECT MIN(" + merge.key + ") AS keep_, " + groupColumns +
                            " FROM " + merge.table + " GROUP BY " + groupColumns + " HAVING COUNT(*)>");
    statement.bind(std::int64_t{1})
        .append(") AS g ON " + sameKey + " WHERE d." + merge.key + "<>g.keep_) AS found ORDER BY " +
                DB::selectItem<KeptId>() + ", " + DB::selectItem<DuplicateId>());
    std::vector<Duplicate> duplicates;
    for (const Found::Selected row : Found::fetchAll(statement, connection)) {
        // A merge without an active column selects the literal 0, so every one of its rows reads
        // as not active.
        duplicates.push_back({row.get<DuplicateId>(), row.get<KeptId>(), row.get<ActiveFlag>() == 1});
    }
    return duplicates;
}

void moveReferences(DB::Connection& connection, const Reference& reference, const Duplicate& duplicate)
{
    DB::Statement statement("UPDATE " + reference.table + " SET " + reference.column + "=");
    statement.bind(duplicate.keep).append(" WHERE " + reference.column + "=").bind(duplicate.id);
    statement.execute(connection);
}

void mergeRows(DB::Connection& connection, const Merge& merge)
{
    // The pairs are read once, before any change. Each duplicate's references move to the kept row
    // before the duplicate is deleted, so no referring row is left naming a deleted id.
    for (const Duplicate& duplicate : duplicatesIn(connection, merge)) {
        for (const Reference& reference : merge.references) {
            moveReferences(connection, reference, duplicate);
        }
        // This only ever sets the kept row's flag to 1, never to 0, so a kept row that is already
        // active stays active whatever its copies hold.
        if (duplicate.active) {
            DB::Statement activate("UPDATE " + merge.table + " SET " + merge.active + "=");
            activate.bind(std::int64_t{1}).append(" WHERE " + merge.key + "=").bind(duplicate.keep);
            activate.execute(connection);
        }
        DB::Statement remove("DELETE FROM " + merge.table + " WHERE " + merge.key + "=");
        remove.bind(duplicate.id).execute(connection);
        // Each duplicate maps straight to its group's lowest id, so the map never holds a chain
        // such as 9 -> 5 -> 3.
        if (merge.feedIds != nullptr) {
            (*merge.feedIds)[duplicate.id] = duplicate.keep;
        }
        spdlog::info("Merged duplicate {} row {} into row {}", merge.table, duplicate.id, duplicate.keep);
    }
}

// Feed details name drivers, teams and cars by id: those merged away are
// replaced by the rows they merged into. One pass over the feed; the changed
// details are written after it.
void replaceFeedReferences(DB::Connection& connection, const IdReplacements& replacements)
{
    namespace f = session_feed_t_;
    using Feed = DB::SelectList<f::session_feed_id, f::detail>;
    const DB::Statement feed("SELECT " + Feed::sql() + " FROM " + DB::quotedTable<session_feed_t>());
    std::vector<std::pair<std::int64_t, std::string>> changed;
    Feed::forEachRow(feed, connection, [&](const Feed::Selected& row) {
        const std::string detail = row.get<f::detail>();
        std::string replaced = replaceReferencedIds(detail, replacements);
        if (replaced != detail) {
            changed.emplace_back(row.get<f::session_feed_id>(), std::move(replaced));
        }
    });
    for (const auto& [id, detail] : changed) {
        DB::Assignments<session_feed_t> values;
        values.set<f::detail>(detail).updateWhere<f::session_feed_id>(id).execute(connection);
    }
    if (!changed.empty()) {
        spdlog::info("Moved the references of {} session feed entries to the merged rows", changed.size());
    }
}

// Picks the map for a member name that is exactly user_id, team_id or car_id, or one of them
// followed by '_' and digits. "car_id_2" gives the cars, while "car_id_" and "car_idx" give none.
// No one of the three names starts another, so the first prefix that fits decides.
const std::map<std::int64_t, std::int64_t>* idsFor(std::string_view member, const IdReplacements& replacements)
{
    const std::pair<std::string_view, const std::map<std::int64_t, std::int64_t>*> kinds[] = {
        {"user_id", &replacements.users}, {"team_id", &replacements.teams}, {"car_id", &replacements.cars}};
    for (const auto& [name, ids] : kinds) {
        if (member.substr(0, name.size()) != name) {
            continue;
        }
        const std::string_view suffix = member.substr(name.size());
        if (suffix.empty()) {
            return ids;
        }
        const bool numbered = suffix.size() > 1 && suffix[0] == '_' &&
                              suffix.find_first_not_of("0123456789", 1) == std::string_view::npos;
        return numbered ? ids : nullptr;
    }
    return nullptr;
}

std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    return at;
}

// The end of the JSON string that starts at `open` (its closing quote, or the
// end of the text); `content` takes what stands between the quotes.
std::size_t stringEnd(std::string_view text, std::size_t open, std::string& content)
{
    // A backslash takes the next byte with it, so an escaped quote does not end the string.
    // Escapes stay undecoded in `content`, so a name written with escapes never matches. An
    // unterminated string ends at text.size().
    std::size_t at = open + 1;
    while (at < text.size() && text[at] != '"') {
        const std::size_t width = text[at] == '\\' && at + 1 < text.size() ? 2 : 1;
        content.append(text.substr(at, width));
        at += width;
    }
    return at;
}

} // namespace

std::string replaceReferencedIds(std::string_view detail, const IdReplacements& replacements)
{
    std::string out;
    out.reserve(detail.size());
    std::size_t at = 0;
    // Bytes outside strings are copied one by one. Each string is copied whole, closing quote
    // included, so its contents are never scanned for members.
    while (at < detail.size()) {
        if (detail[at] != '"') {
            out += detail[at++];
            continue;
        }
        std::string name;
        const std::size_t close = stringEnd(detail, at, name);
        // min keeps `next` at the end of the text when the string has no closing quote.
        const std::size_t next = std::min(close + 1, detail.size());
        out.append(detail.substr(at, next - at));
        at = next;
        // Only a member's name is followed by ':'; the value is a number.
        const std::size_t colon = skipSpace(detail, at);
        const auto* ids = idsFor(name, replacements);
        if (ids == nullptr || colon >= detail.size() || detail[colon] != ':') {
            continue;
        }
        const std::size_t digits = skipSpace(detail, colon + 1);
        std::int64_t id = 0;
        // from_chars takes an optional '-' followed by digits. Anything else, or a value beyond
        // the int64 range, fails, and the main loop then copies the value unchanged.
        const auto [end, error] = std::from_chars(detail.data() + digits, detail.data() + detail.size(), id);
        if (error != std::errc()) {
            continue;
        }
        // The space between the colon and the number is copied as it stands, then the number or
        // its replacement. E.g. {"user_id": 7} with users {7 -> 3} becomes {"user_id": 3}.
        out.append(detail.substr(at, digits - at));
        const auto replaced = ids->find(id);
        if (replaced != ids->end()) {
            out += std::to_string(replaced->second);
        } else {
            out.append(detail.data() + digits, end);
        }
        at = static_cast<std::size_t>(end - detail.data());
    }
    return out;
}

void mergeDuplicateRows(DB::Connection& connection)
{
    namespace st = session_stint_t_;
    IdReplacements feedIds;
    std::vector<Merge> merges = {
        mergeOf<user_t_::user_id, user_t_::steam64_id>(
            {referenceBy<st::user_id>(), referenceBy<team_member_t_::user_id>()}),
        mergeOf<car_t_::car_id, car_t_::name>({referenceBy<st::car_id>(), referenceBy<team_t_::car_id>()}),
        mergeOf<track_config_t_::track_config_id, track_config_t_::track_name, track_config_t_::config_name>(
            {referenceBy<event_t_::track_config_id>()}),
        mergeOf<event_t_::event_id, event_t_::name, event_t_::track_config_id, event_t_::team_event>(
            {referenceBy<session_t_::event_id>(), referenceBy<team_t_::event_id>()}),
        mergeOf<team_t_::team_id, team_t_::event_id, team_t_::name>({referenceBy<team_member_t_::team_id>()}),
        mergeOf<team_member_t_::team_member_id, team_member_t_::team_id, team_member_t_::user_id>(
            {referenceBy<st::team_member_id>()}),
    };
    // Indices follow the list above. Drivers (0), cars (1) and teams (4) feed the feed maps, and
    // teams and memberships carry the active flag. feedIds outlives every Merge that points into
    // it.
    merges[0].feedIds = &feedIds.users;
    merges[1].feedIds = &feedIds.cars;
    merges[4].feedIds = &feedIds.teams;
    merges[4].active = std::string(team_t_::active::sqlName);
    merges[5].active = std::string(team_member_t_::active::sqlName);

    DB::Transaction transaction(connection);
    // Memberships come after teams and drivers, since merging those repoints team_member's team_id
    // and user_id and can make two memberships share a team and a driver.
    for (const Merge& merge : merges) {
        mergeRows(connection, merge);
    }
    // Skipped when no driver, car or team was merged, since then no feed detail can change.
    if (!feedIds.empty()) {
        replaceFeedReferences(connection, feedIds);
    }
    transaction.commit();
}

} // namespace Velmora::DBMigration
