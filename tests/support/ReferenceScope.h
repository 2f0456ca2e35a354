/*
 * Turns each audio block into peaks, a mono ring of samples, two loudness levels and a stereo
 * correlation, all left in public fields to be compared after the call. A block runs through
 * process in a fixed order: peaks, then sample by sample through the loudness filters and into the
 * mono ring, then the window sums become levels, and last comes the correlation. Filters, energy
 * ring and running sums carry over from block to block, so results depend on the whole sequence of
 * blocks since prepare, which has to come first to size the energy ring.
 */
#pragma once

#include "handoff/AnalysisRingBlock.h"
#include "plugin/Biquad.h"
#include "plugin/BlockAnalysis.h"
#include "plugin/LoudnessMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

/** The analyser's block analysis read literally, one sample and one channel at a time, with
    a modulo for every ring position and every check inside the loop: the yardstick that the
    processor's optimised block loop must match bit for bit. */
class ReferenceScope
{
public:
    /* Restarts the loudness measurement: filters, energy ring, sums and flags. The mono ring, its
       counter, the peaks, the published levels and the correlation keep their values. A rate that
       yields a short-term length of 0 leaves the energy ring empty, and loudnessStep then returns
       before touching it. */
    void prepare (double sampleRate, int outputChannels)
    {
        outputs = outputChannels;
        loudnessChannels = std::min<std::uint64_t> (static_cast<std::uint64_t> (outputChannels), 2);
        const auto lengths = loudness::windowLengths (sampleRate);
        const bool usable = lengths.shortTerm > 0;
        shelf.fill (usable ? loudness::designShelf (sampleRate) : Biquad {});
        highPass.fill (usable ? loudness::designHighPass (sampleRate) : Biquad {});
        momentaryLength = lengths.momentary;
        shortTermLength = lengths.shortTerm;
        energyRing.assign (static_cast<size_t> (shortTermLength), 0.0);
        energyWritePos = energyCount = 0;
        momentarySum = shortTermSum = 0.0;
        samplesSinceHuge = 0;
        momentaryHoldsHuge = shortTermHoldsHuge = false;
    }

    void process (const juce::AudioBuffer<float>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;
        const int channels = std::min (outputs, buffer.getNumChannels());
        const int n = channels > 0 ? buffer.getNumSamples() : 0;
        const float* left = channels > 0 ? buffer.getReadPointer (0) : nullptr;
        /* A mono block is read as two equal channels, so the mix gives the sample back and the
           correlation heads for 1. Loudness still gets the true channel count and does not count
           the copy. With no channels both pointers are null, and n is 0 so that the loops never
           read them. */
        const float* right = channels > 1 ? buffer.getReadPointer (1) : left;

        peakLeft = buffer.hasBeenCleared() ? 0.0f : blockanalysis::peak (left, n);
        peakRight = buffer.hasBeenCleared() ? 0.0f : blockanalysis::peak (right, n);

        blockMaxEnergy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            loudnessStep (left[i], right[i], static_cast<std::uint64_t> (channels));
            ring[writePos % AnalysisRingBlock::ringSize] = (blockanalysis::measurable (left[i]) + blockanalysis::measurable (right[i])) * 0.5f;
            ++writePos;
        }
        if (shortTermLength > 0 && std::min (loudnessChannels, static_cast<std::uint64_t> (channels)) > 0)
            resumAfterHugeEnergies (n);

        /* Until a window has filled, its sum is averaged over the samples seen so far and not over
           the full length. */
        momentaryLufs = loudness::lufsFromEnergy (momentarySum, std::min (momentaryLength, energyCount));
        shortTermLufs = loudness::lufsFromEnergy (shortTermSum, energyCount);

        double sLR = 0.0, sLL = 0.0, sRR = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto l = static_cast<double> (blockanalysis::measurable (left[i]));
            const auto r = static_cast<double> (blockanalysis::measurable (right[i]));
            sLR += l * r;
            sLL += l * l;
            sRR += r * r;
        }
        const double d = std::sqrt (sLL * sRR);
        const float target = d > 1e-9 ? static_cast<float> (sLR / d) : 0.0f;
        /* The correlation moves a fifth of the way per block, whatever the block's length: from 0,
           two blocks with equal channels give 0.2 and then 0.36. Silent or empty blocks have
           target 0 and let it decay. */
        correlation = correlation + (target - correlation) * 0.2f;
    }

    std::array<float, AnalysisRingBlock::ringSize> ring {};
    std::uint32_t writePos = 0;
    float peakLeft = 0.0f, peakRight = 0.0f;
    float momentaryLufs = -100.0f, shortTermLufs = -100.0f, correlation = 0.0f;

