// docs/api.md against the answers: every JSON route under /api/ac/ is
// documented, and for each one the field names the document lists are exactly
// those a real answer holds, each with the type it gives, over a small
// database in which every list and object the routes can answer is filled.
// Where the document states a meaning a front end relies on (the best-lap
// paging example, which routes answer a time stamp as text), the answers are
// held to it too.
//
// The document's convention, which this test reads: a route starts with a
// heading "### `<route pattern>`" (the pattern as the router has it), followed
// by a table whose rows start with a field path in backticks and its type
// ("integer", "number", "text" or "0 or 1"). A path names a value from the
// answer's top level: "events[].event_id" is the key "event_id" of the objects
// of the list "events"; "summary.lap.time" a key of an object inside an
// object. A route whose answer is not JSON says so with a line "Body: binary"
// and has no field rows. The envelope's "status" is documented once, before
// the routes.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ResultTestSupport.hpp"
#include "Router.hpp"
#include "model/LapTelemetry.hpp"
#include "model/SessionFeed.hpp"

namespace Velmora::TestSupport {
namespace {

using Model::Session;

struct DocumentedRoute {
    std::map<std::string, std::string> fields; // path -> its type
    bool binary = false;
};

std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    EXPECT_TRUE(in) << "cannot read " << file;
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

// Route pattern -> what docs/api.md says about it.
std::map<std::string, DocumentedRoute> readReference(const std::filesystem::path& file)
{
    const std::regex heading(R"(^### `(/api/ac/[^`]*)`)");
    const std::regex field(R"(^\| `([^`]+)` \| ([^|]*[^ |]) +\|)");
    std::map<std::string, DocumentedRoute> routes;
    DocumentedRoute* current = nullptr;
    std::smatch match;
    for (const std::string& line : lines(file)) {
        if (std::regex_search(line, match, heading)) {
            current = &routes[match[1]];
        } else if (line.rfind("#", 0) == 0) {
            current = nullptr;
        } else if (current && std::regex_search(line, match, field)) {
            current->fields[match[1]] = match[2];
        } else if (current && line == "Body: binary") {
            current->binary = true;
        }
    }
    return routes;
}

// One row of the table that says which routes answer a value as text and
// which as a number: | `<route pattern>` | `<field path>` | <type> |
struct TypeRow {
    std::string route, field, type;
};

std::vector<TypeRow> readTextOrNumberTable(const std::filesystem::path& file)
{
    const std::regex row(R"(^\| `(/api/ac/[^`]*)` \| `([^`]+)` \| ([a-z0-9 ]+[a-z0-9]) +\|$)");
    std::vector<TypeRow> rows;
    std::smatch match;
    for (const std::string& line : lines(file)) {
        if (std::regex_match(line, match, row)) {
            rows.push_back({match[1], match[2], match[3]});
        }
    }
    return rows;
}

// "stints.stints[].laps[].finish_at" -> "finish_at"
std::string leafName(const std::string& path)
{
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Every value in `value` below `path` by its path (see the convention above);
// an empty list is a path without values.
using AnsweredValues = std::map<std::string, std::vector<nlohmann::json>>;

void collectValues(const nlohmann::json& value, const std::string& path, AnsweredValues& values)
{
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            collectValues(element, path.empty() ? key : path + "." + key, values);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            collectValues(element, path + "[]", values);
        }
        if (value.empty()) {
            values[path + "[]"];
        }
    } else {
        values[path].push_back(value);
    }
}

// Whether a JSON value is of a type the reference names.
bool isOfType(const nlohmann::json& value, const std::string& type)
{
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "text") {
        return value.is_string();
    }
    if (type == "0 or 1") {
        return value.is_number_integer() && (value == 0 || value == 1);
    }
    ADD_FAILURE() << "unknown type in the reference: " << type;
    return false;
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "(none)" : text;
}

