#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velmora::TestSupport {

// A built program running as a child process in `workingDirectory` with
// `arguments`, its standard output and error going to `outputFile`. Ended
// with SIGTERM, then SIGKILL when it does not go within the grace time; the
// destructor does the same.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingDirectory, std::filesystem::path outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Everything the program has printed so far.
    std::string output() const;
    // Ends the process; true when SIGTERM alone ended it within `grace`.
    bool terminate(std::chrono::milliseconds grace = std::chrono::seconds(10));
    // The exit status once the program has ended by itself within `wait`;
    // empty when it is still running then, or ended by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds wait);

private:
    bool reap(bool wait);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    std::filesystem::path outputFile_;
};

struct ProgramResult {
    int status = -1; // -1 when it did not exit by itself within the limit
    std::string out;
    std::string err;
};

// Runs `binary` with `arguments` in `workingDirectory` to its end (killed
// after `limit`), keeping standard output and error apart.
ProgramResult runProgram(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory,
                         std::chrono::milliseconds limit = std::chrono::seconds(120));

// Occurrences of `text` in `haystack`.
std::size_t countOf(const std::string& haystack, const std::string& text);

} // namespace Velmora::TestSupport
