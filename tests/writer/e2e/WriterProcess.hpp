#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace Velmora::TestSupport {

// The built VelmoraWriter running as a child process in `workingDirectory`
// with `configFile`, its standard output and error going to `outputFile`.
// Ended with SIGTERM (the writer handles no signal), then SIGKILL when it
// does not go within the grace time; the destructor does the same.
class WriterProcess {
public:
    WriterProcess(const std::filesystem::path& binary, const std::filesystem::path& configFile,
                  const std::filesystem::path& workingDirectory, std::filesystem::path outputFile);
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Everything the writer has printed so far.
    std::string output() const;
    // Ends the process; true when SIGTERM alone ended it within `grace`.
    bool terminate(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    bool reap(bool wait);

    pid_t pid_ = -1;
    std::filesystem::path outputFile_;
};

// Occurrences of `text` in `haystack`.
std::size_t countOf(const std::string& haystack, const std::string& text);

} // namespace Velmora::TestSupport
