/*
 * Replaces the global operator new and delete of the binary that links it, keeping an atomic
 * running total of the heap bytes they hold, which liveBytes reads.
 */
#include "HeapMeter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
std::atomic<std::int64_t> live { 0 };

void* counted (std::size_t size)
{
    // malloc (0) may return null, which would be mistaken for failure here.
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    live += static_cast<std::int64_t> (malloc_usable_size (p));
    return p;
}

void released (void* p) noexcept
{
    if (p == nullptr)
        return;
    // Reads the same usable size that counted added, and must do so before free.
    live -= static_cast<std::int64_t> (malloc_usable_size (p));
    std::free (p);
}
} // namespace

std::int64_t heapmeter::liveBytes() noexcept { return live.load(); }

void* operator new (std::size_t size) { return counted (size); }
void* operator new[] (std::size_t size) { return counted (size); }
void operator delete (void* p) noexcept { released (p); }
void operator delete[] (void* p) noexcept { released (p); }
void operator delete (void* p, std::size_t) noexcept { released (p); }
void operator delete[] (void* p, std::size_t) noexcept { released (p); }
