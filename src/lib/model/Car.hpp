#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "model/ModelBase.hpp"

namespace Velmora::Model {

// A car model of the game (`car` row), known by its folder name under content/cars.
class Car : public ModelBase {
public:
    // Longest class text stored, in bytes (cut at a character boundary).
    static constexpr std::size_t MAX_CAR_CLASS_BYTES = 30;

    Car() = default;
    Car(std::int64_t car_id, std::string display_name, std::string name, std::string manufacturer,
        std::string car_class);
    ~Car() override = default;
    Car(const Car&) = default;
    Car(Car&&) = default;
    Car& operator=(const Car&) = default;
    Car& operator=(Car&&) = default;

    void save(DB::Connection& connection) override;
    void refresh(DB::Connection& connection) override;
    std::ostream& write(std::ostream& out) const override;

    // An unsaved car built from its ui_car.json. A missing or unreadable file
    // gives the folder name as display name and "N/A" for the rest. With
    // `skipClass` the class is neither read nor overridden and stays empty.
    static Car parseFromConfig(const std::string& carName, bool skipClass);
    // The stored car with that folder name, brought up to date from ui_car.json
    // and the class override (and saved when anything changed); empty when unknown.
    static std::optional<Car> fromCarName(DB::Connection& connection, const std::string& carName);
    // Builds the car from ui_car.json and stores it; car_id stays 0 when the insert fails.
    static Car create(DB::Connection& connection, const std::string& carName);

    std::int64_t car_id = 0;
    std::string display_name;
    std::string name;
    std::string manufacturer;
    std::string car_class;
};

} // namespace Velmora::Model