class ApiReferenceTest : public ResultTest {
protected:
    // One event on a track with a race, a qualifying and a practice (two
    // drivers, laps with sectors, a lap with a cut, a lap being driven, pit
    // stops, telemetry), and a team event with the same three sessions, driven
    // by team members: result rows name a driver in one and a team in the other.
    void SetUp() override
    {
        const Cast& c = cast();
        trackId = rows.track("Square", 1200).track_config_id;
        eventId = rows.event("Cup", false, trackId).event_id;
        teamEvent = rows.event("Team cup", true, trackId).event_id;
        red = rows.team(teamEvent, c.carA, "Red", 1).team_id;
        const auto blue = rows.team(teamEvent, c.carB, "Blue", 2).team_id;
        const auto redMember = rows.member(red, c.ann, true, "driver").team_member_id;
        const auto blueMember = rows.member(blue, c.bob, true, "driver").team_member_id;
        for (const auto type : {Session::RACE, Session::QUALIFYING, Session::PRACTICE}) {
            const auto session = rows.session(eventId, type).session_id;
            const auto ann = stint(session, c.ann, c.carA, {{90000}, {91000}, {}});
            stint(session, c.bob, c.carB, {{92000}, {93000, 1}});
            const auto teamSessionId = rows.session(teamEvent, type).session_id;
            stint(teamSessionId, c.ann, c.carA, {{95000}, {96000}}, redMember);
            stint(teamSessionId, c.bob, c.carB, {{97000}, {98000}}, blueMember);
            sessions[type] = {session, teamSessionId};
            if (type == Session::RACE) {
                annStint = ann.id;
                annLap = ann.lapIds.front();
            }
        }
        const auto race = sessions[Session::RACE].front();
        Model::SessionFeed::create(connection, race, Model::SessionFeed::PIT_EXIT,
                                   Model::SessionFeed::pitExitDetail(0, c.ann, c.carA, 25000));
        Model::SessionFeed::create(connection, race, Model::SessionFeed::PIT_EXIT,
                                   Model::SessionFeed::pitExitDetail(red, c.ann, c.carA, 27000));
        Model::LapTelemetry telemetry;
        telemetry.lap_id = annLap;
        telemetry.telemetry.assign(8 + 17, '\0');
        telemetry.save(connection);
    }

    // "/api/ac/session/<id><rest>" for the driver and the team session of `type`.
    std::vector<std::string> sessionTargets(Session::SESSION_TYPE type, const std::string& rest) const
    {
        std::vector<std::string> targets;
        for (const auto session : sessions.at(type)) {
            targets.push_back("/api/ac/session/" + id(session) + rest);
        }
        return targets;
    }

    // The targets asked for each route pattern, over the rows of SetUp.
    std::map<std::string, std::vector<std::string>> targets() const
    {
        const Cast& c = const_cast<ApiReferenceTest*>(this)->cast();
        const std::string race = "/api/ac/session/" + id(sessions.at(Session::RACE).front());
        const std::string teamRace = "/api/ac/session/" + id(sessions.at(Session::RACE).back());
        const std::string event = "/api/ac/event/" + id(eventId);
        const std::string cars = id(c.carA) + "," + id(c.carB);
        const std::string page = "/cars/" + cars + "/page/1/entries/20";
        return {
            {"/api/ac/events", {"/api/ac/events"}},
            {"/api/ac/events/live", {"/api/ac/events/live"}},
            {"/api/ac/event/{int:event_id}", {event}},
            {"/api/ac/event/{int:event_id}/sessions", {event + "/sessions"}},
            {"/api/ac/event/{int:event_id}/session/latest", {event + "/session/latest"}},
            {"/api/ac/events/{string:event_ids}/session/latest",
             {"/api/ac/events/" + id(eventId) + "," + id(teamEvent) + "/session/latest"}},
            {"/api/ac/session/{int:session_id}", {race}},
            {"/api/ac/session/{int:session_id}/stints", {race + "/stints"}},
            {"/api/ac/stint/{int:session_stint_id}", {"/api/ac/stint/" + id(annStint)}},
            {"/api/ac/stint/{int:session_stint_id}/laps", {"/api/ac/stint/" + id(annStint) + "/laps"}},
            {"/api/ac/lap/{int:stint_lap_id}", {"/api/ac/lap/" + id(annLap)}},
            {"/api/ac/users", {"/api/ac/users"}},
            {"/api/ac/users/{string:user_ids}", {"/api/ac/users/" + id(c.ann) + "," + id(c.bob)}},
            {"/api/ac/user/{int:user_id}", {"/api/ac/user/" + id(c.ann)}},
            {"/api/ac/user/{int:user_id}/summary", {"/api/ac/user/" + id(c.ann) + "/summary"}},
            {"/api/ac/cars", {"/api/ac/cars"}},
            {"/api/ac/cars/{string:car_ids}", {"/api/ac/cars/" + cars}},
            {"/api/ac/session/{int:session_id}/cars", {race + "/cars"}},
            {"/api/ac/event/{int:event_id}/cars", {event + "/cars"}},
            {"/api/ac/car/{int:car_id}", {"/api/ac/car/" + id(c.carA)}},
            {"/api/ac/tracks", {"/api/ac/tracks"}},
            {"/api/ac/track/{int:track_id}", {"/api/ac/track/" + id(trackId)}},
            {"/api/ac/session/{int:session_id}/result/sectors", sessionTargets(Session::RACE, "/result/sectors")},
            {"/api/ac/session/{int:session_id}/practice/result/standings",
             sessionTargets(Session::PRACTICE, "/practice/result/standings")},
            {"/api/ac/session/{int:session_id}/qualifying/result/standings",
             sessionTargets(Session::QUALIFYING, "/qualifying/result/standings")},
            {"/api/ac/session/{int:session_id}/race/result/standings",
             sessionTargets(Session::RACE, "/race/result/standings")},
            {"/api/ac/session/{int:session_id}/race/result/laps", sessionTargets(Session::RACE, "/race/result/laps")},
            {"/api/ac/session/{int:session_id}/race/pitstops", {race + "/race/pitstops"}},
            {"/api/ac/session/{int:session_id}/result/stints/team/{int:team_id}",
             {teamRace + "/result/stints/team/" + id(red)}},
            {"/api/ac/session/{int:session_id}/result/stints/user/{int:user_id}/car/{int:car_id}",
             {race + "/result/stints/user/" + id(c.ann) + "/car/" + id(c.carA)}},
            {"/api/ac/event/{int:event_id}/teams", {"/api/ac/event/" + id(teamEvent) + "/teams"}},
            {"/api/ac/teams/{string:team_ids}", {"/api/ac/teams/" + id(red)}},
            {"/api/ac/team/{int:team_id}/members", {"/api/ac/team/" + id(red) + "/members"}},
            {"/api/ac/bestlap/event/{int:event_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
             {"/api/ac/bestlap/event/" + id(eventId) + page}},
            {"/api/ac/bestlap/track/{int:track_id}/cars/{string:car_list}/page/{int:page_id}/entries/{int:per_page}",
             {"/api/ac/bestlap/track/" + id(trackId) + page}},
            {"/api/ac/lap/summary/{int:lap_id}", {"/api/ac/lap/summary/" + id(annLap)}},
            {"/api/ac/lap/telemetry/{int:lap_id}", {"/api/ac/lap/telemetry/" + id(annLap)}},
        };
    }

