#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Velmora::DB {
class Connection;
}

namespace Velmora::Model {
class Overrides;
}

namespace Velmora::Util {
class ContentRoots;
}

namespace Velmora::AC {

// The race server's cfg/entry_list.ini as the teams of a team event: each
// CAR_<n> section (n from 0 to 99) is one team with its car, livery and the
// Steam ids of the drivers who may drive it.
class EntryListParser {
public:
    // The first problem validation found; nothing has been written.
    class InvalidFile : public std::runtime_error {
    public:
        InvalidFile(const std::string& message, std::string path, std::string section, std::string key);

        std::string path;
        std::string section; // "CAR_<n>"; empty when the file cannot be read or parsed
        std::string key;     // the key at fault; empty with `section`
    };

    EntryListParser() = delete;

    // Checks the whole file; throws InvalidFile at the first problem.
    static void validateIniFile(const std::string& path, bool useNumber);
    // Validates, then brings the event's teams, cars, drivers and memberships
    // up to date with the file. Teams and memberships no longer listed are set
    // inactive, never deleted. Each car's description file is read once, from
    // the content of `roots`; `overrides` correct the cars' classes and the
    // drivers' countries.
    static void createFromIniFile(DB::Connection& connection, const Util::ContentRoots& roots,
                                  const Model::Overrides& overrides, std::int64_t eventId, const std::string& path,
                                  bool useNumber);
};

} // namespace Velmora::AC
