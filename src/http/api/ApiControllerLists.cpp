// ApiController: cars, drivers and teams by id lists, through the thread's record caches.
#include <string>
#include <vector>

#include "ControllerBase.hpp"
#include "api/ApiController.hpp"
#include "api/ModelLRUCache.hpp"
#include "model/JsonObjectWriter.hpp"

namespace Velmora::HTTP {

namespace {

using Model::JsonObjectWriter;

constexpr std::size_t CAR_CACHE_CAPACITY = 50;
constexpr std::size_t USER_CACHE_CAPACITY = 200;
constexpr std::size_t TEAM_CACHE_CAPACITY = 100;

// The records of the ids as T::getAllFrom reads them (each once, in the
// order of its query, ids without a row left out), whether the cache holds
// them all (then in the order the query that filled the cache gave them) or
// not (then read, and kept in the cache unless more than it takes): the same
// ids get the same answer whatever the thread's cache holds.
template <typename T>
std::vector<T> lookUp(ModelLRUCache<T>& cache, DB::Connection& connection, const std::vector<std::int64_t>& ids)
{
    std::vector<T> records;
    if (cache.holdsAll(ids)) {
        cache.refreshIfStale(connection);
        return cache.getInOrderPut(ids);
    }
    if (ids.size() > cache.getCapacity()) {
        return T::getAllFrom(connection, ids);
    }
    cache.clear();
    records = T::getAllFrom(connection, ids);
    for (const T& record : records) {
        cache.put(record);
    }
    return records;
}

// The short objects of the list answers.
std::string compact(const Model::Car& car)
{
    return "{\"car_id\":" + std::to_string(car.car_id) + ",\"display_name\":" +
           JsonObjectWriter::quote(car.display_name) + ",\"name\":" + JsonObjectWriter::quote(car.name) +
           ",\"car_class\":" + JsonObjectWriter::quote(car.car_class) + "}";
}

std::string compact(const Model::User& user)
{
    return "{\"user_id\":" + std::to_string(user.user_id) + ",\"name\":" + JsonObjectWriter::quote(user.name) + "}";
}

std::string compact(const Model::Team& team)
{
    return "{\"team_id\": " + std::to_string(team.team_id) + ",\"car_id\": " + std::to_string(team.car_id) +
           ",\"name\": " + JsonObjectWriter::quote(team.name) + ",\"team_no\": " + std::to_string(team.team_no) +
           ",\"livery_name\": " + JsonObjectWriter::quote(team.livery_name) + "}";
}

template <typename T>
void answer(BaseSession& session, const Request& request, std::string key, const std::vector<T>& records)
{
    std::string list = "[";
    for (const T& record : records) {
        list += (list.size() > 1 ? "," : "") + compact(record);
    }
    ControllerBase::responseOkRequest(session, request, std::move(key), list + "]");
}

} // namespace

void ApiController::getCarsFromList(BaseSession& session, const Request& request,
                                    const std::vector<std::int64_t>& ids)
{
    DB::Connection& connection = ControllerBase::getConnection();
    thread_local ModelLRUCache<Model::Car> cache(CAR_CACHE_CAPACITY);
    answer(session, request, "cars", lookUp(cache, connection, ids));
}

void ApiController::getUsersFromList(BaseSession& session, const Request& request,
                                     const std::vector<std::int64_t>& ids)
{
    DB::Connection& connection = ControllerBase::getConnection();
    thread_local ModelLRUCache<Model::User> cache(USER_CACHE_CAPACITY);
    answer(session, request, "users", lookUp(cache, connection, ids));
}

void ApiController::getTeamsFromList(BaseSession& session, const Request& request,
                                     const std::vector<std::int64_t>& ids)
{
    DB::Connection& connection = ControllerBase::getConnection();
    thread_local ModelLRUCache<Model::Team> cache(TEAM_CACHE_CAPACITY);
    answer(session, request, "teams", lookUp(cache, connection, ids));
}

} // namespace Velmora::HTTP
