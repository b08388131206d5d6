/*
 * Runs a program as a forked child, with the config path as its only argument, in a chosen working
 * directory and with standard output and error both sent to one file, and stops it again. The
 * child sets itself up and execs; it exits 126 when a setup step fails and 127 when exec fails.
 * reap collects the child with waitpid and then sets pid_ to -1, so running, terminate and the
 * destructor, which calls terminate, all treat a collected child as gone.
 */
#include "writer/e2e/WriterProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

WriterProcess::WriterProcess(const std::filesystem::path& binary, const std::filesystem::path& configFile,
                             const std::filesystem::path& workingDirectory, std::filesystem::path outputFile)
    : outputFile_(std::move(outputFile))
{
    // The strings and argv are built before fork, so the child only uses buffers that already
    // exist; argv ends in nullptr as execv needs.
    std::string program = binary.string();
    std::string config = configFile.string();
    char* const argv[] = {program.data(), config.data(), nullptr};
    const std::string cwd = workingDirectory.string();
    const std::string out = outputFile_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + program);
    }
}

WriterProcess::~WriterProcess()
{
    terminate();
}

bool WriterProcess::reap(bool wait)
{
    // No positive pid means there is nothing left to wait for, so a collected child counts as
    // ended.
    if (pid_ <= 0) {
        return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        pid_ = -1;
        return true;
    }
    return false;
}

bool WriterProcess::running()
{
    return !reap(false);
}

std::string WriterProcess::output() const
{
    return readFile(outputFile_);
}

bool WriterProcess::terminate(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return false;
    }
    ::kill(pid_, SIGTERM);
    // Polls every 10 ms until grace runs out. SIGKILL and a blocking wait follow, so the child is
    // collected even when it ignores SIGTERM.
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (reap(false)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    reap(true);
    return false;
}

std::size_t countOf(const std::string& haystack, const std::string& text)
{
    std::size_t count = 0;
    // Each search resumes after the whole match, so overlaps are not counted: "aa" in "aaaa" gives
    // 2, not 3.
    for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

} // namespace Velmora::TestSupport
