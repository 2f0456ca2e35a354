#include "Interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace
{
// Written only by the handler; a lock-free atomic is safe to store into from a signal handler.
std::atomic<int> arrived { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

// Written only by the handler, once reopenOnHangUp() is in force.
std::atomic<bool> hungUp { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void noteSignal (int signal)
{
    arrived.store (signal, std::memory_order_relaxed);
}

extern "C" void noteHangUp (int)
{
    hungUp.store (true, std::memory_order_relaxed);
}
} // namespace

void interruption::install()
{
    // A program inherits what its starter did to signals: a service manager's or a script's
    // `trap '' CHLD`, nohup's ignored SIGHUP, a blocked SIGTERM. It starts from the state it
    // relies on instead: SIGCHLD at its default, so that the runs of a batch stay waitable (the
    // kernel collects ignored children at once, and their process ids may then be reused),
    // SIGPIPE at its default, and no signal blocked, so that none of the handlers below waits
    // for ever.
    for (const int signal : { SIGCHLD, SIGPIPE })
        std::signal (signal, SIG_DFL);
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read returns, so its loop sees the flag
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);
}

bool interruption::requested() noexcept { return arrived.load (std::memory_order_relaxed) != 0; }

int interruption::signalNumber() noexcept { return arrived.load (std::memory_order_relaxed); }

int interruption::exitStatus() noexcept
{
    constexpr int shellSignalBase = 128;
    return shellSignalBase + signalNumber();
}

void interruption::reopenOnHangUp()
{
    struct sigaction action
    {
    };
    action.sa_handler = noteHangUp;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // a reopen can wait for the loop's next turn
    sigaction (SIGHUP, &action, nullptr);
}

bool interruption::takeHangUp() noexcept { return hungUp.exchange (false, std::memory_order_relaxed); }
