#include "support/PrivateDatabaseServer.hpp"

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace Velmora::TestSupport {

namespace {

// The value of `export NAME=value` in the settings scripts/db prints.
std::string exported(const std::string& settings, const std::string& name)
{
    std::istringstream lines(settings);
    const std::string prefix = "export " + name + "=";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    throw std::runtime_error("scripts/db printed no " + name);
}

} // namespace

PrivateDatabaseServer::PrivateDatabaseServer(std::filesystem::path folder, bool durable)
    : folder_(std::move(folder)), durable_(durable)
{
    const std::string settings = run("start");
    settings_.host = exported(settings, "VELMORA_TEST_DB_HOST");
    settings_.port = static_cast<std::uint16_t>(std::stoi(exported(settings, "VELMORA_TEST_DB_PORT")));
    settings_.user = exported(settings, "VELMORA_TEST_DB_USER");
    settings_.password = exported(settings, "VELMORA_TEST_DB_PASSWORD");
}

PrivateDatabaseServer::~PrivateDatabaseServer()
{
    try {
        thaw();
        run("stop");
    } catch (...) {
        // A server left running dies with its folder's owner; nothing to do here.
    }
}

void PrivateDatabaseServer::pause()
{
    run("pause");
}

void PrivateDatabaseServer::resume()
{
    run("resume");
}

void PrivateDatabaseServer::freeze()
{
    const pid_t pid = signalServer(SIGSTOP);
    frozen_ = true;
    // The stop reaches the server's threads a moment after kill returns: on a
    // loaded machine a request sent at once could still be answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!everyThreadStopped(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool PrivateDatabaseServer::everyThreadStopped(pid_t pid)
{
    const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command's closing parenthesis: "T" stopped.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T' &&
            line[close + 2] != 't') {
            return false;
        }
    }
    return !ec;
}

void PrivateDatabaseServer::thaw()
{
    if (frozen_) {
        signalServer(SIGCONT);
        frozen_ = false;
    }
}

pid_t PrivateDatabaseServer::signalServer(int signal) const
{
    // scripts/db starts the server with its pid file in the folder.
    std::ifstream pidFile(folder_ / "mysqld.pid");
    pid_t pid = 0;
    if (!(pidFile >> pid) || pid <= 0 || ::kill(pid, signal) != 0) {
        throw std::runtime_error("cannot signal the database server of " + folder_.string());
    }
    return pid;
}

std::string PrivateDatabaseServer::run(const std::string& command) const
{
    // The folder is a temporary path of our own; quoted for the shell.
    const std::string line = std::string(durable_ ? "VELMORA_DB_DURABLE=1 " : "") + "VELMORA_DB_DIR='" +
                             folder_.string() + "' '" + VELMORA_SOURCE_DIR + "/scripts/db' " + command + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), &::pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run scripts/db " + command);
    }
    std::string output;
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
        output += chunk.data();
    }
    if (::pclose(pipe.release()) != 0) {
        throw std::runtime_error("scripts/db " + command + " failed:\n" + output);
    }
    return output;
}

} // namespace Velmora::TestSupport
