#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <toml++/toml.h>

#include "VelmoraWriter.hpp"
#include "config/Config.hpp"
#include "util/FatalError.hpp"

namespace {

constexpr auto CONFIG_FILE_NAME = "config.toml";

// The only argument, else config.toml, else config/config.toml in the working
// directory; empty when none of those is a regular file.
std::string findConfigFile(int argc, char** argv)
{
    if (argc == 2) {
        return argv[1];
    }
    const std::filesystem::path cwd = std::filesystem::current_path();
    for (const auto& candidate : {cwd / CONFIG_FILE_NAME, cwd / "config" / CONFIG_FILE_NAME}) {
        if (std::filesystem::is_regular_file(candidate)) {
            return candidate.string();
        }
    }
    return {};
}

void installConfig(const std::string& path)
{
    try {
        Velmora::Config::instance = std::make_unique<toml::table>(toml::parse_file(path));
    } catch (const toml::parse_error& e) {
        throw std::runtime_error("Cannot parse config file: " + std::string(e.description()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc > 2) {
            std::cout << "Wrong number of arguments\n./VelmoraWriter [absolute path to config.toml]\n";
            return 1;
        }
        const std::string configPath = findConfigFile(argc, argv);
        if (configPath.empty()) {
            std::cout << "Cannot find " << CONFIG_FILE_NAME << " file. Shutting down..." << std::flush;
            return 1;
        }

        Velmora::AC::VelmoraWriter writer;
        std::cout << "Reading config from file: " << configPath << "\n";
        installConfig(configPath);
        writer.start();
        return 0;
    } catch (const std::exception& e) {
        Velmora::Util::reportFatalError("VelmoraWriter", e.what());
        return 1;
    }
}
