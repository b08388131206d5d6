/*
 * Two id-to-name maps behind one mutex; each call holds the lock only for its own lookup or
 * insert, and lookups return copies, so nothing refers into the maps once the lock is released.
 */
#include "ImageNames.hpp"

namespace Velmora::HTTP {

std::optional<std::string> ImageNames::car(std::int64_t carId) const
{
    std::lock_guard lock(mutex);
    const auto found = cars.find(carId);
    if (found == cars.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<ImageNames::Layout> ImageNames::layout(std::int64_t trackConfigId) const
{
    std::lock_guard lock(mutex);
    const auto found = layouts.find(trackConfigId);
    if (found == layouts.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool ImageNames::knowsCar(std::int64_t carId) const
{
    std::lock_guard lock(mutex);
    return cars.contains(carId);
}

bool ImageNames::knowsLayout(std::int64_t trackConfigId) const
{
    std::lock_guard lock(mutex);
    return layouts.contains(trackConfigId);
}

void ImageNames::rememberCar(std::int64_t carId, const std::string& folder)
{
    std::lock_guard lock(mutex);
    // Once full, new ids are not kept and none is evicted; an id already held keeps its first
    // name, as emplace never overwrites.
    if (cars.size() < capacity) {
        cars.emplace(carId, folder);
    }
}

void ImageNames::rememberLayout(std::int64_t trackConfigId, const Layout& names)
{
    std::lock_guard lock(mutex);
    if (layouts.size() < capacity) {
        layouts.emplace(trackConfigId, names);
    }
}

void ImageNames::clear()
{
    std::lock_guard lock(mutex);
    cars.clear();
    layouts.clear();
}

} // namespace Velmora::HTTP
