#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Startup.hpp"
#include "config/ConfigFile.hpp"
#include "program/CommandLine.hpp"
#include "util/FatalError.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: VelmoraHttp [path to config.toml]\n"
    "       VelmoraHttp --help | --version\n"
    "\n"
    "Serves the web front end, the results API under /api/ac/, images and track\n"
    "maps over HTTP or HTTPS, from the database the writer fills.\n"
    "\n"
    "  path to config.toml  the configuration (start from config.example.toml);\n"
    "                       without it, config.toml in the working directory is\n"
    "                       read, else config/config.toml there\n"
    "  --help, -h           prints this text\n"
    "  --version            prints the version\n"
    "\n"
    "The front end's files come from \"app.server.doc.root\" (default: html in the\n"
    "working directory).\n";

} // namespace

int main(int argc, char** argv)
{
    const std::optional<int> answered = Velmora::Util::answerProgramOptions(
        std::vector<std::string>(argv + 1, argv + argc), {"VelmoraHttp", USAGE}, std::cout);
    if (answered) {
        return *answered;
    }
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
