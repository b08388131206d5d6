/*
 * Finds config.toml from the command line or the working directory, and parses it into
 * Config::instance. toml++ parse errors are turned into a runtime_error that names the file and
 * the line. install takes a path such as the one locate returns.
 */
#include "config/ConfigFile.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <toml++/toml.h>

#include "config/Config.hpp"

namespace Velmora::ConfigFile {

namespace {

constexpr auto CONFIG_FILE_NAME = "config.toml";

// "<path>, line <n>": the operator has to find the file and the line to mend.
std::string whereInFile(const std::string& path, const toml::source_region& source)
{
    std::string where = path;
    if (source.begin.line > 0) {
        where += ", line " + std::to_string(source.begin.line);
    }
    return where;
}

} // namespace

std::optional<std::string> locate(int argc, char** argv, std::string_view program)
{
    // argv[0] is the program itself, so an argc of 2 means exactly one argument.
    if (argc > 2) {
        std::cout << "Wrong number of arguments\n" << program << " [absolute path to config.toml]\n" << std::flush;
        return std::nullopt;
    }
    if (argc == 2) {
        return std::string(argv[1]);
    }
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The file directly in the working directory wins over the one in its config subdirectory when
    // both exist.
    for (const auto& candidate : {cwd / CONFIG_FILE_NAME, cwd / "config" / CONFIG_FILE_NAME}) {
        if (std::filesystem::is_regular_file(candidate)) {
            return candidate.string();
        }
    }
    std::cout << "Cannot find " << CONFIG_FILE_NAME << " file. Shutting down..." << std::flush;
    return std::nullopt;
}

void install(const std::string& path)
{
    try {
        // Assignment happens only after a successful parse, so on a parse error any earlier table
        // stays installed.
        Config::instance = std::make_unique<toml::table>(toml::parse_file(path));
    } catch (const toml::parse_error& e) {
        throw std::runtime_error("Cannot parse config file: " + std::string(e.description()) + " (" +
                                 whereInFile(path, e.source()) + ")");
    }
}

} // namespace Velmora::ConfigFile