private:
    /** After a block whose highest energy exceeded 1e6: once it has left a window, that
        window's sum is the plain sum of its slots. */
    void resumAfterHugeEnergies (int n)
    {
        if (blockMaxEnergy > 1.0e6)
        {
            /* Adding a huge energy to a running sum rounds away low bits of the small ones, and
               subtracting it later does not bring them back. Counting starts after this block, so
               a count that reaches a window's length proves the whole block has left that window. */
            samplesSinceHuge = 0;
            momentaryHoldsHuge = shortTermHoldsHuge = true;
            return;
        }
        samplesSinceHuge += static_cast<std::uint64_t> (n);
        /* Sums the newest slots from oldest to newest; another order could round differently.
           Adding the ring length first keeps the unsigned index from going below zero: with length
           10, write position 2 and count 4 it visits slots 8, 9, 0, 1. */
        const auto sumOfNewest = [this] (std::uint64_t count) {
            double sum = 0.0;
            for (std::uint64_t k = 0; k < count; ++k)
                sum += energyRing[(energyWritePos + shortTermLength - count + k) % shortTermLength];
            return sum;
        };
        if (momentaryHoldsHuge && samplesSinceHuge >= momentaryLength)
        {
            momentarySum = sumOfNewest (momentaryLength);
            momentaryHoldsHuge = false;
        }
        if (shortTermHoldsHuge && samplesSinceHuge >= shortTermLength)
        {
            shortTermSum = sumOfNewest (shortTermLength);
            shortTermHoldsHuge = false;
        }
    }

    void loudnessStep (float l, float r, std::uint64_t outputChannels)
    {
        if (shortTermLength == 0)
            return;
        const float input[2] = { l, r };
        double e = 0.0;
        for (std::uint64_t ch = 0; ch < std::min (loudnessChannels, outputChannels); ++ch)
        {
            const float shelved = shelf[ch].process (static_cast<double> (blockanalysis::measurable (input[ch])));
            const float k = highPass[ch].process (static_cast<double> (shelved));
            /* A non-finite value would stay in the filters' feedback, so both are reset. The
               channel adds nothing for this sample, but the other channel's energy still counts
               and a slot is still written. */
            if (! std::isfinite (k))
            {
                shelf[ch].resetState();
                highPass[ch].resetState();
                continue;
            }
            e = e + static_cast<double> (k) * static_cast<double> (k);
        }

        blockMaxEnergy = std::max (blockMaxEnergy, e);
        const auto w = energyWritePos, s = shortTermLength, m = momentaryLength;
        /* The outgoing energy must be read before its slot is overwritten. The momentary window
           loses the slot written m steps earlier: with s = 10, m = 4 and w = 2 that is slot 8,
           leaving 9, 0, 1, 2. The two sums are grouped differently, and regrouping either one can
           change its last bits. */
        const double old = energyRing[w];
        energyRing[w] = e;
        shortTermSum = shortTermSum + (e - old);
        momentarySum = (momentarySum + e) - energyRing[(w + s - m) % s];
        energyWritePos = (w + 1) % s;
        if (energyCount < s)
            ++energyCount;
    }

    int outputs = 2;
    std::uint64_t loudnessChannels = 2;
    std::array<Biquad, 2> shelf {}, highPass {};
    std::vector<double> energyRing;
    /* energyWritePos is the next slot to overwrite, which holds the oldest energy once the ring is
       full. energyCount stops at shortTermLength. */
    std::uint64_t momentaryLength = 0, shortTermLength = 0, energyWritePos = 0, energyCount = 0;
    double momentarySum = 0.0, shortTermSum = 0.0;
    double blockMaxEnergy = 0.0;
    std::uint64_t samplesSinceHuge = 0;
    bool momentaryHoldsHuge = false, shortTermHoldsHuge = false;
};
