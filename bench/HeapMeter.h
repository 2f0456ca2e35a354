#pragma once

#include <cstdint>

/** Bytes currently held on the heap through operator new, counted by the benchmark binary's
    own global operator new and delete, so that the memory a processor holds can be measured
    rather than estimated. */
namespace heapmeter
{
std::int64_t liveBytes() noexcept;
}
