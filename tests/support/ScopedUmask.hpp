#pragma once

#include <sys/stat.h>

namespace Velmora::TestSupport {

// Makes `mask` the process's umask for the life of the object: for code that
// must give its files their modes itself, whatever the umask it runs under.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

} // namespace Velmora::TestSupport
