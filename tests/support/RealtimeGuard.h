#pragma once

#include <string>

/** Catches what the audio thread must never do. The test binary that links RealtimeGuard.cpp
    replaces the C allocator, operator new and delete, the mutex, condition and semaphore
    waits and the sleeping and file system calls with versions that, while the calling thread
    is inside a guarded section, record the first such call with its stack before doing what
    was asked. Outside a guarded section they only pass the call on. */
namespace realtimeguard
{
/** Runs fn as a guarded section on this thread. Returns an empty string when fn made none of
    the calls above, otherwise the first call's name and its symbolised stack. */
template <typename Fn>
std::string violationsDuring (Fn&& fn);

void enter() noexcept;
void leave() noexcept;
std::string firstViolation(); // since the last enter; symbolises only after leave

template <typename Fn>
std::string violationsDuring (Fn&& fn)
{
    enter();
    fn();
    leave();
    return firstViolation();
}
} // namespace realtimeguard