    std::int64_t trackId = 0, eventId = 0, annStint = 0, annLap = 0, teamEvent = 0, red = 0;
    // Per session type: the driver event's session, then the team event's.
    std::map<Session::SESSION_TYPE, std::vector<std::int64_t>> sessions;
};

const std::filesystem::path REFERENCE = std::filesystem::path(VELMORA_SOURCE_DIR) / "docs" / "api.md";

TEST_F(ApiReferenceTest, EveryApiRouteIsDocumentedAndEveryDocumentedRouteExists)
{
    const auto documented = readReference(REFERENCE);
    const auto known = targets();
    std::set<std::string> routed;
    for (const auto& [pattern, handler, needsDatabase] : HTTP::Router::getInstance().routes()) {
        if (pattern.rfind("/api/ac/", 0) == 0) {
            routed.insert(pattern);
            EXPECT_TRUE(documented.count(pattern)) << pattern << " is not in " << REFERENCE;
            EXPECT_TRUE(known.count(pattern)) << pattern << " has no target in this test";
        }
    }
    for (const auto& [pattern, route] : documented) {
        EXPECT_TRUE(routed.count(pattern)) << REFERENCE << " documents " << pattern << ", which is no route";
    }
}

TEST_F(ApiReferenceTest, DocumentedFieldsAreExactlyThoseAnsweredWithTheirTypes)
{
    const auto documented = readReference(REFERENCE);
    for (const auto& [pattern, routeTargets] : targets()) {
        SCOPED_TRACE(pattern);
        const auto doc = documented.find(pattern);
        if (doc == documented.end()) {
            continue; // reported by the test above
        }
        AnsweredValues answered;
        for (const auto& target : routeTargets) {
            const RecordedAnswer answer = routeRequest(target);
            ASSERT_EQ(answer.status, 200u) << target << ": " << answer.text();
            if (doc->second.binary) {
                EXPECT_FALSE(answer.body.empty()) << target;
                continue;
            }
            collectValues(answer.json(), "", answered);
        }
        if (doc->second.binary) {
            EXPECT_TRUE(doc->second.fields.empty()) << pattern << ": a binary body has no fields";
            continue;
        }
        answered.erase("status"); // the envelope, documented once
        std::set<std::string> undocumented, missing;
        for (const auto& [name, values] : answered) {
            const auto field = doc->second.fields.find(name);
            if (field == doc->second.fields.end()) {
                undocumented.insert(name);
                continue;
            }
            for (const auto& value : values) {
                EXPECT_TRUE(isOfType(value, field->second))
                    << pattern << ": " << name << " is documented as " << field->second << " but answered " << value;
            }
        }
        for (const auto& [name, type] : doc->second.fields) {
            if (!answered.count(name)) {
                missing.insert(name);
            }
        }
        EXPECT_TRUE(undocumented.empty()) << pattern << " answers fields not in the reference: " << joined(undocumented);
        EXPECT_TRUE(missing.empty()) << pattern << " documents fields its answer lacks: " << joined(missing);
    }
}

