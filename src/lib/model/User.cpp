/*
 * Maps a driver to its `user` table row and back: fromRow turns a fetched row into a User, save
 * and refresh write and reread it by user_id, and write emits it as JSON. fromSteamGUID looks a
 * driver up by Steam id and then applies overrideCountry, which may save the record again, so a
 * lookup can write to the database. getAll and getAllFrom are plain selects mapped through
 * fromRow.
 */
#include "model/User.hpp"

#include <spdlog/spdlog.h>

#include "model/JsonObjectWriter.hpp"
#include "model/Overrides.hpp"
#include "model/Tables.hpp"

namespace Velmora::Model {

namespace {

// The country column is meant for short codes; longer overrides are refused.
constexpr std::size_t MAX_COUNTRY_OVERRIDE_BYTES = 5;

User fromRow(const DB::TableRow<user_t>& row)
{
    // The columns go in the constructor's order: id, name, previous name, Steam id, country.
    return User(row.get<user_t_::user_id>(), row.get<user_t_::name>(), row.get<user_t_::prev_name>(),
                row.get<user_t_::steam64_id>(), row.get<user_t_::country>());
}

} // namespace

User::User(std::int64_t user_id, std::string name, std::string prev_name, std::int64_t steam64_id,
           std::string country)
    : user_id(user_id), name(std::move(name)), prev_name(std::move(prev_name)), steam64_id(steam64_id),
      country(std::move(country))
{
}

void User::save(DB::Connection& connection)
{
    DB::Assignments<user_t> values;
    values.set<user_t_::name>(name)
        .set<user_t_::prev_name>(prev_name)
        .set<user_t_::steam64_id>(steam64_id)
        .set<user_t_::country>(country);
    saveRow(connection, user_id, values, Insert::OR_TAKE_STORED);
}

void User::refresh(DB::Connection& connection)
{
    const auto row = selectByKey<user_t>(connection, user_id);
    // When no row has this user_id the object keeps its current values, so a refresh of a missing
    // driver changes nothing and reports nothing.
    if (row) {
        *this = fromRow(*row);
    }
}

std::ostream& User::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("user_id", user_id)
        .member("name", name)
        .member("prev_name", prev_name)
        .member("country", country)
        .end();
}

std::optional<User> User::fromSteamGUID(DB::Connection& connection, const Overrides& overrides, std::int64_t steam64_id)
{
    const auto row = DB::Select<user_t>().where<user_t_::steam64_id>(steam64_id).fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    User user = fromRow(*row);
    user.overrideCountry(connection, overrides);
    return user;
}

std::optional<User> User::fromSteamGUID(DB::Connection& connection, const Overrides& overrides,
                                        const std::u32string& steam64_id)
{
    // std::stoll skips leading whitespace and stops at the first non-digit, so "12ab" queries id
    // 12; text with no leading number throws before the query.
    return fromSteamGUID(connection, overrides,
                         static_cast<std::int64_t>(std::stoll(Util::utf32toUtf8String(steam64_id))));
}

void User::overrideCountry(DB::Connection& connection, const Overrides& overrides)
{
    // An absent override and an empty one both become "" and are skipped, as is an override equal
    // to the stored country, so no write happens.
    const std::string value = overrides.userCountry(steam64_id).value_or("");
    if (value.empty() || value == country) {
        return;
    }
    // Measured in UTF-8 bytes: "DE" (2) passes, while "Germany" (7) is refused and the stored
    // country is kept.
    if (value.size() > MAX_COUNTRY_OVERRIDE_BYTES) {
        spdlog::warn("Country for {} ({}) is not set correctly, provided: '{}'. Skipping this override", name,
                     steam64_id, value);
        return;
    }
    country = value;
    spdlog::info("Overriding driver {} ({}) country to {}", name, steam64_id, country);
    // Writes the whole record, not only the country.
    save(connection);
}

std::vector<User> User::getAll(DB::Connection& connection)
{
    return recordsOf(
        DB::Select<user_t>().whereNot<user_t_::user_id>(0).orderBy<user_t_::name>().fetchAll(connection), fromRow);
}

std::vector<User> User::getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& user_ids)
{
    return recordsOf(DB::Select<user_t>().whereIn<user_t_::user_id>(user_ids).fetchAll(connection), fromRow);
}

} // namespace Velmora::Model
