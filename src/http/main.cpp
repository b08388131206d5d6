#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "Startup.hpp"
#include "config/ConfigFile.hpp"
#include "util/FatalError.hpp"

int main(int argc, char** argv)
{
    try {
        const std::optional<std::string> configPath = Velmora::ConfigFile::locate(argc, argv, "./VelmoraHttp");
        if (!configPath) {
            return 1;
        }
        std::cout << "Reading config from file: " << *configPath << "\n";
        Velmora::ConfigFile::install(*configPath);
        Velmora::HTTP::Startup::run();
        return 0;
    } catch (const std::exception& e) {
        // Any failure after the configuration was found ends with status 1,
        // so a supervisor sees it.
        Velmora::Util::reportFatalError("VelmoraHttp", e.what());
        return 1;
    }
}
