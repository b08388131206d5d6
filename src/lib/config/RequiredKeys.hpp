#pragma once

#include <string>
#include <vector>

namespace Velmora {

// Looks for every key of `keys` in Config::instance and throws one error
// naming each absent one, in their order: "\"a\", \"b\" missing in the config
// file. Shutting down..."; for one key the text is
// Config::missingConfigMessage(key). A key holding any type counts as there:
// types are for the readers to check. Throws "Config is not parse yet" before
// a table is installed.
void requireConfigKeys(const std::vector<std::string>& keys);

} // namespace Velmora
