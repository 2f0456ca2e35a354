// kiv_log's JACK callback under the real-time guard, on a real server (the dummy driver): no
// allocation or release, no lock, no wait, no sleep and no file call in any cycle.

#include "input/JackInput.h"
#include "process/ChildRun.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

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

/** A private JACK server on the dummy driver, so the test needs no sound card and disturbs no
    server the user runs, stopped as a server must be: asked to exit, so that it takes its name
    out of the machine's registry of servers (room for 8). A killed server's entry stays until a
    server of the same name starts, so the name is one of a few per user, never a fresh one,
    taken by a lock on a file of its own that the test holds while its server runs, so that two
    runs side by side never start servers of one name (scripts/lib/jack-session.sh does the
    same). */
class PrivateServer
{
public:
    /** Starts the server and opens the input on it; an empty string, or why not. */
    juce::String open (JackInput& input)
    {
        constexpr int slots = 4;
        // A deadline for the server to come up, not a measure of speed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        juce::String problem = "no server started";
        for (int slot = 0; slot < slots && problem.isNotEmpty() && std::chrono::steady_clock::now() < deadline; ++slot)
        {
            const auto server = "kiv-realtime-" + juce::String (static_cast<int> (::getuid())) + "-" + juce::String (slot);
            if (! lockSlot (server))
                continue;
            setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
            jackd = std::make_unique<ChildRun>();
            if (const auto why = jackd->start ("/usr/bin/jackd", { "jackd", "--no-realtime", "--name", server, "-d", "dummy", "-r", "48000", "-p", "256" }); why.isNotEmpty())
                return why;
            // A server that ends at once found its name held by a run beside this one.
            while ((problem = input.open()).isNotEmpty() && jackd->update() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            if (problem.isNotEmpty() && ! jackd->isRunning())
                problem = server + ": " + jackd->lastErrorLine();
        }
        return problem;
    }

    ~PrivateServer()
    {
        if (jackd != nullptr)
        {
            // ChildRun sends SIGKILL once its grace period after a stop() has passed.
            jackd->stop (SIGTERM);
            while (jackd->update())
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        if (lockFd >= 0)
            close (lockFd);
    }

private:
    /** Takes the slot's lock, letting go of the one held before; false when another run holds it. */
    bool lockSlot (const juce::String& server)
    {
        if (lockFd >= 0)
            close (lockFd);
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (server + ".lock");
        lockFd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd >= 0 && flock (lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (lockFd >= 0)
            close (lockFd);
        lockFd = -1;
        return false;
    }

    std::unique_ptr<ChildRun> jackd;
    int lockFd = -1;
};
} // namespace

TEST (JackInput, ProcessCallbackNeverAllocatesLocksOrWaits)
{
    PrivateServer server;
    JackInput input ("kiv_log-realtime", { "system:capture_1", "system:capture_2" });
    JackInput::setCallbackHooks (enterCycle, leaveCycle);
    ASSERT_EQ (server.open (input), "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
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
