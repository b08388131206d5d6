/*
 * Looks up the operator's corrections in two string-keyed maps. A Steam id is turned into its
 * decimal text, so both lookups share one helper that returns nothing for an absent key.
 */
#include "model/Overrides.hpp"

#include <utility>

namespace Velmora::Model {

namespace {

std::optional<std::string> find(const Overrides::Texts& texts, const std::string& key)
{
    const auto found = texts.find(key);
    if (found == texts.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

Overrides::Overrides(Texts carClasses, Texts userCountries)
    : carClasses(std::move(carClasses)), userCountries(std::move(userCountries))
{
}

std::optional<std::string> Overrides::carClass(const std::string& carName) const
{
    return find(carClasses, carName);
}

std::optional<std::string> Overrides::userCountry(std::int64_t steam64Id) const
{
    return find(userCountries, std::to_string(steam64Id));
}

} // namespace Velmora::Model
