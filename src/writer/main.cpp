#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "VelmoraWriter.hpp"
#include "config/ConfigFile.hpp"
#include "util/FatalError.hpp"

int main(int argc, char** argv)
{
    try {
        const std::optional<std::string> configPath = Velmora::ConfigFile::locate(argc, argv, "./VelmoraWriter");
        if (!configPath) {
            return 1;
        }

        Velmora::AC::VelmoraWriter writer;
        std::cout << "Reading config from file: " << *configPath << "\n";
        Velmora::ConfigFile::install(*configPath);
        writer.start();
        return 0;
    } catch (const std::exception& e) {
        Velmora::Util::reportFatalError("VelmoraWriter", e.what());
        return 1;
    }
}
