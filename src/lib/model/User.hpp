#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"

namespace Velmora::Model {

class Overrides;

// A driver (`user` row), known by the Steam id the race server reports.
class User : public ModelBase {
public:
    User() = default;
    // The driver with that id before it is read: empty texts, Steam id 0.
    explicit User(std::int64_t user_id) : user_id(user_id) {}
    User(std::int64_t user_id, std::string name, std::string prev_name, std::int64_t steam64_id, std::string country);
    ~User() override = default;
    User(const User&) = default;
    User(User&&) = default;
    User& operator=(const User&) = default;
    User& operator=(User&&) = default;

    // A new driver whose Steam id is stored already takes that row's id and
    // writes nothing (two writers seeing the driver at once store one row).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    // The Steam id is not written.
    std::ostream& write(std::ostream& out) const override;

    // The stored driver with that Steam id (first row), with the country
    // override of `overrides` applied; empty when there is none.
    static std::optional<User> fromSteamGUID(DB::Connection& connection, const Overrides& overrides,
                                             std::int64_t steam64_id);
    // The same for an id received as UTF-32 text. Parsed like std::stoll: its
    // std::invalid_argument / std::out_of_range leave before any statement is sent.
    static std::optional<User> fromSteamGUID(DB::Connection& connection, const Overrides& overrides,
                                             const std::u32string& steam64_id);

    // Applies the driver's country override ("overrides.user.country.<steam
    // id>", 1 to 5 bytes) and stores the record when the country changes.
    void overrideCountry(DB::Connection& connection, const Overrides& overrides);

    // --- the web server's queries: database errors reach the caller ----------
    // Every driver but id 0, by name.
    static std::vector<User> getAll(DB::Connection& connection);
    // The drivers with those ids, each once, in the server's order (not the
    // order asked for); no ids select nothing.
    static std::vector<User> getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& user_ids);

    std::int64_t user_id = 0;
    std::string name;
    std::string prev_name;
    std::int64_t steam64_id = 0;
    std::string country;
};

} // namespace Velmora::Model
