#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Velmora::TestSupport {

// While it runs, a thread puts a regular file holding `bytes` and a FIFO in
// turn at `path`, each moved into place whole (rename), as fast as it can:
// a reader that looks at the path and then opens it may meet the FIFO in
// between. stop() ends it with the regular file in place and lets go any
// reader an open of one of its FIFOs still holds (a FIFO opened by nobody
// for writing blocks such an open for ever): the FIFOs are kept linked in a
// folder beside `path` and held open for reading and writing until
// destruction, so none of them blocks an open from then on.
class FifoSwapper {
public:
    FifoSwapper(std::filesystem::path path, std::string bytes);
    ~FifoSwapper();
    FifoSwapper(const FifoSwapper&) = delete;
    FifoSwapper& operator=(const FifoSwapper&) = delete;

    void stop();
    // How often a FIFO has been put in place so far.
    std::uint64_t fifosPlaced() const { return placed.load(); }
    // Why the swapping stopped early (a file-system error), after stop(); empty when it did not.
    const std::string& failure() const { return failure_; }

private:
    void run();
    void putRegularFile();

    const std::filesystem::path path;
    const std::string bytes;
    // Beside `path`, so links from it to `path` stay on one file system.
    const std::filesystem::path kept;
    std::vector<std::filesystem::path> fifos;
    std::vector<int> held;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> placed{0};
    // Written by the swapping thread only, read after it was joined.
    std::string failure_;
    std::thread swapper;
};

} // namespace Velmora::TestSupport
