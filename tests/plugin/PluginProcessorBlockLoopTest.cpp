// The processor's block loop is optimised (both channels' filters stepped as one pair, ring
// positions without modulo, one fused pass); its published readings must stay bit for bit
// those of the literal reading in ReferenceScope, on any signal, block size and rate.

#include "harness/TestSignals.h"
#include "tests/support/ReferenceScope.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Random samples of a random character: noise, a loud tone, silence, denormals, values at
    the edge of float range, and now and then a NaN or an infinity. */
float randomSample (juce::Random& random, int character, long long n)
{
    switch (character)
    {
        case 0:
            return random.nextFloat() * 2.0f - 1.0f;
        case 1:
            return 0.9f * std::sin (0.07f * static_cast<float> (n));
        case 2:
            return 0.0f;
        case 3:
            return (random.nextFloat() - 0.5f) * 1e-39f;
        case 4:
            return (random.nextBool() ? 1.0f : -1.0f) * 3.0e38f * random.nextFloat();
        default:
            break;
    }
    constexpr float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-3f };
    return specials[random.nextInt (4)];
}
} // namespace

TEST (PluginProcessorBlockLoop, PublishesWhatTheLiteralReadingPublishes)
{
    constexpr double rates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 37123.5, 0.0, -1.0 };
    constexpr int runs = 48;
    constexpr int blocksPerRun = 120;

    for (int run = 0; run < runs; ++run)
    {
        juce::Random random (run + 1);
        const int channels = 1 + random.nextInt (2);
        const double firstRate = rates[random.nextInt (static_cast<int> (std::size (rates)))];
        auto processor = testsignals::preparedProcessor (channels, firstRate);
        ReferenceScope reference;
        reference.prepare (firstRate, channels);
        if (run % 7 == 0) // never prepared: both must skip the loudness step
        {
            processor = std::make_unique<ScopeProcessor>();
            reference = ReferenceScope();
            reference.prepare (0.0, 2);
        }

        long long n = 0;
        for (int block = 0; block < blocksPerRun; ++block)
        {
            if (random.nextInt (40) == 0) // hosts re-prepare between blocks
            {
                const double rate = rates[random.nextInt (static_cast<int> (std::size (rates)))];
                processor->prepareToPlay (rate, 512);
                reference.prepare (rate, processor->getTotalNumOutputChannels());
            }

            const int size = random.nextInt (10) == 0 ? random.nextInt (3) : random.nextInt (3000);
            const int bufferChannels = random.nextInt (25) == 0 ? channels - 1 : channels;
            const int character = random.nextInt (30) == 0 ? 5 : random.nextInt (5);
            juce::AudioBuffer<float> buffer (bufferChannels, size);
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (ch, i, randomSample (random, ch == 1 && random.nextInt (50) == 0 ? 5 : character, n + i));
            if (random.nextInt (30) == 0)
                buffer.clear();
            n += size;

            reference.process (buffer);
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);

            const auto where = "run " + std::to_string (run) + ", block " + std::to_string (block);
            ASSERT_TRUE (sameBits (processor->momentaryLufs.load(), reference.momentaryLufs)) << where;
            ASSERT_TRUE (sameBits (processor->shortTermLufs.load(), reference.shortTermLufs)) << where;
            ASSERT_TRUE (sameBits (processor->correlation.load(), reference.correlation)) << where;
            ASSERT_TRUE (sameBits (processor->peaks[0].load(), reference.peakLeft)) << where;
            ASSERT_TRUE (sameBits (processor->peaks[1].load(), reference.peakRight)) << where;
            ASSERT_EQ (processor->analysis.analysisWritePos.load(), reference.writePos) << where;
        }

        for (size_t slot = 0; slot < reference.ring.size(); ++slot)
            ASSERT_TRUE (sameBits (processor->analysis.analysisRing[slot].load(), reference.ring[slot])) << "run " << run << ", slot " << slot;
    }
}
