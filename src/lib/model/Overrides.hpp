#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Velmora::Model {

// The operator's corrections to what the game's files and the race server
// say: a car's class by car folder name (`overrides.car.class.<car>`) and a
// driver's country by Steam id (`overrides.user.country.<id>`). Read once
// from the settings and handed to the records that apply them; a plain
// value, read by any thread.
class Overrides {
public:
    // Keys are what follows the section's dotted prefix ("ks_bmw_m3", "7656...").
    using Texts = std::map<std::string, std::string, std::less<>>;

    Overrides() = default;
    Overrides(Texts carClasses, Texts userCountries);

    std::optional<std::string> carClass(const std::string& carName) const;
    std::optional<std::string> userCountry(std::int64_t steam64Id) const;

private:
    Texts carClasses;
    Texts userCountries;
};

} // namespace Velmora::Model
