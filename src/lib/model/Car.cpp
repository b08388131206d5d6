/*
 * Turns a car's ui_car.json, found in the server or game content, into a Car whose class comes
 * from overrides when one is set, and reads, writes and lists cars in car_t. create parses a new
 * car together with its class and saves it. fromCarName starts from the stored row, parses the
 * file without the class, and saves only when display name, manufacturer or class differ. The list
 * methods map fetched rows through fromRow, ordered by display name.
 */
#include "model/Car.hpp"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "content/ContentPaths.hpp"
#include "model/GameDescription.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/Overrides.hpp"
#include "model/Tables.hpp"
#include "util/Error.hpp"
#include "util/Message.hpp"
#include "util/Util.hpp"

namespace Velmora::Model {

namespace {

GameDescription readDescription(const Util::ContentRoots& roots, const std::string& carName)
{
    const std::filesystem::path relative = std::filesystem::path("cars") / carName / "ui" / "ui_car.json";
    // The car name is checked as a plain path component inside the loader handed to
    // GameDescription::read, ahead of the content lookup it guards.
    return GameDescription::read("car", relative, [&] {
        Util::requirePlainPathComponent("car", carName);
        return Util::getContentFromServerContentOrGameContent(roots, relative);
    });
}

// A class longer than the column takes is cut, with a hint how to avoid it.
std::string limitCarClass(const std::string& value)
{
    // warnWhenTooLong answers true when it warned, so a class that fits is returned untouched and
    // only a long one gets the hint and the cut.
    if (!Error::warnWhenTooLong("Car class", value, car_t_::car_class::maxCharacters)) {
        return value;
    }
    spdlog::info(Message::CHANGE_SMALLER_CAR_CLASS);
    return DB::fitted<car_t_::car_class>(value);
}

Car parseDescription(const Overrides& overrides, const std::string& carName, const GameDescription& description,
                     bool skipClass)
{

    std::string carClass;
    // With skipClass the class stays empty. fromCarName relies on this, since it works the class
    // out from the stored row.
    if (!skipClass) {
        auto fileClass = description.text("class");
        if (!fileClass) {
            Error::warnCarMissingJsonConfigAttribute("class", description.path);
            fileClass = GameDescription::NOT_AVAILABLE;
        }
        // An override wins over the file, even over NOT_AVAILABLE when the file lacks "class". The
        // override notice is logged only when the two differ.
        carClass = overrides.carClass(carName).value_or(*fileClass);
        if (carClass != *fileClass) {
            spdlog::info(Message::CAR_CLASS_OVERRIDEN, carClass, carName);
        }
        carClass = limitCarClass(carClass);
    }

    auto displayName = description.text("name");
    if (!displayName) {
        Error::warnCarMissingJsonConfigAttribute("name", description.path);
        spdlog::warn(Message::CAR_NAME_AS_DISPLAY_NAME, carName, carName);
        displayName = carName;
    }

    auto manufacturer = description.text("brand");
    if (!manufacturer) {
        Error::warnCarMissingJsonConfigAttribute("brand", description.path);
        manufacturer = GameDescription::NOT_AVAILABLE;
    }

    // Texts of the game's files are cut to their columns where they enter.
    return Car(0, DB::fitted<car_t_::display_name>(*displayName), carName,
               DB::fitted<car_t_::manufacturer>(*manufacturer), carClass);
}

Car fromRow(const DB::TableRow<car_t>& row)
{
    return Car(row.get<car_t_::car_id>(), row.get<car_t_::display_name>(), row.get<car_t_::name>(),
               row.get<car_t_::manufacturer>(), row.get<car_t_::car_class>());
}

// The cars of the stints selected by `join` (more tables joined to
// `session_stint`, or nothing) and `C` = `id`, each car once, by display name.
template <typename C>
DB::Statement carsOfStints(const std::string& join, std::int64_t id)
{
    namespace st = session_stint_t_;
    // The subquery yields distinct car ids from the stints, so a car driven in many stints is
    // joined and listed once. `C` is compared with the bound id, e.g. session_t_::event_id once
    // `join` has brought in session.
    DB::Statement statement("SELECT " + DB::qualifiedColumnList<car_t>() + " FROM " + DB::quotedTable<car_t>() +
                            " INNER JOIN (SELECT DISTINCT " + DB::qualified<st::car_id>() + " FROM " +
                            DB::quotedTable<session_stint_t>() + join + " WHERE " + DB::qualified<C>() + "=");
    statement.bind(id).append(") AS a ON " + DB::qualified<car_t_::car_id>() + "=a." +
                              std::string(st::car_id::sqlName) + " ORDER BY " +
                              DB::qualified<car_t_::display_name>() + " ASC");
    return statement;
}

} // namespace

Car::Car(std::int64_t car_id, std::string display_name, std::string name, std::string manufacturer,
         std::string car_class)
    : car_id(car_id), display_name(std::move(display_name)), name(std::move(name)),
      manufacturer(std::move(manufacturer)), car_class(std::move(car_class))
{
}

void Car::save(DB::Connection& connection)
{
    DB::Assignments<car_t> values;
    values.set<car_t_::display_name>(display_name)
        .set<car_t_::name>(name)
        .set<car_t_::manufacturer>(manufacturer)
        .set<car_t_::car_class>(car_class);
    saveRow(connection, car_id, values, Insert::OR_TAKE_STORED);
}

void Car::refresh(DB::Connection& connection)
{
    // When no row has this car_id, the object is left as it is.
    const auto row = selectByKey<car_t>(connection, car_id);
    if (row) {
        *this = fromRow(*row);
    }
}

std::ostream& Car::write(std::ostream& out) const
{
    return JsonObjectWriter(out)
        .member("car_id", car_id)
        .member("display_name", display_name)
        .member("name", name)
        .member("manufacturer", manufacturer)
        .member("car_class", car_class)
        .end();
}

Car Car::parseFromConfig(const Util::ContentRoots& roots, const Overrides& overrides, const std::string& carName,
                         bool skipClass)
{
    return parseDescription(overrides, carName, readDescription(roots, carName), skipClass);
}

std::optional<Car> Car::fromCarName(DB::Connection& connection, const Util::ContentRoots& roots,
                                    const Overrides& overrides, const std::string& carName)
{
    // With no stored row the answer is empty and no content file is read.
    const auto row = DB::Select<car_t>().where<car_t_::name>(carName).fetchFirst(connection);
    if (!row) {
        return std::nullopt;
    }
    Car stored = fromRow(*row);
    // The file is read on every lookup, so edits to it reach the stored row. Display name and
    // manufacturer come back already cut to their columns, so a long value stored in its cut form
    // compares equal.
    const Car fresh = parseFromConfig(roots, overrides, carName, true);

    std::string carClass = overrides.carClass(carName).value_or(stored.car_class);
    // E.g. with an override longer than the column, the first lookup stores its cut form with a
    // warning, and later lookups find the cut form equal to the stored class and keep it silently.
    // With no override, carClass starts as the stored class and is kept unless cutting would
    // change it.
    if (DB::fitted<car_t_::car_class>(carClass) == stored.car_class) {
        // Already stored in its cut form: nothing to change or to warn about again.
        carClass = stored.car_class;
    } else if (carClass != stored.car_class) {
        // Cut like a new car's class, so the update fits the column instead of failing on every lookup.
        carClass = limitCarClass(carClass);
    }

    bool changed = false;
    if (fresh.display_name != stored.display_name) {
        spdlog::info("Updating display name to {} from {}", fresh.display_name, stored.display_name);
        stored.display_name = fresh.display_name;
        changed = true;
    }
    if (carClass != stored.car_class) {
        spdlog::info(Message::CAR_CLASS_OVERRIDEN, carClass, stored.name);
        stored.car_class = carClass;
        changed = true;
    }
    if (fresh.manufacturer != stored.manufacturer) {
        spdlog::info("Updating manufacturer to {} from {}", fresh.manufacturer, stored.manufacturer);
        stored.manufacturer = fresh.manufacturer;
        changed = true;
    }
    // The row is saved only when some field changed, so a lookup that finds nothing new writes
    // nothing.
    if (changed) {
        stored.save(connection);
    }
    return stored;
}

Car Car::create(DB::Connection& connection, const Util::ContentRoots& roots, const Overrides& overrides,
                const std::string& carName)
{
    // The description is read once, and its path is reused in the log without a second file
    // lookup.
    const GameDescription description = readDescription(roots, carName);
    Car car = parseDescription(overrides, carName, description, false);
    spdlog::info("Adding a new car: {} from path: {}", carName, description.path);
    car.save(connection);
    return car;
}

std::vector<Car> Car::getAll(DB::Connection& connection)
{
    return recordsOf(DB::Select<car_t>().orderBy<car_t_::display_name>().fetchAll(connection), fromRow);
}

std::vector<Car> Car::getAllFrom(DB::Connection& connection, const std::vector<std::int64_t>& car_ids)
{
    return recordsOf(
        DB::Select<car_t>().whereIn<car_t_::car_id>(car_ids).orderBy<car_t_::display_name>().fetchAll(connection),
        fromRow);
}

std::vector<Car> Car::fromEventId(DB::Connection& connection, std::int64_t event_id)
{
    // The join brings session into the subquery so that its event_id can be compared with the
    // bound id.
    const std::string sessions = " INNER JOIN " + DB::quotedTable<session_t>() + " ON " +
                                 DB::qualified<session_stint_t_::session_id>() + "=" +
                                 DB::qualified<session_t_::session_id>();
    return recordsOf(DB::fetchTableRows<car_t>(carsOfStints<session_t_::event_id>(sessions, event_id), connection),
                     fromRow);
}

std::vector<Car> Car::fromSessionId(DB::Connection& connection, std::int64_t session_id)
{
    // Stints carry session_id themselves, so no join is needed here.
    return recordsOf(
        DB::fetchTableRows<car_t>(carsOfStints<session_stint_t_::session_id>("", session_id), connection), fromRow);
}

} // namespace Velmora::Model
