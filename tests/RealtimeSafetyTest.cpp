#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation in this test binary goes through these replacements, which count the
// calls made while a test has armed the counter.
namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

void* countedAllocation (std::size_t size)
{
    if (counting.load())
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

/** Allocations made while running fn. */
template <typename Fn>
long allocationsDuring (Fn&& fn)
{
    allocations = 0;
    counting = true;
    fn();
    counting = false;
    return allocations.load();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    struct Case
    {
        int channels;
        bool prepare;
        int numSamples;
        bool cleared;
        const char* why;
    };
    const Case cases[] = {
        { 2, true, 512, false, "stereo" },
        { 1, true, 512, false, "mono" },
        { 2, true, 0, false, "empty block" },
        { 2, true, 512, true, "cleared buffer" },
        { 2, false, 512, false, "before any prepare" },
        { 1, false, 512, false, "mono before any prepare" },
    };
    for (const auto& c : cases)
    {
        auto p = c.prepare ? testsignals::preparedProcessor (c.channels) : std::make_unique<ScopeProcessor>();
        if (! c.prepare && c.channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            p->setBusesLayout (mono);
        }
        juce::AudioBuffer<float> buffer (c.channels, c.numSamples);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.numSamples; ++i)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        if (c.cleared)
            buffer.clear();

        const long count = allocationsDuring ([&] {
            for (int block = 0; block < 400; ++block) // more than 3 s at 48 kHz: the windows wrap
                p->processBlock (buffer, midi); });
        EXPECT_EQ (count, 0) << c.why;
    }
}

TEST (RealtimeSafety, CounterSeesAllocations)
{
    const long count = allocationsDuring ([] { delete new int (3); });
    EXPECT_EQ (count, 1) << "the counter itself must work, or the test above proves nothing";
}
