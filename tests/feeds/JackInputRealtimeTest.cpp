// kiv_log's JACK callback under the real-time guard, on a real server (the dummy driver): no
// allocation or release, no lock, no wait, no sleep and no file call in any cycle.

#include "input/JackInput.h"
#include "process/ChildRun.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
std::atomic<int> cycles { 0 };
std::mutex violationLock;
std::string violation; // the first, with its stack

void enterCycle() { realtimeguard::enter(); }

void leaveCycle()
{
    realtimeguard::leave();
    ++cycles;
    // Out of the guarded section: a report may allocate.
    if (auto found = realtimeguard::firstViolation(); ! found.empty())
    {
        const std::scoped_lock hold (violationLock);
        if (violation.empty())
            violation = std::move (found);
    }
}
} // namespace

TEST (JackInput, ProcessCallbackNeverAllocatesLocksOrWaits)
{
    // A private server, so the test needs no sound card and disturbs no server the user runs.
    const auto server = "kiv-realtime-" + juce::String (static_cast<int> (::getpid()));
    setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
    ChildRun jackd;
    ASSERT_EQ (jackd.start ("/usr/bin/jackd", { "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256" }), "");

    JackInput input ("kiv_log-realtime", { "system:capture_1", "system:capture_2" });
    JackInput::setCallbackHooks (enterCycle, leaveCycle);
    // A deadline for the server to come up, not a measure of speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    juce::String problem = "not tried";
    while (problem.isNotEmpty() && std::chrono::steady_clock::now() < deadline)
    {
        jackd.update();
        problem = input.open();
        if (problem.isNotEmpty())
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ASSERT_EQ (problem, "");
    EXPECT_EQ (input.connectSources(), 2);

    juce::AudioBuffer<float> block (2, 4096);
    juce::int64 frames = 0;
    while (cycles.load() < 200 && std::chrono::steady_clock::now() < deadline)
    {
        frames += input.read (block);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    input.close();
    JackInput::setCallbackHooks (nullptr, nullptr);
    EXPECT_GE (cycles.load(), 200);
    EXPECT_GT (frames, 0);
    const std::scoped_lock hold (violationLock);
    EXPECT_EQ (violation, "");
}
