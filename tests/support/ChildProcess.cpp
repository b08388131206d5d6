/*
 * Starts test programs with fork and execv, with their output sent to files, and collects them
 * with waitpid. ChildProcess owns one child whose standard output and error share one file.
 * running, waitExit and terminate all go through reap, which clears the pid once the child is
 * collected so later calls treat it as gone. runProgram instead runs a program to the end under a
 * time limit and returns its status and both outputs.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

namespace {

// Forks and runs the program with standard output on `out` and standard
// error on `err` (the same file when both name it).
pid_t spawn(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
            const std::filesystem::path& workingDirectory, const std::filesystem::path& out,
            const std::filesystem::path& err)
{
    // Arguments and paths are built before fork, so the child only makes system calls on memory
    // already prepared. pointers stays valid because argv is not changed afterwards.
    std::vector<std::string> argv = {binary.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    const std::string cwd = workingDirectory.string();
    const std::string outPath = out.string();
    const std::string errPath = err.string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = errPath == outPath ? outFd : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any setup failure exits with 126 and a failed execv with 127, telling the two apart.
        // _exit skips the handlers and stream buffers copied from the parent.
        if (outFd < 0 || errFd < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
            ::_exit(126);
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, std::filesystem::path outputFile)
    : outputFile_(std::move(outputFile))
{
    pid_ = spawn(binary, arguments, workingDirectory, outputFile_, outputFile_);
}

ChildProcess::~ChildProcess()
{
    terminate();
}

bool ChildProcess::reap(bool wait)
{
    if (pid_ <= 0) {
        return true;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so this returns false. A child ended
    // by a signal is collected but leaves exitStatus_ unchanged.
    if (::waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) {
            exitStatus_ = WEXITSTATUS(status);
        }
        return true;
    }
    return false;
}

bool ChildProcess::running()
{
    return !reap(false);
}

std::string ChildProcess::output() const
{
    return readFile(outputFile_);
}

bool ChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return false;
    }
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    // Polls every 10 ms for up to `grace` after SIGTERM. A child still alive then is killed and
    // waited for, and false reports that SIGKILL was needed.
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

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!reap(false)) {
        // The deadline is checked only after a failed poll, so a child that has already exited is
        // reported even with a zero wait.
        if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
}

ProgramResult runProgram(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, std::chrono::milliseconds limit)
{
    TempDir capture;
    const auto outPath = capture.path() / "out";
    const auto errPath = capture.path() / "err";
    ProgramResult result;
    {
        const pid_t pid = spawn(binary, arguments, workingDirectory, outPath, errPath);
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // done is still 0 only when the limit has passed. The child is then killed and waited for
        // so no zombie remains, and result.status is not set from it.
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else if (done == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
    }
    // The files are read after the child has been collected, so nothing more is written to them.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::size_t countOf(const std::string& haystack, const std::string& text)
{
    std::size_t count = 0;
    // Matches do not overlap: "aa" in "aaaa" counts 2, because the search resumes after each
    // match.
    for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

} // namespace Velmora::TestSupport
