#include "support/FifoSwapper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace Velmora::TestSupport {

namespace {

// A few FIFOs used in turn, so the ones a reader may be stuck on stay few.
constexpr int FIFOS = 8;

} // namespace

FifoSwapper::FifoSwapper(fs::path swapped, std::string content)
    : path(std::move(swapped)), bytes(std::move(content)),
      kept(path.parent_path() / (".fifos-of-" + path.filename().string()))
{
    fs::create_directories(path.parent_path());
    fs::create_directories(kept);
    for (int i = 0; i < FIFOS; ++i) {
        fifos.push_back(kept / ("fifo" + std::to_string(i)));
        if (::mkfifo(fifos.back().c_str(), 0644) != 0) {
            throw std::runtime_error("cannot make the FIFO " + fifos.back().string());
        }
    }
    putRegularFile();
    swapper = std::thread([this] { run(); });
}

FifoSwapper::~FifoSwapper()
{
    stop();
    for (const int descriptor : held) {
        ::close(descriptor);
    }
    std::error_code ignored;
    fs::remove_all(kept, ignored);
}

void FifoSwapper::stop()
{
    if (stopping.exchange(true)) {
        return;
    }
    swapper.join();
    putRegularFile();
    // Opened for reading and writing, a FIFO never blocks this open, and with
    // a writer there no reader's open of it waits any longer.
    for (const fs::path& fifo : fifos) {
        held.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
}

void FifoSwapper::run()
{
    const fs::path next = path.parent_path() / (".next-" + path.filename().string());
    // An error ends the swapping, not the test program: the test reads failure().
    try {
        for (std::uint64_t round = 0; !stopping.load(); ++round) {
            if (round % 2 == 0) {
                fs::remove(next);
                fs::create_hard_link(fifos[(round / 2) % fifos.size()], next);
                fs::rename(next, path);
                placed.fetch_add(1);
            } else {
                putRegularFile();
            }
            std::this_thread::yield();
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
}

void FifoSwapper::putRegularFile()
{
    const fs::path next = path.parent_path() / (".regular-" + path.filename().string());
    std::ofstream(next, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(next, path);
}

} // namespace Velmora::TestSupport
