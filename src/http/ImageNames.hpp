#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace Velmora::HTTP {

// The folder names behind image ids (a car's folder, a layout's track and
// layout), remembered once read from the database, so an I/O thread can
// answer a cached image without the database: these names are the records'
// natural keys and never change for an id. Only names that are plain path
// components are remembered. Once `capacity` ids of a kind are held, further
// ones are not remembered (their requests go to the database every time).
//
// Threads: any; one mutex, held only to look up or insert.
class ImageNames {
public:
    struct Layout {
        std::string track;
        std::string layout;
    };

    static constexpr std::size_t DEFAULT_CAPACITY = 10000;

    explicit ImageNames(std::size_t capacity = DEFAULT_CAPACITY) : capacity(capacity) {}

    std::optional<std::string> car(std::int64_t carId) const;
    std::optional<Layout> layout(std::int64_t trackConfigId) const;
    bool knowsCar(std::int64_t carId) const;
    bool knowsLayout(std::int64_t trackConfigId) const;
    void rememberCar(std::int64_t carId, const std::string& folder);
    void rememberLayout(std::int64_t trackConfigId, const Layout& names);
    void clear();

private:
    const std::size_t capacity;
    mutable std::mutex mutex;
    std::unordered_map<std::int64_t, std::string> cars;
    std::unordered_map<std::int64_t, Layout> layouts;
};

} // namespace Velmora::HTTP