// The table of values that some routes answer as text and others as numbers
// names each route's own row, and no route answers such a value without a
// row in it. (The route rows themselves are held to the answers above.)
TEST_F(ApiReferenceTest, TextOrNumberTableAgreesWithEveryRoute)
{
    const auto documented = readReference(REFERENCE);
    const std::vector<TypeRow> rows = readTextOrNumberTable(REFERENCE);
    ASSERT_FALSE(rows.empty()) << REFERENCE << " has no table of values given as text or number";
    std::set<std::string> names;
    std::set<std::pair<std::string, std::string>> listed;
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.route + " " + row.field);
        names.insert(leafName(row.field));
        listed.emplace(row.route, row.field);
        const auto route = documented.find(row.route);
        ASSERT_NE(route, documented.end()) << "no such route in the reference";
        const auto field = route->second.fields.find(row.field);
        ASSERT_NE(field, route->second.fields.end()) << "the route does not document this field";
        EXPECT_EQ(field->second, row.type) << "the route's own table gives another type";
    }
    for (const auto& [pattern, route] : documented) {
        for (const auto& [field, type] : route.fields) {
            EXPECT_TRUE(!names.count(leafName(field)) || listed.count({pattern, field}))
                << pattern << " answers " << field << " (" << type << "), which the table leaves out";
        }
    }
}

// The best-lap paging example of the reference, row by row, on a ranking of
// as many entries as it says: the flags are 0 or 1, page 0 is the last page.
TEST_F(ApiReferenceTest, BestLapPagingIsAsTheExampleSays)
{
    std::ifstream in(REFERENCE);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::smatch size;
    ASSERT_TRUE(std::regex_search(text, size, std::regex(R"(With (\d+) entries and (\d+) per\s+page:)")))
        << "the paging example's size is not in " << REFERENCE;
    const int entries = std::stoi(size[1]);
    const std::string perPage = size[2];

    // One driver per entry in one car, each a second slower than the one before.
    const Cast& c = cast();
    const auto event = rows.event("Paging", false, trackId).event_id;
    const auto session = rows.session(event, Session::PRACTICE).session_id;
    std::vector<std::int64_t> ranking;
    for (int i = 0; i < entries; ++i) {
        const auto driver = rows.user("Driver " + std::to_string(i)).user_id;
        ranking.push_back(stint(session, driver, c.carC, {{80000 + 1000 * i}}).lapIds.front());
    }

    const std::regex row(R"(^\| page (\d+)[^|]* \| (none|(\d+)-(\d+)) \| (\d+) \| ([01]) \| ([01]) \| ([01]) \| ([01]) \|$)");
    std::set<std::string> asked;
    bool middle = false; // a page with pages before and after it
    std::smatch match;
    for (const std::string& line : lines(REFERENCE)) {
        if (!std::regex_match(line, match, row)) {
            continue;
        }
        SCOPED_TRACE(line);
        asked.insert(match[1]);
        middle = middle || (match[6] == "1" && match[8] == "1");
        std::vector<std::int64_t> expected;
        if (match[3].matched) {
            const int from = std::stoi(match[3]), to = std::stoi(match[4]);
            ASSERT_TRUE(from >= 1 && from <= to && to <= entries) << "entries outside the example's ranking";
            expected.assign(ranking.begin() + from - 1, ranking.begin() + to);
        }
        const auto page = okValue("/api/ac/bestlap/event/" + id(event) + "/cars/" + id(c.carC) + "/page/" +
                                      match[1].str() + "/entries/" + perPage,
                                  "bestlaps");
        EXPECT_EQ(idsOf(page["laps"], "lap_id"), expected);
        EXPECT_EQ(page["page"], std::stoi(match[5]));
        EXPECT_EQ(page["first"], std::stoi(match[6]));
        EXPECT_EQ(page["prev"], std::stoi(match[7]));
        EXPECT_EQ(page["next"], std::stoi(match[8]));
        EXPECT_EQ(page["last"], std::stoi(match[9]));
    }
    EXPECT_TRUE(asked.count("1") && asked.count("0") && middle)
        << "the paging example shows no first page, middle page and page 0 in " << REFERENCE;
}

} // namespace
} // namespace Velmora::TestSupport
