#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/ModelBase.hpp"

namespace Velmora::Util {
class ContentRoots;
}

namespace Velmora::Model {

class Overrides;

// A car model of the game (`car` row), known by its folder name under content/cars.
class Car : public ModelBase {
public:
    Car() = default;
    // The car with that id before it is read: empty texts.
    explicit Car(std::int64_t car_id) : car_id(car_id) {}
    Car(std::int64_t car_id, std::string display_name, std::string name, std::string manufacturer,
        std::string car_class);
    ~Car() override = default;
    Car(const Car&) = default;
    Car(Car&&) = default;
    Car& operator=(const Car&) = default;
    Car& operator=(Car&&) = default;

    // A new car whose folder name is stored already takes that row's id and
    // writes nothing (two writers seeing the car at once store one row).
    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // The car's ui_car.json is looked up below `roots`; its class yields to
    // the class override of `overrides`.

    // An unsaved car built from its ui_car.json. A missing or unreadable file
    // gives the folder name as display name and "N/A" for the rest. With
    // `skipClass` the class is neither read nor overridden and stays empty.
    static Car parseFromConfig(const Util::ContentRoots& roots, const Overrides& overrides,
                               const std::string& carName, bool skipClass);
    // The stored car with that folder name, brought up to date from ui_car.json
    // and the class override (and saved when anything changed); empty when unknown.
    static std::optional<Car> fromCarName(DB::Connection& connection, const Util::ContentRoots& roots,
                                          const Overrides& overrides, const std::string& carName);
    // Builds the car from ui_car.json and stores it; car_id stays 0 when the insert fails.
    static Car create(DB::Connection& connection, const Util::ContentRoots& roots, const Overrides& overrides,
                      const std::string& carName);

    // --- the web server's queries: database errors reach the caller ----------
    // Lists come sorted by display name (NULL, read as empty, first); ids
    // without a row add nothing, and each car comes once.
    static std::vector<Car> getAll(DB::Connection& connection);
    // No ids select nothing.
    static std::vector<Car> getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& car_ids);
    // The cars of the stints of every session of the event.
    static std::vector<Car> fromEventId(DB::Connection& connection, std::int64_t event_id);
    // The cars of the session's stints.
    static std::vector<Car> fromSessionId(DB::Connection& connection, std::int64_t session_id);

    std::int64_t car_id = 0;
    std::string display_name;
    std::string name;
    std::string manufacturer;
    std::string car_class;
};

} // namespace Velmora::Model
