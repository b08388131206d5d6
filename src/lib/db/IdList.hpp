#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/Column.hpp"

namespace Velmora::DB {

// "`car`.car_id IN (3,1,3)": the ids in the caller's order, duplicates kept.
// No ids give the constant false "0", so the statement is still sent and
// selects nothing. The ids are integers, so their decimal text is all that is
// ever written into the statement this way; every other value is bound.
template <typename C>
std::string inIdList(const std::vector<std::int64_t>& ids)
{
    static_assert(C::valueType == ValueType::INTEGER, "ids are integers");
    if (ids.empty()) {
        return "0";
    }
    std::string list = qualified<C>() + " IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        list += (i == 0 ? "" : ",") + std::to_string(ids[i]);
    }
    return list + ")";
}

} // namespace Velmora::DB
