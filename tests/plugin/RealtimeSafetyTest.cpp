// processBlock under the real-time guard: no allocation or release, no lock, no wait, no
// sleep and no file call on any path a host can drive it down.

#include "harness/TestSignals.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
// What the samples of a test buffer look like. silence and cleared both hold zeros but differ in
// JUCE's cleared flag, so code that branches on hasBeenCleared() is run both ways.
enum class Content
{
    music,
    silence,
    cleared,
    nonFinite,
    huge,
};

// Writes every sample of every channel, then applies the cleared case last.
void fill (juce::AudioBuffer<float>& buffer, Content content, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            float v = random.nextFloat() - 0.5f;
            // For nonFinite every third sample is replaced: index 0 gives NaN, 3 gives minus
            // infinity, 6 NaN again, and the samples between stay ordinary noise.
            if (content == Content::silence)
                v = 0.0f;
            else if (content == Content::nonFinite && i % 3 == 0)
                v = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
            else if (content == Content::huge)
                v = std::copysign (3.0e38f, v); // finite, but the weighting overflows float
            buffer.setSample (ch, i, v);
        }
    // Must follow the loop: setSample resets the cleared flag, so clearing first would leave a
    // buffer of plain noise.
    if (content == Content::cleared)
        buffer.clear();
}
} // namespace

// Runs each case at each rate. Construction, preparation and filling allocate, so they stay
// outside the guarded lambda, which holds nothing but the processBlock calls.
TEST (RealtimeSafety, ProcessBlockMakesNoBlockingCallOnAnyPath)
{
    struct Case
    {
        int channels;
        bool prepared;
        int blockSize;
        Content content;
        const char* why;
    };
    const Case cases[] = {
        { 2, true, 512, Content::music, "stereo" },
        { 1, true, 512, Content::music, "mono" },
        { 2, true, 0, Content::music, "empty block" },
        { 2, true, 1, Content::music, "one sample" },
        { 1, true, 37, Content::music, "odd length" },
        { 2, true, 8192, Content::music, "longer than the prepared 512" },
        { 2, true, 512, Content::cleared, "cleared buffer" },
        { 2, true, 512, Content::silence, "silence" },
        { 2, true, 512, Content::nonFinite, "NaN and infinities" },
        { 1, true, 512, Content::huge, "beyond float range: the filters overflow and restart" },
        { 2, false, 512, Content::music, "before any prepare" },
        { 1, false, 300, Content::music, "mono before any prepare" },
    };
    constexpr double rates[] = { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    // With 512 samples a block this is 102,400 samples: 12.8 s at 8 kHz, but about 0.27 s at 384
    // kHz.
    constexpr int blocks = 200;

    for (const auto& c : cases)
        for (double rate : rates)
        {
            auto p = testsignals::preparedProcessor (c.channels, rate);
            if (! c.prepared)
            {
                // A fresh instance that gets its bus layout but no prepareToPlay. The rate never
                // reaches it, so for these cases it appears only in the failure message.
                p = std::make_unique<ScopeProcessor>();
                p->setBusesLayout (harness::mainBuses (harness::channelSet (c.channels)));
            }
            juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
            juce::MidiBuffer midi;
            // The fixed seed gives a case the same samples at every rate and on every run, so a
            // failure can be repeated.
            juce::Random random (7);
            fill (buffer, c.content, random);

            // Enough blocks that the windows and the analysis ring wrap at the lower rates.
            const auto violation = realtimeguard::violationsDuring ([&] {
                for (int block = 0; block < blocks; ++block)
                    p->processBlock (buffer, midi);
            });
            EXPECT_TRUE (violation.empty()) << c.why << " at " << rate << " Hz: " << violation;
        }
}

TEST (RealtimeSafety, GuardCatchesEachKindOfCall)
{
    // Without this, a guard that watched nothing would pass the test above.
    std::mutex mutex;
    struct Case
    {
        const char* expected;
        std::function<void()> call;
    };
    // The volatile static pointer keeps the compiler from removing the paired new and delete. The
    // standard mutex and JUCE's CriticalSection both end in pthread_mutex_lock, so one name covers
    // both.
    const Case cases[] = {
        { "malloc", [] { static int* volatile kept; kept = new int (3); delete kept; } },
        { "malloc", [] { juce::AudioBuffer<float> buffer (2, 64); } },
        { "free", [] { static void* kept = std::malloc (8); realtimeguard::leave(); realtimeguard::enter(); std::free (kept); } },
        { "pthread_mutex_lock", [&] { const std::lock_guard<std::mutex> lock (mutex); } },
        { "pthread_mutex_lock", [] { juce::CriticalSection section; const juce::ScopedLock lock (section); } },
        { "nanosleep", [] { std::this_thread::sleep_for (std::chrono::microseconds (1)); } },
    };
    for (const auto& c : cases)
    {
        const auto violation = realtimeguard::violationsDuring (c.call);
        // rfind from position 0 matches only at the start, so the report must begin with the
        // expected call; finding the name further in, as in a stack frame, does not count.
        EXPECT_EQ (violation.rfind (c.expected, 0), 0u) << "expected " << c.expected << ", got: " << violation;
        EXPECT_NE (violation.find ("kiv_realtime_tests"), std::string::npos) << "the report shows the caller's stack: " << violation;
    }
}
