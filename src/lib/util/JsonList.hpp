#pragma once

#include <string>
#include <vector>

namespace Velmora::Util {

// A JSON list of records: "[", each record's JSON object (its toString) joined
// by ",", then "]"; "[]" for none.
template <typename Record>
std::string toString(const std::vector<Record>& records)
{
    std::string list = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            list += ',';
        }
        list += records[i].toString();
    }
    return list + "]";
}

} // namespace Velmora::Util
