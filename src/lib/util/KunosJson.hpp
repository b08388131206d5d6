#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Velmora::Util {

// Reads one of the game's ui_car.json / ui_track.json files, which are not
// always strict JSON (raw line breaks and tabs inside strings). Every run of
// white space becomes one space before parsing. Returns the JSON null value on
// any failure, after logging why; never throws.
nlohmann::json parseKunosJsonConfigFile(const std::string& path);

} // namespace Velmora::Util
