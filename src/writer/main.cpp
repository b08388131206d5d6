#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraWriter.hpp"
#include "config/ConfigFile.hpp"
#include "program/CommandLine.hpp"
#include "util/FatalError.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: VelmoraWriter [path to config.toml]\n"
    "       VelmoraWriter --help | --version\n"
    "\n"
    "Records the sessions of an Assetto Corsa race server into the database, from\n"
    "its UDP plugin packets and its session logs, and serves the live leaderboard\n"
    "over WebSocket.\n"
    "\n"
    "  path to config.toml  the configuration (start from config.example.toml);\n"
    "                       without it, config.toml in the working directory is\n"
    "                       read, else config/config.toml there\n"
    "  --help, -h           prints this text\n"
    "  --version            prints the version\n"
    "\n"
    "Run it from the folder that holds data/migration: it migrates the database\n"
    "schema from there when needed.\n";

} // namespace

int main(int argc, char** argv)
{
    const std::optional<int> answered = Velmora::Util::answerProgramOptions(
        std::vector<std::string>(argv + 1, argv + argc), {"VelmoraWriter", USAGE}, std::cout);
    if (answered) {
        return *answered;
    }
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
