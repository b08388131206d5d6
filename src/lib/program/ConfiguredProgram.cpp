/*
 * Runs a program's start-up in order: options answered first, then the configuration located and
 * installed, then the program body.
 */
#include "program/ConfiguredProgram.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigFile.hpp"
#include "util/FatalError.hpp"

namespace Velmora::Util {

int runConfiguredProgram(int argc, char** argv, const ProgramUsage& usage, const std::function<void()>& run)
{
    // argv + 1 leaves out the program name, giving the arguments answerProgramOptions expects.
    const std::optional<int> answered =
        answerProgramOptions(std::vector<std::string>(argv + 1, argv + argc), usage, std::cout);
    if (answered) {
        return *answered;
    }
    try {
        const std::optional<std::string> configPath =
            ConfigFile::locate(argc, argv, "./" + std::string(usage.program));
        if (!configPath) {
            return 1;
        }
        std::cout << "Reading config from file: " << *configPath << "\n";
        ConfigFile::install(*configPath);
        run();
        return 0;
    } catch (const std::exception& e) {
        reportFatalError(usage.program, e.what());
        return 1;
    }
}

} // namespace Velmora::Util
