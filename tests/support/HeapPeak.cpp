#include "support/HeapPeak.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

// The sanitizer runtime's allocator interface; GCC installs no header for it.
// Weak, so a build without the sanitizer links and finds them null.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace Velmora::TestSupport {

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void onMalloc(const volatile void*, std::size_t size)
{
    if (!counting.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t now = inUse.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

// Runs before the block is released, so its size can still be asked for.
void onFree(const volatile void* p)
{
    if (!counting.load(std::memory_order_relaxed) || p == nullptr) {
        return;
    }
    inUse.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

// Hooks cannot be removed once installed: install them once and switch counting.
bool installHooks()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

} // namespace

HeapPeak::HeapPeak()
{
    if (installHooks()) {
        inUse = 0;
        peak = 0;
        counting = true;
    }
}

HeapPeak::~HeapPeak()
{
    counting = false;
}

bool HeapPeak::available()
{
    return installHooks();
}

std::size_t HeapPeak::peakBytes() const
{
    return static_cast<std::size_t>(std::max<std::int64_t>(peak.load(), 0));
}

} // namespace Velmora::TestSupport
