#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace Velmora::TestSupport {

struct ProgramResult {
    int status = -1; // the exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program's path) in `workingDirectory` until it
// ends, keeping its standard output and error apart. A program still running
// after `timeout` is killed and gets status -1.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
                         std::chrono::seconds timeout = std::chrono::seconds(300));

} // namespace Velmora::TestSupport
